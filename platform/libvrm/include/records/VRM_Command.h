// Commands: the base of the analysis, search, classification, copy and delete commands, the
// key commands of the main window, and the helpers over input lists.
//
// Input lists: one item per input in the order of adding, the item's name the path and its
// value the input kind (0 a directory, 1 a single file), added without id. What an analysis saw
// of the inputs a window selected goes beside them (GetSeenInputs, KLT_AddSeenInput).
//
// Copies of commands are deep: the copy owns its own rules, excluded directories, inputs and
// actions. Serialize writes the whole command into a configuration object; Deserialize reads
// one back and changes nothing when the object is malformed.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_SearchRule.h"
#include "KLT_SeenEntry.h"
#include "VRM_RecordFields.h"

#include <string>
#include <vector>

class VRM_ConfigUser;

class VRM_Command : public KLT_Object
{
public:
    explicit VRM_Command(VRM_ConfigUser *config_user);
    VRM_Command(const VRM_Command &other);
    VRM_Command &operator=(const VRM_Command &other);
    ~VRM_Command() override = default;

    virtual int Serialize(KLT_ConfigObj *obj);
    virtual int Deserialize(KLT_ConfigObj *obj);
    virtual void SetPerfMode(KLT_U32 mode) = 0;
    virtual KLT_U32 GetPerfMode() = 0;
    virtual KLT_U32 GetFileDelay() = 0;
    virtual KLT_U32 GetBlockDelay() = 0;

    static const char *GetReportFormatName(KLT_U32 code);
    static const char *GetPerfModeName(KLT_U32 mode);

    KLT_SearchRuleList *GetSearchRules() { return &m_searchRules; }
    KLT_ConfigObj *GetExcludeDirs() { return &m_excludeDirs; }
    // What the analysis saw of the inputs (by path), where a window handed it over.
    KLT_SeenInputs *GetSeenInputs() { return &m_seenInputs; }
    const KLT_SeenInputs *GetSeenInputs() const { return &m_seenInputs; }
    VRM_ConfigUser *GetConfigUser() const { return m_configUser; }

    // Appends to dst every input of src that dst does not hold yet (same kind and path).
    static int AddInputs(KLT_List<KLT_U32> *src, KLT_List<KLT_U32> *dst);
    // Makes dst a copy of src.
    static int CopyInputs(KLT_List<KLT_U32> *src, KLT_List<KLT_U32> *dst);
    // 1 when the list holds an input of that kind and path (byte for byte).
    static int IsInputExists(KLT_List<KLT_U32> *inputs, KLT_U32 kind, const char *path);
    // The paths of an input list, in its order.
    static std::vector<std::string> InputPaths(KLT_List<KLT_U32> *inputs);

    template <class V> void VisitFields(V &v)
    {
        v("Id", m_Id);
        v("Name", m_Name);
        v("Shortcut", m_Shortcut);
        v("DeleteCommandAfterFinish", m_DeleteCommandAfterFinish);
    }

    VRM_VALUE(KLT_U32, Id)
    VRM_TEXT(Name, 260)
    VRM_TEXT(Shortcut, 260)
    VRM_VALUE(int, DeleteCommandAfterFinish)

protected:
    // Serialize/Deserialize helpers of the derived kinds: the base part and an input list.
    int SerializeBase(KLT_ConfigObj *obj);
    int DeserializeBase(KLT_ConfigObj *obj);
    static int SerializeInputs(const KLT_List<KLT_U32> &inputs, KLT_ConfigObj *obj);
    static int DeserializeInputs(KLT_ConfigObj *obj, KLT_List<KLT_U32> *inputs);
    // Appends an input as the commands' AddInput does.
    static int AppendInput(KLT_List<KLT_U32> *inputs, KLT_U32 kind, const char *path)
    {
        return inputs->AddItemToTail(kind, path ? path : "");
    }

private:
    KLT_SearchRuleList m_searchRules;
    KLT_ConfigObj m_excludeDirs{"ExcludeDirs"};
    KLT_SeenInputs m_seenInputs;
    VRM_ConfigUser *m_configUser;
};

// Sets the performance mode and the two delays of a command kind.
struct VRM_PerfDelays
{
    KLT_U32 medium_file;
    KLT_U32 medium_block;
};
inline void VRM_ApplyPerfMode(KLT_U32 mode, const VRM_PerfDelays &d, KLT_U32 *stored, KLT_U32 *file, KLT_U32 *block)
{
    *stored = mode;
    if (mode == 1) {
        *file = d.medium_file;
        *block = d.medium_block;
    } else if (mode == 2) {
        *file = 50;
        *block = 20;
    } else {
        *file = 0;
        *block = 0;
    }
}
inline constexpr VRM_PerfDelays kVRM_ScanPerfDelays{1, 1};     // analysis and classification
inline constexpr VRM_PerfDelays kVRM_FileOpPerfDelays{5, 1};   // search, copy and delete

// A keyboard shortcut: the key-sequence text and the id of the main window's command.
class KLT_KeyCommand : public KLT_Object
{
public:
    KLT_KeyCommand() { m_nValid = 1; }

    static const char *GetCmdName(KLT_U32 id);
    const char *GetName() const { return GetCmdName(m_CmdId); }

    template <class V> void VisitFields(V &v)
    {
        v("CmdId", m_CmdId);
        v("Key", m_Key);
    }

    VRM_VALUE(KLT_U32, CmdId)
    VRM_TEXT(Key, 260)
};

// Description of a Top Files preset id; the empty text for ids without one.
const char *KLT_OrxGetTopFilesModeDescr(KLT_U32 mode);
