/*
 * Turns numeric codes into display names, and copies, writes and reads the parts commands have in
 * common: plain fields through the field routines, then search rules, excluded directories and
 * input lists. In an input list the item's value is the kind and its name is the path. Serialize
 * and Deserialize only forward to the Base methods, which hold the shared work. When reading, an
 * absent child object leaves the current content as it is.
 */
#include "VRM_Command.h"

#include "VRM_FieldIo.h"

namespace {

// The position in the table is the code, so reordering entries changes what existing codes mean: 3
// gives MSR, and 7 is past the end and gives INV.
constexpr const char *kReportFormats[] = {"HTML", "TEXT", "CSV", "MSR", "SQL", "XML", "PDF"};
constexpr const char *kPerfModes[] = {"FULL", "MEDIUM", "LOW"};
// The null entry holds a place so that later codes do not shift: 13 is COPY, 14 has no name and 15
// is RENAME.
constexpr const char *kKeyCommands[] = {
    "ABOUT",  "START",    "PAUSE",   "CONTINUE", "STOP",    "SAVE",    "LOAD",   "VIEW",
    "CHARTS", "REPORTS",  "DATABASE", "NETWORK", "EDIT",    "COPY",    nullptr,  "RENAME",
    "DELETE", "OPTIONS",  "CONSOLE", "ERRORS",   "LAYOUT",  "HELP",    "EXIT",
};
// Codes 0 and 1 have no description, so the first text belongs to 2 and the last to 13.
constexpr const char *kTopFiles[] = {
    nullptr,
    nullptr,
    "Files Created or Modified Today",
    "Files Created or Modified This Week",
    "Files Created or Modified This Month",
    "Files Created or Modified This Year",
    "Files Accessed More Than 1 Year Ago",
    "Files Accessed More Than 3 Years Ago",
    "Files Accessed More Than 5 Years Ago",
    "Images, Graphics and Picture Files",
    "Documents, Books and Help Files",
    "Music, Audio and Sound Files",
    "Movies, Clips and Video Files",
    "Archives, Packages and Backup Files",
};

template <size_t N> const char *Name(const char *const (&table)[N], KLT_U32 code, const char *other)
{
    // The bound is tested before the entry is read. N comes from the array itself, so a table can
    // grow without a change here.
    return code < N && table[code] ? table[code] : other;
}

} // namespace

const char *VRM_Command::GetReportFormatName(KLT_U32 code) { return Name(kReportFormats, code, "INV"); }
const char *VRM_Command::GetPerfModeName(KLT_U32 mode) { return Name(kPerfModes, mode, "INV"); }
const char *KLT_KeyCommand::GetCmdName(KLT_U32 id) { return Name(kKeyCommands, id, "INV"); }
const char *KLT_OrxGetTopFilesModeDescr(KLT_U32 mode) { return Name(kTopFiles, mode, ""); }

VRM_Command::VRM_Command(VRM_ConfigUser *config_user) : m_searchRules(config_user), m_configUser(config_user)
{
    m_nValid = 1;
}

VRM_Command::VRM_Command(const VRM_Command &other)
    : KLT_Object(other), m_searchRules(other.m_searchRules), m_excludeDirs(other.m_excludeDirs),
      m_seenInputs(other.m_seenInputs), m_configUser(other.m_configUser)
{
    // Handles the plain fields; the members with their own copy rules are in the initializer list
    // above. The m_configUser pointer is shared by both commands, not duplicated.
    VRM_CopyFields(*this, other);
    if (!m_searchRules.IsValid())
        m_nValid = 0;
}

VRM_Command &VRM_Command::operator=(const VRM_Command &other)
{
    if (this != &other) {
        VRM_CopyFields(*this, other);
        m_searchRules = other.m_searchRules;
        m_excludeDirs = other.m_excludeDirs;
        m_seenInputs = other.m_seenInputs;
        m_configUser = other.m_configUser;
        // Validity needs both a valid source and a rule copy that succeeded, so a failed copy of
        // the rules shows up in this command.
        m_nValid = other.m_nValid && m_searchRules.IsValid();
    }
    return *this;
}

int VRM_Command::Serialize(KLT_ConfigObj *obj) { return SerializeBase(obj); }
int VRM_Command::Deserialize(KLT_ConfigObj *obj) { return DeserializeBase(obj); }

int VRM_Command::SerializeBase(KLT_ConfigObj *obj)
{
    if (!obj || !VRM_WriteFields(*this, obj))
        return 0;
    KLT_ConfigObj *rules = obj->AddConfigObj("SearchRules");
    KLT_ConfigObj *exclude = obj->AddConfigObj("ExcludeDirs");
    if (!rules || !exclude || !m_searchRules.Serialize(rules))
        return 0;
    *exclude = m_excludeDirs;
    return 1;
}

