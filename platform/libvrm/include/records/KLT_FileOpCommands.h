// File-operation commands: copy or move of files, and deletion of files.
#pragma once

#include "VRM_Command.h"

// Describes two file operations as command records, one for copying or moving and one for
// deleting, each with its own inputs, scan settings and delays. SetPerfMode fills the delays from
// a table shared by both, and AddInputDir feeds the list that GetInputCounts sums up. The input
// list is not among the visited fields, so the copy constructors and assignments pass it on
// themselves, next to the base part and VRM_CopyFields.
class KLT_CopyCommand : public VRM_Command
{
public:
    explicit KLT_CopyCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}
    // The members first take their initial values, and the call in the body then overwrites the
    // fields with other's. A further list member would need an initialiser here and a line in
    // operator=.
    KLT_CopyCommand(const KLT_CopyCommand &other) : VRM_Command(other), m_inputs(other.m_inputs) { VRM_CopyFields(*this, other); }
    KLT_CopyCommand &operator=(const KLT_CopyCommand &other)
    {
        if (this != &other) {
            VRM_Command::operator=(other);
            VRM_CopyFields(*this, other);
            m_inputs = other.m_inputs;
        }
        return *this;
    }

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    // Hands over the addresses of the mode and both delays, so a delay chosen by hand belongs
    // after this call.
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_FileOpPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 delay) { m_FileDelay = delay; }
    void SetBlockDelay(KLT_U32 delay) { m_BlockDelay = delay; }

    int IsMove() const { return m_Move; }
    void SetMove(int move) { m_Move = move; }

    // Flag word: 0x40 show progress, 0x80 verify, 0x400 compressed copy; 0x2, 0x8 and 0x20
    // are metadata kinds whose copying needs administrator rights. Bit getters return the
    // masked bit.
    void AddMetaDataFlags(KLT_U32 bits) { m_CopyMetaData |= bits; }
    // A set flag comes back as 0x40, not 1, so compare the result with zero.
    KLT_U32 GetShowProgress() const { return m_CopyMetaData & 0x40u; }
    void SetShowProgress(int on) { SetBit(0x40u, on); }
    KLT_U32 GetVerify() const { return m_CopyMetaData & 0x80u; }
    void SetVerify(int on) { SetBit(0x80u, on); }
    KLT_U32 IsCompressedCopy() const { return m_CopyMetaData & 0x400u; }
    void SetCompressedCopy(int on) { SetBit(0x400u, on); }
    // Reduces the masked bits to 0 or 1: a flag word of 0xC0 (progress and verify) gives 0, while
    // 0xC8 also holds 0x8 and gives 1.
    int AreAdminPrivilegesRequired() const { return (m_CopyMetaData & (0x2u | 0x8u | 0x20u)) ? 1 : 0; }

    // Enters the path as kind 0, which is what makes GetInputCounts count it as a directory.
    int AddInputDir(const char *path) { return AppendInput(&m_inputs, 0, path); }
    int GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const;
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }

    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("Move", m_Move);
        v("MaxScanThreads", m_MaxScanThreads);
        v("StreamCount", m_StreamCount);
        v("OverwriteMode", m_OverwriteMode);
        v("NamingMode", m_NamingMode);
        v("BlockDelay", m_BlockDelay);
        v("FileDelay", m_FileDelay);
        v("PerfMode", m_PerfMode);
        // The whole flag word travels as one field, so progress, verify and compressed copy have
        // no fields of their own. VerifyMode is stored apart from the 0x80 bit.
        v("CopyMetaData", m_CopyMetaData);
        v("CopyMode", m_CopyMode);
        v("VerifyMode", m_VerifyMode);
        v("RetryCount", m_RetryCount);
        v("RetryDelay", m_RetryDelay);
        v("BufferSize", m_BufferSize);
        v("BufferAlignment", m_BufferAlignment);
        v("DestDir", m_DestDir);
    }

