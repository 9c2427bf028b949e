/*
 * Lists the user's profiles and carries out the commands on them, from adding and editing to
 * export, import and execution. A row holds just the id of its profile; commands take the id of
 * the current row, look the profile up in m_configUser, change it there and then ask the sidebar
 * to update its profile views and select by id. Commands that change the list first call
 * StopIfRunning and give up when it refuses. A single click makes a profile the window's selected
 * one, and a double click executes it. Names typed by the user pass through AskName, while names
 * from imported files are tested in ImportCommand.
 */
#include "KLT_MultiViewCommands.h"

#include "KLT_EntryDlg.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewCommandsView.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeSideBar.h"
#include "KLT_TextTools.h"
#include "VRM_ClsModuleFiles.h"
#include "VRM_Product.h"

#include <QFileDialog>
#include <QMenu>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The profile of exactly this name can be neither renamed nor deleted here, which lets
// DeleteCommand look for it as the one to select afterwards.
constexpr const char *kDefaultProfile = "Default Profile";

QString StartDirectory()
{
    char dir[4096];
    // The system disk is the fallback when there is no user directory.
    if (!KLT_GetUserDir(dir, sizeof dir))
        KLT_GetSystemDisk(dir, sizeof dir);
    return QString::fromUtf8(dir);
}

// What a received profile brings besides its inputs: the analysis actions it may have run,
// by kind, and the pattern files its rules read. Empty when it brings neither.
std::string DescribeReach(KLT_SizeCommand *profile)
{
    // The name and the rule texts come from an imported file, so they are turned into printable
    // text before they reach a message.
    const std::string name = "\"" + VRM_PrintableText(profile->GetName()) + "\"";
    std::string text;
    // The map sorts the kinds by name, so the text does not depend on the order of the actions.
    // Three actions, two of kind A and one of kind B, read "brings 3 analysis actions: 2 A, 1 B."
    std::map<std::string, unsigned> kinds;
    KLT_U32 actions = 0;
    for (auto *it = profile->GetActionList()->GetHead(); it; it = it->next, ++actions)
        ++kinds[it->GetValue()->GetActionTypeName()];
    if (actions) {
        text += name + " brings " + std::to_string(actions) + " analysis action" + (actions == 1 ? "" : "s") + ":";
        const char *separator = " ";
        for (const auto &[kind, n] : kinds) {
            text += separator + std::to_string(n) + " " + kind;
            separator = ", ";
        }
        text += ". Look at what they run before you execute them.\n";
    }
    // Rule lists can contain rule lists. They are walked with a stack of pending lists and not by
    // recursion, so deep nesting in a file does not deepen the call stack. The last list found is
    // visited first.
    std::vector<KLT_SearchRuleList *> lists{profile->GetSearchRules()};
    while (!lists.empty()) {
        KLT_SearchRuleList *list = lists.back();
        lists.pop_back();
        for (auto *it = list->GetRuleList()->GetHead(); it; it = it->next) {
            if (auto *sub = dynamic_cast<KLT_SearchRuleList *>(it->GetValue()))
                lists.push_back(sub);
            auto *rule = dynamic_cast<KLT_SearchRuleText *>(it->GetValue());
            // Each such rule adds a line of its own, ended by a line break; ImportCommand cuts off
            // the last one.
            if (rule && rule->GetOperator() == KLT_OP_REGEX_FILE)
                text += name + " reads patterns from the file " + VRM_PrintableText(rule->GetText()) + ".\n";
        }
    }
    return text;
}

} // namespace

KLT_MultiViewCommands::KLT_MultiViewCommands(KLT_MultiView *pane)
    : KLT_MultiViewTool(pane), m_config(pane->GetWindow()->GetProductConfig()),
      m_configUser(pane->GetWindow()->GetUserConfig()), m_params(pane->GetWindow()->GetParams())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_view = new KLT_MultiViewCommandsView(this, this);
    m_layout->addWidget(m_view, 1);
    // Qt reports the first click of a double click as well, so ItemSelected normally runs before
    // ItemClicked executes the profile.
    connect(m_view, &QTreeWidget::itemClicked, this, &KLT_MultiViewCommands::ItemSelected);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_MultiViewCommands::ItemClicked);
}

int KLT_MultiViewCommands::Init()
{
    return UpdateView();
}

// Only the selection moves, since the rows are the same for every profile. The result is 1 even if
// no row has this id.
int KLT_MultiViewCommands::ProfileChanged(KLT_U32 id)
{
    SelectProfile(id);
    return 1;
}

