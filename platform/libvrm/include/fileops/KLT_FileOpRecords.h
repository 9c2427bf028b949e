// Commands of the hash, compress and compression-preview engines.
#pragma once

#include "KLT_FileOpCommands.h"

// Hash signature types (shared with the hash dialog and saved settings).
inline constexpr KLT_U32 KLT_HASH_MD5 = 0;
// The values are stored in saved settings, so an existing one must keep its meaning: if 1 and 2
// changed places, a setting saved for SHA-1 would load as SHA-256.
inline constexpr KLT_U32 KLT_HASH_SHA1 = 1;
inline constexpr KLT_U32 KLT_HASH_SHA256 = 2;
inline constexpr KLT_U32 KLT_HASH_SHA512 = 3;
// The numbers do not follow digest size: SHA-224 (28 bytes) is 4 while SHA-512 (64 bytes) is 3.
// Ask KLT_GetHashLength for a length instead of comparing types.
inline constexpr KLT_U32 KLT_HASH_SHA224 = 4;
inline constexpr KLT_U32 KLT_HASH_SHA384 = 5;
inline constexpr KLT_U32 KLT_HASH_SHA3_256 = 6;
// Its 64 bytes, like those of SHA-512, exactly fill the digest array of tagKLT_HASH_SIGNATURE. A
// type with a longer digest would need that array enlarged first.
inline constexpr KLT_U32 KLT_HASH_BLAKE2B_512 = 7;
// One past the highest type, so valid types run from 0 to 7. A new type takes the value 8 and
// raises this to 9.
inline constexpr KLT_U32 KLT_HASH_TYPE_COUNT = 8;
// "MD5", "SHA-1", "SHA-256", "SHA-512", "SHA-224", "SHA-384", "SHA3-256", "BLAKE2b-512";
// "Unknown" for other types.
const char *KLT_GetHashTypeName(KLT_U32 type);
// Digest length in bytes; 0 for an unknown type.
KLT_U32 KLT_GetHashLength(KLT_U32 type);

// Hash report formats (the save-report type of a hash command).
inline constexpr KLT_U32 KLT_HASH_REPORT_HTML = 0;
inline constexpr KLT_U32 KLT_HASH_REPORT_TEXT = 1; // as "sha256sum -c" and its kind read it
inline constexpr KLT_U32 KLT_HASH_REPORT_CSV = 2;
inline constexpr KLT_U32 KLT_HASH_REPORT_XML = 5;
// The format values have gaps (0, 1, 2, 5, 14), so a range test cannot tell a known format from an
// unknown one; compare with each constant.
inline constexpr KLT_U32 KLT_HASH_REPORT_JSON = 14;

// Holds the settings of one hash run in two parts: single fields, which VisitFields hands out by
// name, and the list of inputs, which it does not. Code that stores, loads or copies a command has
// to deal with both parts.
class KLT_HashCommand : public VRM_Command
{
public:
    explicit KLT_HashCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}
    // The input list is copied in the initializer because VisitFields does not name it. Without
    // that, the copy would start from the member's own initializer and lose the inputs.
    KLT_HashCommand(const KLT_HashCommand &other) : VRM_Command(other), m_inputs(other.m_inputs) { VRM_CopyFields(*this, other); }
    KLT_HashCommand &operator=(const KLT_HashCommand &other)
    {
        // Assigning a command to itself changes nothing. Otherwise the base, the fields and the
        // input list are all replaced, so none of the target's old inputs remain.
        if (this != &other) {
            VRM_Command::operator=(other);
            VRM_CopyFields(*this, other);
            m_inputs = other.m_inputs;
        }
        return *this;
    }

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    // Stores the mode alone.
    void SetPerfMode(KLT_U32 mode) override { m_PerfMode = mode; }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    // Does not follow the mode: after SetPerfMode(2) on a new hash command this is still 0, where
    // a compress command answers 50. A hash command gets its delays from SetFileDelay and
    // SetBlockDelay, or from a visitor that writes the fields.
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 v) { m_FileDelay = v; }
    void SetBlockDelay(KLT_U32 v) { m_BlockDelay = v; }

    int AddInputDir(const char *path) { return AppendInput(&m_inputs, 0, path); }
    // The command keeps no counters. The numbers are taken from m_inputs on each call, so a change
    // made through GetInputs shows in the next one.
    int GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const { return VRM_CountInputs(m_inputs, dirs, files); }
    // Points at the command's own member: the caller must not free it or use it after the command
    // is gone.
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }

    // Passes each member itself, not a copy, with its name, so the same list serves visitors that
    // read and visitors that write.
    template <class V> void VisitFields(V &v)
    {
        // A member template cannot be virtual, and this one hides the base version, so the base
        // fields are reached only through this explicit call.
        VRM_Command::VisitFields(v);
        v("SignatureType", m_SignatureType);
        v("PerfMode", m_PerfMode);
        v("FileDelay", m_FileDelay);
        v("BlockDelay", m_BlockDelay);
        v("ProcessThreads", m_ProcessThreads);
        v("DirScanThreads", m_DirScanThreads);
        v("DirScanMode", m_DirScanMode);
        v("SaveReport", m_SaveReport);
        v("ReportType", m_ReportType);
        v("ReportFile", m_ReportFile);
        v("ReportTitle", m_ReportTitle);
    }

    // Supplies the m_SignatureType used in VisitFields and the GetSignatureType that
    // KLT_HashManager calls.
    VRM_VALUE(KLT_U32, SignatureType)