// Reads into this command; the derived kinds read into a scratch command and copy it over, so
// that a malformed object changes nothing.
int VRM_Command::DeserializeBase(KLT_ConfigObj *obj)
{
    if (!obj || !VRM_ReadFields(*this, obj))
        return 0;
    KLT_ConfigObj *rules = nullptr;
    if (obj->GetConfigObj("SearchRules", &rules) && !m_searchRules.Deserialize(rules))
        return 0;
    KLT_ConfigObj *exclude = nullptr;
    if (obj->GetConfigObj("ExcludeDirs", &exclude)) {
        m_excludeDirs = *exclude;
        // The name is set again after the assignment, whatever the source object was called,
        // because SerializeBase later assigns m_excludeDirs as a whole over the child it adds
        // under this name.
        m_excludeDirs.SetName("ExcludeDirs");
    }
    return 1;
}

int VRM_Command::SerializeInputs(const KLT_List<KLT_U32> &inputs, KLT_ConfigObj *obj)
{
    KLT_ConfigObj *list = obj->AddConfigObj("Inputs");
    if (!list)
        return 0;
    for (auto *it = inputs.GetHead(); it; it = it->next) {
        KLT_ConfigObj *input = list->AddConfigObj("Input");
        if (!input || !input->AddField("Kind", it->GetValue(), 0) ||
            !input->AddField("Path", it->GetName() ? it->GetName() : "", 0))
            return 0;
    }
    return 1;
}

int VRM_Command::DeserializeInputs(KLT_ConfigObj *obj, KLT_List<KLT_U32> *inputs)
{
    KLT_ConfigObj *list = nullptr;
    // No list at all counts as success and leaves the caller's inputs alone. An existing but empty
    // list replaces them with nothing.
    if (!obj->GetConfigObj("Inputs", &list))
        return 1;
    KLT_List<KLT_U32> read(0);
    std::string path;
    for (KLT_Field *f = list->GetHead(); f; f = f->GetNext()) {
        if (!f->IsConfigObj())
            continue;
        auto *input = static_cast<KLT_ConfigObj *>(f);
        KLT_U32 kind = 0;
        KLT_Field *path_field = nullptr;
        // Both fields are required, and a child object that happens to be named Path is refused.
        // Entries collect in a scratch list, so one bad entry leaves the caller's list unchanged.
        if (!input->GetField("Kind", &kind) || !input->GetFieldByName("Path", &path_field) || path_field->IsConfigObj() ||
            !AppendInput(&read, kind, path_field->GetValue()))
            return 0;
    }
    *inputs = read;
    return 1;
}

int VRM_Command::AddInputs(KLT_List<KLT_U32> *src, KLT_List<KLT_U32> *dst)
{
    if (!src || !dst)
        return 0;
    for (auto *it = src->GetHead(); it; it = it->next) {
        const char *path = it->GetName() ? it->GetName() : "";
        // The test runs against dst as it grows, so repeats within src collapse too. If dst holds
        // kind 1 with /a, and src holds kind 1 with /a and kind 2 with /a twice, only one entry is
        // added. On failure, entries already added stay in dst.
        if (!IsInputExists(dst, it->GetValue(), path) && !AppendInput(dst, it->GetValue(), path))
            return 0;
    }
    return 1;
}

int VRM_Command::CopyInputs(KLT_List<KLT_U32> *src, KLT_List<KLT_U32> *dst)
{
    if (!src || !dst)
        return 0;
    if (src != dst)
        *dst = *src;
    // The assignment gives no result, so comparing the counts is how a copy that came out short is
    // noticed.
    return dst->Count() == src->Count() ? 1 : 0;
}

// Keeps the list order and drops the kinds; a null list gives an empty vector.
std::vector<std::string> VRM_Command::InputPaths(KLT_List<KLT_U32> *inputs)
{
    std::vector<std::string> paths;
    for (auto *it = inputs ? inputs->GetHead() : nullptr; it; it = it->next)
        paths.emplace_back(it->GetName());
    return paths;
}

int VRM_Command::IsInputExists(KLT_List<KLT_U32> *inputs, KLT_U32 kind, const char *path)
{
    if (!inputs || !path)
        return 0;
    // Kind and path must both match. Paths are compared byte by byte, so /a and /a/ count as
    // different inputs.
    for (auto *it = inputs->GetHead(); it; it = it->next)
        if (it->GetValue() == kind && it->GetName() && std::strcmp(it->GetName(), path) == 0)
            return 1;
    return 0;
}