// Marks the row with this id and returns 1, or leaves nothing selected and returns 0. Selecting
// from code does not send itemClicked, so ItemSelected is not run and the window's selected
// profile stays as it is.
int KLT_MultiViewCommands::SelectProfile(KLT_U32 id)
{
    m_view->clearSelection();
    m_view->clearFocus();
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_view->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toUInt() == id) {
            row->setSelected(true);
            // The row has to be current as well as selected, because GetSelectedId demands both.
            m_view->setCurrentItem(row);
            m_view->scrollToItem(row);
            return 1;
        }
    }
    return 0;
}

int KLT_MultiViewCommands::UpdateView()
{
    m_view->clear();
    KLT_U32 current = GetWindow()->GetSelectedProfileId();
    for (auto *item = m_configUser->GetCommandList()->GetHead(); item; item = item->next) {
        KLT_SizeCommand *profile = item->GetValue();
        // An entry without a profile object gets no row.
        if (!profile)
            continue;
        auto *row = new QTreeWidgetItem(m_view);
        row->setIcon(0, KLT_LoadIcon(":/images/plugin_16px.png"));
        row->setText(1, QString::fromUtf8(item->GetName() ? item->GetName() : ""));
        row->setData(0, Qt::UserRole, static_cast<uint>(item->GetId()));
        // Clearing the view dropped the selection, so the window's profile is marked again as soon
        // as its row exists.
        if (item->GetId() == current)
            SelectProfile(item->GetId());
    }
    return 1;
}

void KLT_MultiViewCommands::ShowContextMenu(const QPoint &global)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/add_blue_16px.png"), "Add Profile ...", this, &KLT_MultiViewCommands::AddCommand);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Edit Profile ...", this, &KLT_MultiViewCommands::EditCommand);
    menu.addAction("Copy Profile ...", this, &KLT_MultiViewCommands::CopyCommand);
    menu.addAction("Rename Profile ...", this, &KLT_MultiViewCommands::RenameCommand);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/save_16px.png"), "Export Profile ...", this, &KLT_MultiViewCommands::ExportCommand);
    menu.addAction("Import Profile ...", this, &KLT_MultiViewCommands::ImportCommand);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/move_up_16px.png"), "Move Profile Up ...", this, &KLT_MultiViewCommands::MoveCommandUp);
    menu.addAction(KLT_LoadIcon(":/images/move_down_16px.png"), "Move Profile Down ...", this,
                   &KLT_MultiViewCommands::MoveCommandDown);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/close_16px.png"), "Delete Profile", this, &KLT_MultiViewCommands::DeleteCommand);
    menu.exec(global);
}

// Gives the id of the current row, or KLT_NO_ID when that row is missing or not selected. With
// several rows selected only the current one counts; ExportCommand therefore goes through the
// selection itself.
KLT_U32 KLT_MultiViewCommands::GetSelectedId() const
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected())
        return KLT_NO_ID;
    return item->data(0, Qt::UserRole).toUInt();
}

// Null stands for KLT_NO_ID as well as for an id the configuration does not know. Callers only
// borrow the pointer and do not delete it.
KLT_SizeCommand *KLT_MultiViewCommands::FindProfile(KLT_U32 id) const
{
    KLT_SizeCommand *profile = nullptr;
    return id != KLT_NO_ID && m_configUser->GetCommand(id, &profile) ? profile : nullptr;
}

void KLT_MultiViewCommands::Inform(const char *text)
{
    KLT_MessageBox(this, QMessageBox::Information, "Message", text);
}

// Asks until a name is accepted or the user cancels. Returns 1 with the accepted name in the
// caller's buffer, or 0 on cancel. Adding starts with an empty field, copying and renaming with
// the old name.
int KLT_MultiViewCommands::AskName(KLT_ProfileNameOp op, const char *old_name, char *name, KLT_U32 size)
{
    std::string text = op == KLT_ProfileNameOp::Add || !old_name ? std::string() : std::string(old_name);
    for (;;) {
        KLT_EntryDlg dialog(this, KLT_GetProfileNameTitle(op), 0);
        dialog.AddEntry(KLT_GetProfileNameLabel(op), text.c_str(), KLT_GetProfileNameMaxLength(op));
        if (dialog.exec() != QDialog::Accepted)
            return 0;
        dialog.GetData(0, name, size);
        // Kept for the next round, so a refused name is offered again for correction and not lost.
        text = name;
        KLT_ProfileNameVerdict verdict = KLT_CheckProfileName(op, name, old_name, m_configUser->GetCommandList());
        if (verdict.accepted)
            return 1;
        KLT_MessageBox(this, verdict.icon, "Message", verdict.text);
    }
}

