// Quick starts of an analysis: the network analysis, the file navigator and the wizard.
#include "KLT_SizeGui.h"

#include "KLT_FileNavigatorDlg.h"
#include "KLT_MountTable.h"
#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeSideBar.h"
#include "KLT_System.h"

#include <QAction>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// This name is both the lookup key and the name used to create the profile, so every wizard action
// reuses one profile. With a changed text the next action would no longer find that profile and
// would create a second one.
const char *const kWizardProfile = "Disk Space Analysis Wizard";
const char *const kWizardLog = "KLT_SizeGui::WizardSetupCommand: ";

// One rule of a wizard row: its type, operator, value and unit; texts for the plug-in rule.
struct WizardRule
{
    // The type decides how AddWizardRule treats the new rule: KLT_RULE_TYPE_PLUGIN is handled as a
    // plug-in rule, any other value as a number rule.
    KLT_U32 type;
    KLT_U32 op;
    KLT_U64 value;
    KLT_U32 unit;
    const char *category; // plug-in rules
    // A null text marks an empty slot, which WizardSetupCommand skips without an error. A real
    // rule therefore needs a text here, or it would silently be left out.
    const char *failure;  // logged after kWizardLog when the rule cannot be added
};

struct WizardRow
{
    const char *title;
    // Rows with fewer than two rules fill up with kNone.
    WizardRule rules[2];
};

constexpr WizardRule kNone{0, 0, 0, 0, nullptr, nullptr};
// The literal 14 has to match KLT_RULE_TYPE_PLUGIN, because AddWizardRule reads the category only
// on that branch. Operator, value and unit stay 0.
constexpr WizardRule Category(const char *name) { return {14, 0, 0, 0, name, "cannot add category rule rule"}; }
// Builds a time rule and picks its failure text from the type: 9 is creation, 10 is modification
// and anything else counts as last access. Age(9, 3, 7, 0) gives type 9, operator 3, value 7, unit
// 0 and the creation time text.
constexpr WizardRule Age(KLT_U32 type, KLT_U32 op, KLT_U64 value, KLT_U32 unit)
{
    return {type, op, value, unit, nullptr,
            type == 9 ? "cannot add creation time rule" : type == 10 ? "cannot add modification time rule"
                                                                       : "cannot add last access time rule"};
}
// Shared by the three "Large Files" rows as their second rule, so changing the size here changes
// all three.
constexpr WizardRule kLargeFiles{7, 2, 10, 2, nullptr, "cannot add the size rule"};

// Rows 0 to 21; row 18 (a user's files) is built apart.
const WizardRow kWizardRows[] = {
    {"All Files on the Computer", {kNone, kNone}},
    {"Images, Graphics and Picture Files", {Category("Images, Pictures and Graphic Files"), kNone}},
    {"Music, Sound and Audio Files", {Category("Music and Audio Files"), kNone}},
    {"Documents, Presentations and Help Files", {Category("Documents, Books and Help Files"), kNone}},
    {"Archives, Backup and Disk Image Files", {Category("Archive, Backup and Disk Image Files"), kNone}},
    {"Files Created During This Week", {Age(9, 3, 7, 0), kNone}},
    {"Files Created During This Month", {Age(9, 3, 30, 0), kNone}},
    {"Files Created During This Year", {Age(9, 3, 365, 0), kNone}},
    {"Files Modified During This Week", {Age(10, 3, 7, 0), kNone}},
    {"Files Modified During This Month", {Age(10, 3, 30, 0), kNone}},
    {"Files Modified During This Year", {Age(10, 3, 365, 0), kNone}},
    {"Files Last Accessed More Than 1 Year Ago", {Age(8, 2, 1, 3), kNone}},
    {"Files Last Accessed More Than 3 Years Ago", {Age(8, 2, 3, 3), kNone}},
    {"Files Last Accessed More Than 5 Years Ago", {Age(8, 2, 5, 3), kNone}},
    {"Files With Long File Names", {{26, 2, 260, 0, nullptr, "cannot add file name length rule"}, kNone}},
    {"Large Files Created Long Time Ago", {Age(9, 2, 3, 3), kLargeFiles}},
    {"Large Files Modified Long Time Ago", {Age(10, 2, 3, 3), kLargeFiles}},
    {"Large Files Accessed Long Time Ago", {Age(8, 2, 3, 3), kLargeFiles}},
    {"Files Owned By - %s", {kNone, kNone}},
    {"Files Created Today", {Age(9, 0, 0, 0), kNone}},
    {"Files Modified Today", {Age(10, 0, 0, 0), kNone}},
    {"Files Last Accessed Today", {Age(8, 0, 0, 0), kNone}},
};