private:
    KLT_U32 m_PerfMode = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_BlockDelay = 0;
    VRM_VALUE(KLT_U32, ProcessThreads)
    VRM_VALUE(KLT_U32, DirScanThreads)
    VRM_VALUE(KLT_U32, DirScanMode)
    VRM_VALUE(int, SaveReport)
    VRM_VALUE(KLT_U32, ReportType)
    VRM_TEXT(ReportFile, 4096)
    VRM_TEXT(ReportTitle, 4096)
    KLT_List<KLT_U32> m_inputs{0};
};

// Fields shared by the compress and preview commands.
#define KLT_ZIP_COMMAND_COMMON(Class)                                                                                 \
public:                                                                                                                \
    explicit Class(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}                                          \
    Class(const Class &other) : VRM_Command(other), m_inputs(other.m_inputs) { VRM_CopyFields(*this, other); }         \
    Class &operator=(const Class &other)                                                                               \
    {                                                                                                                  \
        if (this != &other) {                                                                                          \
            VRM_Command::operator=(other);                                                                             \
            VRM_CopyFields(*this, other);                                                                              \
            m_inputs = other.m_inputs;                                                                                 \
        }                                                                                                              \
        return *this;                                                                                                  \
    }                                                                                                                  \
    int Serialize(KLT_ConfigObj *obj) override;                                                                        \
    int Deserialize(KLT_ConfigObj *obj) override;                                                                      \
    /* mode 1: file delay 5, block delay 1; mode 2: 50 and 20; any other: 0 and 0 */                                   \
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_FileOpPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); } \
    KLT_U32 GetPerfMode() override { return m_PerfMode; }                                                              \
    KLT_U32 GetFileDelay() override { return m_FileDelay; }                                                            \
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }                                                          \
    void SetFileDelay(KLT_U32 v) { m_FileDelay = v; }                                                                  \
    void SetBlockDelay(KLT_U32 v) { m_BlockDelay = v; }                                                                \
    int AddInputDir(const char *path) { return AppendInput(&m_inputs, 0, path); }                                      \
    int GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const { return VRM_CountInputs(m_inputs, dirs, files); }         \
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }                                                               \
                                                                                                                       \
private:                                                                                                               \
    KLT_U32 m_PerfMode = 0;                                                                                            \
    KLT_U32 m_FileDelay = 0;                                                                                           \
    KLT_U32 m_BlockDelay = 0;                                                                                          \
    KLT_List<KLT_U32> m_inputs{0};