void KLT_MultiViewCommands::ItemSelected(QTreeWidgetItem *, int)
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID)
        return;
    KLT_SizeGui *window = GetWindow();
    // A click on the profile that is running must not stop it.
    if (window->IsRunning() && id == window->GetSelectedProfileId())
        return;
    if (!window->StopIfRunning()) {
        // The click has already moved the selection, so a refused stop puts it back on the
        // window's profile.
        SelectProfile(window->GetSelectedProfileId());
        return;
    }
    KLT_SizeCommand *profile = FindProfile(id);
    if (!profile)
        return;
    window->setWindowTitle(QString("%1 - %2")
                               .arg(QString::fromUtf8(VRM_GetProductName(m_config->GetProductType())),
                                    QString::fromUtf8(profile->GetName())));
    // The window must know the id before the others are told: KLT_MultiViewCommand rebuilds its
    // inputs from the window's selected id and not from the one passed along.
    window->SetSelectedProfileId(id);
    GetSideBar()->NotifyProfileChanged(m_pane, id);
}

void KLT_MultiViewCommands::ItemClicked(QTreeWidgetItem *, int)
{
    ExecuteCommand();
}

void KLT_MultiViewCommands::ExecuteCommand()
{
    KLT_U32 id = GetSelectedId();
    KLT_SizeGui *window = GetWindow();
    if (id == KLT_NO_ID) {
        Inform("Select a file classification profile.");
        return;
    }
    // Executing the running profile again is refused; a different one that is running has to be
    // stopped first.
    if (window->IsRunning() && id == window->GetSelectedProfileId()) {
        Inform("This file classification operation is already running.");
        return;
    }
    if (!window->StopIfRunning())
        return;
    window->SetSelectedProfileId(id);
    window->ExecuteProfile(id);
}

void KLT_MultiViewCommands::AddCommand()
{
    // The smart pointer keeps the profile to the end, so it is freed on every early return and
    // also after it was added to the list.
    auto profile = std::make_unique<KLT_SizeCommand>(m_configUser);
    if (!GetWindow()->StopIfRunning())
        return;
    char name[260] = {};
    if (!AskName(KLT_ProfileNameOp::Add, nullptr, name, sizeof name))
        return;
    profile->SetName(name);
    KLT_SizeDlg dialog(this, m_config, m_configUser, m_params, profile.get(), 1);
    dialog.FillDialog(profile.get());
    // Nothing reaches the list until the dialog is accepted and its values have been taken over.
    if (dialog.exec() != QDialog::Accepted || !dialog.UpdateCommand(profile.get()))
        return;
    KLT_U32 id = KLT_NO_ID;
    if (!m_configUser->GetCommandList()->AddCommand(profile.get(), &id))
        return;
    // The views are updated before the selection, because the new profile needs a row before it
    // can be selected.
    GetSideBar()->UpdateProfileViews();
    GetSideBar()->SelectProfile(id, 1);
}

void KLT_MultiViewCommands::EditCommand()
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID) {
        Inform("Select a profile to edit.");
        return;
    }
    if (!GetWindow()->StopIfRunning())
        return;
    KLT_SizeCommand *profile = FindProfile(id);
    if (!profile)
        return;
    // The dialog works on a copy, so neither a cancel nor a failed update can leave the real
    // profile half changed.
    std::unique_ptr<KLT_SizeCommand> clone(profile->Clone());
    if (!clone) {
        KLT_REPORT(5, "KLT_MultiViewCommands::EditCommand: Cannot copy command object");
        return;
    }
    KLT_SizeDlg dialog(this, m_config, m_configUser, m_params, clone.get(), 1);
    dialog.FillDialog(clone.get());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A failed update keeps the profile as it was.
    if (!dialog.UpdateCommand(clone.get())) {
        KLT_REPORT(5, "KLT_MultiViewCommands::EditCommand: cannot update profile - %s", profile->GetName());
        return;
    }
    // The content goes into the existing object and does not replace it in the list, so the id
    // used in the next line still belongs to it.
    profile->SetContent(clone.get());
    GetSideBar()->SelectProfile(id, 1);
}