// Adds one rule to the profile and fills it in. It returns 0 without logging, since the caller
// holds the prefix and the rule's own failure text.
int AddWizardRule(KLT_SizeCommand *profile, KLT_SearchRuleFactory *factory, const WizardRule &rule)
{
    // Starts as null so that the check below also catches a successful AddRule that hands back no
    // rule.
    KLT_SearchRule *added = nullptr;
    if (!profile->GetSearchRules()->AddRule(factory, rule.type, &added, KLT_NO_ID, KLT_NO_ID) || !added)
        return 0;
    // Plug-in rules carry names instead of a value and unit, so they are completed here and never
    // reach the number cast below.
    if (rule.type == KLT_RULE_TYPE_PLUGIN) {
        auto *plugin = static_cast<KLT_SearchRulePlugin *>(added);
        plugin->SetOperator(rule.op);
        plugin->SetPluginName("Default File Classification Plugin");
        plugin->SetCategoryName(rule.category);
        plugin->SetClassName(rule.category);
        return 1;
    }
    // The cast is unchecked. Each remaining type in the table (7, 8, 9, 10 and 26) must be one for
    // which the factory makes a KLT_SearchRuleNumber; the owner rule is a KLT_SearchRuleText,
    // which is why row 18 does not come through here.
    auto *number = static_cast<KLT_SearchRuleNumber *>(added);
    number->SetOperator(rule.op);
    number->SetValue(rule.value);
    number->SetUnit(rule.unit);
    return 1;
}

} // namespace

// Appends type and root path of each volume to the caller's vector without clearing it first. On 0
// nothing has been appended.
int KLT_SizeGui::GetWizardVolumes(std::vector<std::pair<KLT_U32, std::string>> *volumes)
{
    KLT_List<tagKLT_DISK_VOLUME *> list;
    if (!KLT_GetDiskVolumeList(&list))
        return 0;
    for (auto *it = list.GetHead(); it; it = it->next)
        if (it->GetValue())
            volumes->emplace_back(it->GetValue()->type, it->GetValue()->rootPath);
    // The paths were copied into std::string above, so the pairs stay valid after the list gives
    // up its volumes.
    KLT_ClearDiskVolumeList(&list);
    return 1;
}

// Last step of the network, navigator and wizard commands. The profile is dereferenced at once, so
// callers rule out null first, and its inputs must be complete by now.
void KLT_SizeGui::RunProfileNow(KLT_SizeCommand *profile)
{
    m_pendingId = profile->GetId();
    m_sideBar->SelectProfile(m_pendingId, 1);
    // The zero timer queues DoProcess until control is back in the event loop, so the calling
    // command has returned and its local dialogs and lists are gone before the analysis starts.
    // With this as context, Qt drops the call if the window is destroyed first.
    QTimer::singleShot(0, this, &KLT_SizeGui::DoProcess);
}

// Prefers the profile selected in the side bar and falls back to the default one. The result can
// still be null, and both callers check it before they touch the inputs.
KLT_SizeCommand *KLT_SizeGui::GetTargetProfile()
{
    KLT_SizeCommand *profile = nullptr;
    if (m_sideBar && m_sideBar->GetCurrentProfile(&profile) && profile)
        return profile;
    return FindDefaultProfile();
}

// Returns a reference to one static callback shared by all windows, so a caller can also assign
// it. It starts out empty, and AnalyzeNetwork then skips it.
KLT_SizeGui::NetEnumSetup &KLT_SizeGui::NetEnumSources()
{
    static NetEnumSetup setup;
    return setup;
}

