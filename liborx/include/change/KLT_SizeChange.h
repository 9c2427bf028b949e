// One typed change between two size reports: what changed (the change type), the two values,
// the share of report 1's total it stands for, and the path it concerns.
//
//   type  meaning                name              value 1            value 2
//   0     total disk space       none              space of report 1  space of report 2
//   1     total file count       none              files of report 1  files of report 2
//   2     directory disk space   directory path    its space in 1     its space in 2
//   3     directory file count   directory path    its files in 1     its files in 2
//   4     file size              file path         size in 1          size in 2
//   5     new directory          path in report 2  its space          its file count
//   6     new file               path in report 2  its size           1
//   7     directory deleted      path in report 1  its space          its file count
//   8     file deleted           path in report 1  its size           1
//
// A file's size and count are what it counts: a further name of a hard-linked file (counted
// under another name) has size 0 and counts 0 files, so that the lines add up to the totals.
//
// Names are the raw bytes of the paths; the texts built from them keep those bytes, and the
// writers make them safe for their format.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <string>

class KLT_ConfigObj;
class KLT_SizeChangeReport;

// Change types.
inline constexpr KLT_U32 KLT_CHANGE_TOTAL_SPACE = 0;
inline constexpr KLT_U32 KLT_CHANGE_TOTAL_FILES = 1;
inline constexpr KLT_U32 KLT_CHANGE_DIR_SPACE = 2;
inline constexpr KLT_U32 KLT_CHANGE_DIR_FILES = 3;
inline constexpr KLT_U32 KLT_CHANGE_FILE_SIZE = 4;
inline constexpr KLT_U32 KLT_CHANGE_NEW_DIR = 5;
inline constexpr KLT_U32 KLT_CHANGE_NEW_FILE = 6;
inline constexpr KLT_U32 KLT_CHANGE_DELETED_DIR = 7;
inline constexpr KLT_U32 KLT_CHANGE_DELETED_FILE = 8;

// Change flags: which changes a comparison records.
inline constexpr KLT_U32 KLT_CHANGE_FLAG_SPACE = 0x1;        // types 0 and 2
inline constexpr KLT_U32 KLT_CHANGE_FLAG_FILES = 0x2;        // types 1 and 3
inline constexpr KLT_U32 KLT_CHANGE_FLAG_NEW_DIR = 0x4;      // type 5
inline constexpr KLT_U32 KLT_CHANGE_FLAG_DELETED_DIR = 0x8;  // type 7
inline constexpr KLT_U32 KLT_CHANGE_FLAG_FILE_SIZE = 0x10;   // type 4
inline constexpr KLT_U32 KLT_CHANGE_FLAG_NEW_FILE = 0x20;    // type 6
inline constexpr KLT_U32 KLT_CHANGE_FLAG_DELETED_FILE = 0x40; // type 8
inline constexpr KLT_U32 KLT_CHANGE_FLAGS_DEFAULT = 15;

class KLT_SizeChange : public KLT_Object
{
public:
    KLT_SizeChange();
    ~KLT_SizeChange() override;
    KLT_SizeChange(const KLT_SizeChange &) = delete;
    KLT_SizeChange &operator=(const KLT_SizeChange &) = delete;

    KLT_U32 GetChangeId() const { return m_changeId; }
    void SetChangeId(KLT_U32 id) { m_changeId = id; }
    KLT_U32 GetChangeType() const { return m_changeType; }
    void SetChangeType(KLT_U32 type) { m_changeType = type; }
    KLT_U64 GetValue1() const { return m_value1; }
    void SetValue1(KLT_U64 value) { m_value1 = value; }
    KLT_U64 GetValue2() const { return m_value2; }
    void SetValue2(KLT_U64 value) { m_value2 = value; }
    double GetChangePercent() const { return m_percent; }
    // Null when the change has no name.
    const char *GetName() const { return m_name; }
    // A copy of the text; null or empty leaves no name. A copy that cannot be made is logged
    // and leaves no name.
    void SetName(const char *name);

    // Percent of report 1's total that the change stands for: the difference of the values
    // (value 1 for types 5 to 8) over total files 1 (types 1 and 3) or total space 1 (the
    // others). Over a total of 0 it is 0 when the amount is 0, else 100.
    void SetChangePercent(const KLT_SizeChangeReport *report);

    // The texts of the documents, whole ("Directory disk space increased: /data", "+50 Bytes",
    // "+5.00 %"). Numbers in the C locale.
    std::string BuildDescription() const;
    std::string BuildChangeString() const;
    std::string BuildPercentString() const;
    // The same into a buffer of size bytes, always terminated, cut only on a UTF-8 character
    // boundary; 1.
    int BuildDescription(char *buffer, KLT_U32 size) const;
    int BuildChangeString(char *buffer, KLT_U32 size) const;
    int BuildPercentString(char *buffer, KLT_U32 size) const;

    // Status level of the percent: below 5 gives 3, below 20 gives 4, otherwise 5.
    KLT_U32 GetRepStatus() const;
    // Resource names of the icons of the change type and of the percent.
    const char *GetChangeTypeIcon() const;
    const char *GetChangePercentIcon() const;

    // "ChangeId", "ChangeType", "Value1", "Value2", "Percent" and "Name" (only when there is a
    // name), after emptying the object; 1.
    int Serialize(KLT_ConfigObj *obj) const;
    // Reads the same fields; a missing number keeps its value, a missing or empty name leaves
    // the name as it is or none. 1.
    int Deserialize(KLT_ConfigObj *obj);

    // Prints the description and the change string to the standard output.
    void Show() const;

private:
    // 1 when value 2 > value 1.
    int IsIncrease() const { return m_value2 > m_value1 ? 1 : 0; }

    KLT_U32 m_changeId = KLT_NO_ID;
    KLT_U32 m_changeType = 0;
    KLT_U64 m_value1 = 0;
    KLT_U64 m_value2 = 0;
    double m_percent = 0;
    char *m_name = nullptr;
};