void KLT_MultiViewCommands::CopyCommand()
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID) {
        Inform("Select a profile to copy");
        return;
    }
    if (!GetWindow()->StopIfRunning())
        return;
    KLT_SizeCommand *profile = FindProfile(id);
    if (!profile)
        return;
    // Copied into a string of its own, so the old name does not depend on the profile while the
    // dialog is open.
    std::string old_name = profile->GetName();
    char name[260] = {};
    if (!AskName(KLT_ProfileNameOp::Copy, old_name.c_str(), name, sizeof name))
        return;
    // The copy is made by name, from the old to the new one. The views are updated, but the new
    // profile is not selected here.
    if (m_configUser->GetCommandList()->CopyCommand(old_name.c_str(), name))
        GetSideBar()->UpdateProfileViews();
}

void KLT_MultiViewCommands::RenameCommand()
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID) {
        Inform("Select a profile to rename");
        return;
    }
    if (!GetWindow()->StopIfRunning())
        return;
    KLT_SizeCommand *profile = FindProfile(id);
    if (!profile)
        return;
    // Tested before the name is asked for, so the user does not type a name in vain.
    if (std::string(profile->GetName()) == kDefaultProfile) {
        Inform("Cannot rename the default classification profile.");
        return;
    }
    std::string old_name = profile->GetName();
    char name[260] = {};
    if (!AskName(KLT_ProfileNameOp::Rename, old_name.c_str(), name, sizeof name))
        return;
    // A refused rename leaves the views alone. After a successful one the profile is selected by
    // its id, as the old name no longer finds it.
    if (m_configUser->GetCommandList()->RenameCommand(old_name.c_str(), name)) {
        GetSideBar()->UpdateProfileViews();
        GetSideBar()->SelectProfile(id, 1);
    }
}

void KLT_MultiViewCommands::ExportCommand()
{
    // This asks only for a current, selected row; the loop below then exports every selected one.
    // A running operation is not stopped for an export.
    if (GetSelectedId() == KLT_NO_ID) {
        Inform("Select one or more profiles to export.");
        return;
    }
    QString chosen = QFileDialog::getExistingDirectory(this, "Select Destination Directory", StartDirectory(),
                                                       QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    char directory[4096];
    if (!KLT_NormalizePath(chosen.toUtf8().constData(), directory, sizeof directory, 1))
        return;
    // The first failure ends the export. With three profiles selected and the second failing, the
    // first file is already written, the third is not, and the selection stays for another try.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_view->topLevelItem(i);
        if (!row->isSelected())
            continue;
        KLT_SizeCommand *profile = FindProfile(row->data(0, Qt::UserRole).toUInt());
        if (!profile)
            return;
        // The name becomes a file name: checked again here, so no name writes outside the
        // chosen directory, and joined as one component.
        if (!KLT_ValidateFileName(profile->GetName())) {
            KLT_REPORT(5, "KLT_MultiViewCommands::ExportCommand: %s", KLT_PROFILE_NAME_SPECIAL_TEXT);
            KLT_MessageBox(this, QMessageBox::Warning, "Warning", KLT_PROFILE_NAME_SPECIAL_TEXT);
            return;
        }
        // A profile named Photos is written to Photos.xml in the chosen directory.
        std::string file = std::string(profile->GetName()) + ".xml";
        char path[4096];
        std::string message = std::string("Cannot export profile - ") + profile->GetName();
        if (!KLT_JoinPath(directory, file.c_str(), path, sizeof path) || !profile->ExportXml(m_config, path)) {
            KLT_REPORT(5, "KLT_MultiViewCommands::ExportCommand: %s", message.c_str());
            KLT_MessageBox(this, QMessageBox::Warning, "Warning", message.c_str());
            return;
        }
    }
    Inform("Export Successfully Completed");
    // Reached only when every selected profile was written.
    m_view->clearSelection();
}