// Asks for the mode, enumerates and scans the network behind a progress dialog, lets the user
// choose shares, and makes these the inputs of the target profile. Every exit before the inputs
// are cleared leaves the profile as it was.
void KLT_SizeGui::AnalyzeNetwork()
{
    if (!StopIfRunning())
        return;
    KLT_NetEnumManager manager;
    KLT_List<KLT_NetEnumShare *> shares;
    // Frees the shares on every return path. It is declared after the list and the manager, so it
    // is destroyed first, while both still exist.
    struct Free
    {
        KLT_List<KLT_NetEnumShare *> *list;
        ~Free() { KLT_NetEnumManager::FreeShareList(list); }
    } free_shares{&shares};
    KLT_U32 mode = 0, option = 0;
    {
        KLT_NetEnumModeDlg dialog(this);
        dialog.FillDialog(0, 0);
        if (dialog.exec() != QDialog::Accepted)
            return;
        dialog.GetData(&mode, &option);
    }
    // Must run before EnumNetwork, so that whatever the callback sets on the manager is in place
    // when the enumeration begins.
    if (NetEnumSources())
        NetEnumSources()(&manager);
    if (!manager.EnumNetwork()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::AnalyzeNetwork: cannot enumerate network servers.");
        return;
    }
    // One thread per processor, but at most four: 2 processors give 2 threads, 16 give 4.
    KLT_U32 threads = std::min<KLT_U32>(KLT_GetCpuCount(), 4);
    if (!manager.StartProcess(option, threads, "Searching Servers and NAS Storage Devices ...")) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::AnalyzeNetwork: cannot init net enum manager.");
        return;
    }
    {
        // The dialog works on the manager by pointer. The block destroys it before the selection
        // dialogs open, and each failing exit stops the scan first.
        KLT_NetEnumDlg progress(this, &manager, 0, 1);
        if (!progress.StartProcess()) {
            manager.StopAll();
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::AnalyzeNetwork: cannot init progress dialog.");
            return;
        }
        if (progress.exec() != QDialog::Accepted) {
            manager.StopAll();
            return;
        }
    }
    // The scan is stopped even after a normal end, before the selection flags of its servers and
    // shares are changed. Everything starts out selected, so the user removes what is not wanted.
    manager.StopAll();
    manager.SelectAllServers(1);
    manager.SelectAllShares(1);
    if (mode == 0 || mode == 1) {
        std::unique_ptr<KLT_SharesDlg> dialog;
        if (mode == 1)
            dialog = std::make_unique<KLT_NetworkDlg>(this, &m_config, &m_configUser, &manager, ":/images/analyze_16px.png",
                                                      "Analyze ...", "Analyze Disk Space ...");
        else
            dialog = std::make_unique<KLT_SharesDlg>(this, &m_config, &m_configUser, &manager, ":/images/analyze_16px.png",
                                                     "Analyze ...", "Analyze Disk Space ...");
        if (mode == 1)
            static_cast<KLT_NetworkDlg *>(dialog.get())->FillDialog();
        else
            dialog->FillDialog();
        if (dialog->exec() != QDialog::Accepted || !dialog->GetSelectedShares(&shares))
            return;
    }
    m_cmdLineStart = 0;
    m_commandLineStart = 0;
    KLT_SizeCommand *profile = GetTargetProfile();
    if (!profile) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::AnalyzeNetwork: Cannot access the default profile");
        return;
    }
    // Without a chosen share the profile keeps its inputs.
    bool any = false;
    for (auto *it = shares.GetHead(); it; it = it->next)
        any = any || (it->GetValue() && it->GetValue()->GetSelected());
    if (!any)
        return;
    profile->GetInputs()->Clear();
    for (auto *it = shares.GetHead(); it; it = it->next) {
        KLT_NetEnumShare *share = it->GetValue();
        if (!share || !share->GetSelected())
            continue;
        // A share that cannot be added ends the command before RunProfileNow, so no analysis
        // starts on a partial list.
        if (!profile->GetInputs()->AddItemToTail(0u, share->GetSharePath())) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::AnalyzeNetwork: cannot add network share - %s", share->GetSharePath());
            return;
        }
    }
    RunProfileNow(profile);
}

// Works like AnalyzeNetwork from the choice of inputs on, but the navigator dialog supplies them.
// Cancelling leaves the profile untouched, as its inputs are cleared only after the dialog was
// accepted.
void KLT_SizeGui::OpenFileNavigator()
{
    if (!StopIfRunning())
        return;
    // Lives outside the dialog's block because it is read after the dialog is gone. Each item
    // holds the input's type number as its value and the path as its name.
    KLT_List<KLT_U32> inputs;
    {
        KLT_FileNavigatorDlg dialog(this, &m_config, &m_configUser, &m_params, "Select Disks or Directories to Analyze",
                                    "Analyze ", ":/images/orvmain_16px.png");
        dialog.FillDialog();
        if (dialog.exec() != QDialog::Accepted || !dialog.GetSelectedInputs(&inputs))
            return;
    }
    m_cmdLineStart = 0;
    m_commandLineStart = 0;
    KLT_SizeCommand *profile = GetTargetProfile();
    if (!profile) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::OpenFileNavigator: Cannot access the default profile");
        return;
    }
    profile->GetInputs()->Clear();
    for (auto *it = inputs.GetHead(); it; it = it->next)
        if (!profile->GetInputs()->AddItemToTail(it->GetValue(), it->GetName())) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::OpenFileNavigator: cannot add input - %s", it->GetName());
            return;
        }
    RunProfileNow(profile);
}