private:
    // Changes one flag and keeps the others: clearing 0x40 in 0xC0 leaves 0x80, so verify stays
    // on.
    void SetBit(KLT_U32 bit, int on) { m_CopyMetaData = on ? (m_CopyMetaData | bit) : (m_CopyMetaData & ~bit); }

    int m_Move = 0;
    VRM_VALUE(KLT_U32, MaxScanThreads)
    VRM_VALUE(KLT_U32, StreamCount)
    VRM_VALUE(KLT_U32, OverwriteMode)
    VRM_VALUE(KLT_U32, NamingMode)
    KLT_U32 m_BlockDelay = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_PerfMode = 0;
    VRM_VALUE(KLT_U32, CopyMetaData)
    VRM_VALUE(KLT_U32, CopyMode)
    VRM_VALUE(KLT_U32, VerifyMode)
    VRM_VALUE(KLT_U32, RetryCount)
    VRM_VALUE(KLT_U32, RetryDelay)
    VRM_VALUE(KLT_U32, BufferSize)
    VRM_VALUE(KLT_U32, BufferAlignment)
    KLT_List<KLT_U32> m_inputs{0};
    VRM_TEXT(DestDir, 4096)
};

// Repeats the copying, delay and input handling of KLT_CopyCommand without sharing a class for it,
// so a change to one usually has to be made in the other too.
class KLT_DelCommand : public VRM_Command
{
public:
    explicit KLT_DelCommand(VRM_ConfigUser *config_user) : VRM_Command(config_user) {}
    KLT_DelCommand(const KLT_DelCommand &other) : VRM_Command(other), m_inputs(other.m_inputs) { VRM_CopyFields(*this, other); }
    KLT_DelCommand &operator=(const KLT_DelCommand &other)
    {
        if (this != &other) {
            VRM_Command::operator=(other);
            VRM_CopyFields(*this, other);
            // Replaces the former inputs instead of adding to them; without this line the target
            // would keep its old inputs beside the new settings.
            m_inputs = other.m_inputs;
        }
        return *this;
    }

    int Serialize(KLT_ConfigObj *obj) override;
    int Deserialize(KLT_ConfigObj *obj) override;
    void SetPerfMode(KLT_U32 mode) override { VRM_ApplyPerfMode(mode, kVRM_FileOpPerfDelays, &m_PerfMode, &m_FileDelay, &m_BlockDelay); }
    KLT_U32 GetPerfMode() override { return m_PerfMode; }
    KLT_U32 GetFileDelay() override { return m_FileDelay; }
    KLT_U32 GetBlockDelay() override { return m_BlockDelay; }
    void SetFileDelay(KLT_U32 delay) { m_FileDelay = delay; }
    void SetBlockDelay(KLT_U32 delay) { m_BlockDelay = delay; }

    int AddInputDir(const char *path) { return AppendInput(&m_inputs, 0, path); }
    int GetInputCounts(KLT_U32 *dirs, KLT_U32 *files) const;
    KLT_List<KLT_U32> *GetInputs() { return &m_inputs; }

    template <class V> void VisitFields(V &v)
    {
        VRM_Command::VisitFields(v);
        v("DeleteEmptyDirs", m_DeleteEmptyDirs);
        v("Wipe", m_Wipe);
        v("WipeMode", m_WipeMode);
        v("MaxScanThreads", m_MaxScanThreads);
        v("DirScanMode", m_DirScanMode);
        v("StreamCount", m_StreamCount);
        v("BlockDelay", m_BlockDelay);
        v("FileDelay", m_FileDelay);
        v("PerfMode", m_PerfMode);
        // Has to be read together with Wipe: a DeleteKind of 0 with Wipe set still deletes for
        // good, so testing this field alone is not enough.
        v("DeleteKind", m_DeleteKind);
    }

    // 0 to the trash (the default), 1 permanent; a set wipe flag wipes permanently.
    VRM_VALUE(KLT_U32, DeleteKind)
    VRM_VALUE(int, DeleteEmptyDirs)
    VRM_VALUE(int, Wipe)
    VRM_VALUE(KLT_U32, WipeMode)
    VRM_VALUE(KLT_U32, MaxScanThreads)
    VRM_VALUE(KLT_U32, DirScanMode)
    VRM_VALUE(KLT_U32, StreamCount)
private:
    KLT_U32 m_BlockDelay = 0;
    KLT_U32 m_FileDelay = 0;
    KLT_U32 m_PerfMode = 0;
    // Not visited by VisitFields, so code that works through the fields must treat it separately.
    KLT_List<KLT_U32> m_inputs{0};
};

// Counts the inputs of kind 0 as directories and all others as files.
int VRM_CountInputs(const KLT_List<KLT_U32> &inputs, KLT_U32 *dirs, KLT_U32 *files);