void KLT_MultiViewCommands::ImportCommand()
{
    if (!GetWindow()->StopIfRunning())
        return;
    QStringList files = QFileDialog::getOpenFileNames(this, "Import Profiles", StartDirectory(), "*.xml");
    if (files.isEmpty())
        return;
    KLT_SizeCommandList *list = m_configUser->GetCommandList();
    long count = 0;
    std::string failure, reach;
    for (const QString &file : files) {
        char path[4096];
        // A new object for each file, so nothing read from one file can carry over into the next
        // profile.
        KLT_SizeCommand profile(m_configUser);
        if (!KLT_NormalizePath(file.toUtf8().constData(), path, sizeof path, 1) || !profile.ImportXml(m_config, path)) {
            // A file that cannot be loaded ends the import, and so does a profile that cannot be
            // added; the text is kept and shown after the save.
            failure = "Cannot load XML profile file - " + VRM_PrintableText(file.toUtf8().constData());
            KLT_REPORT(5, "%s", failure.c_str());
            break;
        }
        // A name already in the list skips just this file, with a report and no message, so an
        // import never replaces an existing profile.
        if (list->IsCommandExists(profile.GetName())) {
            KLT_REPORT(5, "Duplicate profile name - %s", VRM_PrintableText(profile.GetName()).c_str());
            continue;
        }
        // Imported names do not go through AskName, so they are tested here; ExportCommand later
        // builds a file name from them.
        if (!KLT_ValidateFileName(profile.GetName())) {
            KLT_REPORT(5, "%s", "The specified profile name contains one\nor more special characters: '\\/.:*?<>\"'.");
            continue;
        }
        KLT_U32 id = KLT_NO_ID;
        if (!list->AddCommand(&profile, &id)) {
            failure = "Cannot add profile - " + VRM_PrintableText(profile.GetName());
            KLT_REPORT(5, "%s", failure.c_str());
            break;
        }
        // Counted and described only once the profile is in the list, so the final message does
        // not speak of skipped files.
        ++count;
        reach += DescribeReach(&profile);
    }
    // What was added stays, is saved and shown, also when a file ended the import.
    if (!m_configUser->SaveConfig()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Error", "Cannot save configuration file.");
        // The imported profiles are in the list although the save failed, so the views still have
        // to show them.
        GetSideBar()->UpdateProfileViews();
        return;
    }
    GetSideBar()->UpdateProfileViews();
    if (!failure.empty())
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", failure.c_str());
    // With three files, the first added, the second a duplicate and the third unreadable, the
    // count is 1: the warning comes first and then "1 Classification Profile Imported". The
    // descriptions follow after an empty line, without their last line break.
    std::string text = std::to_string(count) + " Classification Profile" + (count == 1 ? "" : "s") + " Imported";
    if (!reach.empty())
        text += "\n\n" + reach.substr(0, reach.size() - 1);
    Inform(text.c_str());
}

// Moves the selected profile one way or the other in the list itself, up when the argument is not
// zero. The views are then updated and the profile is selected again by id, so repeated moves keep
// acting on the same profile.
void KLT_MultiViewCommands::MoveCommand(int up)
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID) {
        Inform("Select a profile to move");
        return;
    }
    if (!GetWindow()->StopIfRunning())
        return;
    if (up)
        m_configUser->GetCommandList()->MoveItemUp(id);
    else
        m_configUser->GetCommandList()->MoveItemDown(id);
    GetSideBar()->UpdateProfileViews();
    GetSideBar()->SelectProfile(id, 1);
}

void KLT_MultiViewCommands::MoveCommandUp()
{
    MoveCommand(1);
}

void KLT_MultiViewCommands::MoveCommandDown()
{
    MoveCommand(0);
}

void KLT_MultiViewCommands::DeleteCommand()
{
    KLT_U32 id = GetSelectedId();
    if (id == KLT_NO_ID) {
        Inform("Select a profile to delete.");
        return;
    }
    if (!GetWindow()->StopIfRunning())
        return;
    KLT_SizeCommand *profile = FindProfile(id);
    if (!profile)
        return;
    // The default profile is refused before the question is put to the user.
    if (std::string(profile->GetName()) == kDefaultProfile) {
        Inform("Cannot delete the default classification profile.");
        return;
    }
    std::string question = std::string("Are you sure you want to delete profile - '") + profile->GetName() + "'?";
    // Any answer but Ok keeps the profile.
    if (KLT_MessageBox(this, QMessageBox::Warning, "Warning", question.c_str(), QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
        return;
    // The profile pointer must not be used after this line; the question above was built while it
    // was still good.
    m_configUser->GetCommandList()->DeleteCommand(id);
    GetSideBar()->UpdateProfileViews();
    KLT_SizeCommand *fallback = nullptr;
    // The deleted profile can no longer be selected, so the default one takes its place if the
    // configuration has it.
    if (m_configUser->GetCommand(kDefaultProfile, &fallback))
        GetSideBar()->SelectProfile(fallback->GetId(), 1);
}