// Runs the wizard row whose index the action carries as its data. The wizard profile is created on
// first use, then its inputs and rules are rebuilt on each run.
void KLT_SizeGui::WizardActionTriggered(QAction *action)
{
    if (!action || !StopIfRunning())
        return;
    KLT_SizeCommand *profile = nullptr;
    if (!m_configUser.GetCommand(kWizardProfile, &profile)) {
        KLT_U32 id = KLT_NO_ID;
        if (!m_configUser.GetCommandList()->AddCommand(kWizardProfile, &id)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::WizardActionTriggered: cannot create disk space analysis wizard command");
            return;
        }
        // AddCommand hands back only an id, so the new profile is fetched by name with the same
        // lookup as above.
        if (!m_configUser.GetCommand(kWizardProfile, &profile)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::WizardActionTriggered: cannot get disk space analysis wizard command");
            return;
        }
        // Needed only after a creation: the views have to know the new profile before
        // RunProfileNow selects it in the side bar.
        m_sideBar->UpdateProfileViews();
    }
    profile->GetInputs()->Clear();
    std::vector<std::pair<KLT_U32, std::string>> volumes;
    if (!GetWizardVolumes(&volumes)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::WizardActionTriggered: cannot get disk volume list");
        return;
    }
    // Takes only volumes of type 1 and adds each root once: two volumes that both report "/" give
    // a single input.
    for (const auto &[type, root] : volumes)
        if (type == 1 && !VRM_Command::IsInputExists(profile->GetInputs(), 0, root.c_str()))
            profile->AddInput(0, root.c_str());
    // Also 0 when the user cancels the name prompt of row 18; then nothing is started.
    if (!WizardSetupCommand(action->data().toUInt(), profile))
        return;
    RunProfileNow(profile);
}

// Replaces the profile's rules by those of one table row and sets the report title. It returns 0
// when a rule cannot be added or the user name prompt is cancelled.
int KLT_SizeGui::WizardSetupCommand(KLT_U32 id, KLT_SizeCommand *profile)
{
    if (!profile)
        return 0;
    KLT_SearchRuleFactory factory(&m_configUser, 1);
    // The profile is shared by all rows, so rules of the previous choice would otherwise pile up
    // with the new ones.
    profile->GetSearchRules()->ClearAll();
    // The table has 22 rows, so an id of 22 or more leaves the profile without rules and with its
    // old title, yet counts as success. Action data that is no number arrives as 0, the row for
    // all files.
    if (id >= sizeof kWizardRows / sizeof kWizardRows[0])
        return 1;
    if (id == 18) {
        char user[131] = {};
        if (!GetEntryText(this, "Enter User Name", "User Name:", "", user, 130))
            return 0;
        char title[512];
        // The title of row 18 is a format string, which is why it must not reach the plain path
        // below. The user "anna" gives "Files Owned By - anna".
        std::snprintf(title, sizeof title, kWizardRows[18].title, user);
        profile->SetReportTitle(title);
        KLT_SearchRule *added = nullptr;
        if (!profile->GetSearchRules()->AddRule(&factory, KLT_RULE_TYPE_OWNER, &added, KLT_NO_ID, KLT_NO_ID) || !added) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::WizardSetupCommand: cannot add user name rule");
            return 0;
        }
        auto *owner = static_cast<KLT_SearchRuleText *>(added);
        owner->SetOperator(KLT_OP_EQ);
        // The comparison name is upper-cased through QString, so letters outside ASCII are
        // converted too: "anna" is searched as "ANNA", while the title keeps the typed spelling.
        owner->SetUserName(QString::fromUtf8(user).toUpper().toUtf8().constData());
        return 1;
    }
    const WizardRow &row = kWizardRows[id];
    profile->SetReportTitle(row.title);
    for (const WizardRule &rule : row.rules) {
        // Empty slots are passed over. Row 0 has two of them and ends up with no rule, while row
        // 15 adds its creation time rule and then the size rule.
        if (!rule.failure)
            continue;
        if (!AddWizardRule(profile, &factory, rule)) {
            KLT_REPORT(KLT_LOG_ERROR, "%s%s", kWizardLog, rule.failure);
            return 0;
        }
    }
    return 1;
}