// Destination modes of the compress command: 0 one archive (destination directory and file);
// 1 to 3 that many archives shared by the streams; above 3 one gzip file per source file.
class KLT_ZipCommand : public VRM_Command
{
    // The macro ends in a private section, so the class must reopen public before its own
    // interface. Here SetPerfMode also replaces both delays, so custom ones have to be set after
    // it: SetFileDelay(7) and then SetPerfMode(1) leaves 5, the reverse order leaves 7.
    KLT_ZIP_COMMAND_COMMON(KLT_ZipCommand)

public:
    // 1 when the stream count is not 1 and the destination mode is at most 3.
    int IsZipSyncRequired() const { return m_StreamCount != 1 && m_DestMode <= 3 ? 1 : 0; }

    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("Move", m_Move);
        v("ShowProgress", m_ShowProgress);
        v("MaxScanThreads", m_MaxScanThreads);
        // In IsZipSyncRequired only exactly 1 counts as a single stream; a count of 0 is treated
        // like several.
        v("StreamCount", m_StreamCount);
        v("BlockDelay", m_BlockDelay);
        v("FileDelay", m_FileDelay);
        // A visitor that writes this member bypasses SetPerfMode, so delays written alongside it
        // stay as given even when they differ from the mode's own.
        v("PerfMode", m_PerfMode);
        v("ZipLevel", m_ZipLevel);
        v("ZipBuffer", m_ZipBuffer);
        v("SplitToVolumes", m_SplitToVolumes);
        // The only 64-bit field listed here; a visitor must accept it besides the int, 32-bit and
        // text fields.
        v("ZipDiskSize", m_ZipDiskSize);
        v("BufferSize", m_BufferSize);
        v("BufferAlignment", m_BufferAlignment);
        // With 4 streams, mode 3 makes IsZipSyncRequired return 1 because archives are shared,
        // while mode 4 returns 0 because each source file gets its own gzip file.
        v("DestMode", m_DestMode);
        v("DestDir", m_DestDir);
        v("DestFile", m_DestFile);
    }

    // Returns the stored number unchanged, so test for nonzero: after SetMove(2) this gives 2.
    int IsMove() const { return m_Move; }
    void SetMove(int v) { m_Move = v; }

private:
    int m_Move = 0;
    VRM_VALUE(int, ShowProgress)
    VRM_VALUE(KLT_U32, MaxScanThreads)
    VRM_VALUE(KLT_U32, StreamCount)
    VRM_VALUE(KLT_U32, ZipLevel)
    VRM_VALUE(KLT_U32, ZipBuffer)
    VRM_VALUE(int, SplitToVolumes)
    VRM_VALUE(KLT_U64, ZipDiskSize)
    VRM_VALUE(KLT_U32, BufferSize)
    VRM_VALUE(KLT_U32, BufferAlignment)
    VRM_VALUE(KLT_U32, DestMode)
    VRM_TEXT(DestDir, 4096)
    VRM_TEXT(DestFile, 4096)
};

// Shares the stream, level, buffer and delay settings of the compress command and adds MaxResults,
// but has no destination, move flag or volume split. The members both classes have from the macro
// are changed there, for both at once.
class KLT_PZipCommand : public VRM_Command
{
    KLT_ZIP_COMMAND_COMMON(KLT_PZipCommand)

public:
    // Keep this list in step with the members: a field added to the class but not named here goes
    // unseen by every visitor.
    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("ShowProgress", m_ShowProgress);
        v("MaxResults", m_MaxResults);
        v("MaxScanThreads", m_MaxScanThreads);
        v("StreamCount", m_StreamCount);
        v("BlockDelay", m_BlockDelay);
        v("FileDelay", m_FileDelay);
        v("PerfMode", m_PerfMode);
        v("ZipLevel", m_ZipLevel);
        v("ZipBuffer", m_ZipBuffer);
        v("BufferSize", m_BufferSize);
        v("BufferAlignment", m_BufferAlignment);
    }

    VRM_VALUE(int, ShowProgress)
    VRM_VALUE(KLT_U32, MaxResults)
    VRM_VALUE(KLT_U32, MaxScanThreads)
    VRM_VALUE(KLT_U32, StreamCount)
    VRM_VALUE(KLT_U32, ZipLevel)
    VRM_VALUE(KLT_U32, ZipBuffer)
    VRM_VALUE(KLT_U32, BufferSize)
    VRM_VALUE(KLT_U32, BufferAlignment)
};

#undef KLT_ZIP_COMMAND_COMMON
