/*
 * Lists the inputs of the selected profile and lets the user add, edit and delete them, from
 * single directories to network shares. A command first calls BeginChange, which stops a running
 * operation and hands over the current profile; it then changes the profile's input list and asks
 * the sidebar to update its input views. The rows are only a picture of that list, rebuilt by
 * UpdateView, and are not edited directly. A row carries its kind as the item type, 0 for a
 * directory and 1 for a file, and its exact path as item data. The network commands enumerate in
 * the order fill the manager, start it, show progress, stop it, read the results.
 */
#include "KLT_MultiViewCommand.h"

#include "KLT_FileNavigatorDlg.h"
#include "KLT_Images.h"
#include "KLT_InputDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_MountTable.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewInputs.h"
#include "KLT_NetEnumManager.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_SideBarDialogs.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeSideBar.h"
#include "KLT_System.h"
#include "KLT_TextTools.h"

#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Holds the exact path bytes of a row. Lookups, editing and deleting use these, because the text
// in column 1 has passed through KLT_ScreenName and need not equal the path.
constexpr int kPathRole = Qt::UserRole;
// Holds the image path of the row's icon, so that GetInputIcon can answer with a string.
constexpr int kIconRole = Qt::UserRole + 1;

void Inform(QWidget *parent, const char *text)
{
    KLT_MessageBox(parent, QMessageBox::Information, "Message", text);
}

void Warn(QWidget *parent, const char *text)
{
    KLT_MessageBox(parent, QMessageBox::Warning, "Warning", text);
}

// The sources a test or the tour gives the network enumeration (the main window's setting).
void SetSources(KLT_NetEnumManager *manager)
{
    // Without a setting the manager is left as it was constructed.
    if (KLT_SizeGui::NetEnumSources())
        KLT_SizeGui::NetEnumSources()(manager);
}

} // namespace

KLT_MultiViewCommand::KLT_MultiViewCommand(KLT_MultiView *pane)
    : KLT_MultiViewTool(pane), m_config(pane->GetWindow()->GetProductConfig()),
      m_configUser(pane->GetWindow()->GetUserConfig()), m_params(pane->GetWindow()->GetParams())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_view = new KLT_MultiViewInputs(this, this);
    m_layout->addWidget(m_view, 1);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_MultiViewCommand::ItemClicked);
}

int KLT_MultiViewCommand::Init()
{
    return UpdateView();
}

// The id is ignored because UpdateView asks the window for the selected profile. The window must
// therefore have the new id before this call, as KLT_MultiViewCommands::ItemSelected arranges.
int KLT_MultiViewCommand::ProfileChanged(KLT_U32)
{
    return UpdateView();
}

// Sets the picture and the remembered image path together; an icon set elsewhere would leave
// GetInputIcon with an old answer.
void KLT_MultiViewCommand::SetRowIcon(QTreeWidgetItem *row, const char *icon)
{
    QString path = KLT_ImagePath(icon);
    row->setIcon(0, KLT_LoadIcon(icon));
    row->setData(0, kIconRole, path);
}

int KLT_MultiViewCommand::UpdateView()
{
    // Cleared before the lookup, so a profile that is not found leaves an empty list and not the
    // rows of the previous one.
    m_view->clear();
    KLT_SizeCommand *profile = nullptr;
    if (!m_configUser->GetCommand(GetWindow()->GetSelectedProfileId(), &profile))
        return 0;
    for (auto *item = profile->GetInputs()->GetHead(); item; item = item->next) {
        const char *path = item->GetName() ? item->GetName() : "";
        // Giving the view as parent appends the row, so the rows stand in the order of the input
        // list. The input's value becomes the item type, which SetInputIcons, SetInputIcon and
        // EditDir read back as the kind.
        auto *row = new QTreeWidgetItem(m_view, static_cast<int>(item->GetValue()));
        row->setText(1, KLT_ScreenName(path));
        row->setData(0, kPathRole, QByteArray(path));
        SetRowIcon(row, item->GetValue() == 1 ? ":/images/file_attr_16px.png" : ":/images/folder_16px.png");
    }
    return 1;
}

int KLT_MultiViewCommand::SetInputIcons(const char *icon)
{
    // Only directory rows, type 0, take the new icon; file rows keep theirs.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->type() == 0)
            SetRowIcon(m_view->topLevelItem(i), icon);
    return 1;
}

// Paths compare exactly: on Linux two inputs may differ only in letter case.
int KLT_MultiViewCommand::SetInputIcon(const char *input, const char *icon)
{
    QByteArray key(input ? input : "");
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_view->topLevelItem(i);
        // The kind is tested too, so a file row never takes the icon even when its path equals the
        // key.
        if (row->type() == 0 && row->data(0, kPathRole).toByteArray() == key) {
            SetRowIcon(row, icon);
            return 1;
        }
    }
    return 0;
}

// Answers with the image path of the first row that has this path, whatever its kind, or with an
// empty string when there is none.
QString KLT_MultiViewCommand::GetInputIcon(const QString &path) const
{
    QByteArray key = path.toUtf8();
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->data(0, kPathRole).toByteArray() == key)
            return m_view->topLevelItem(i)->data(0, kIconRole).toString();
    return QString();
}

void KLT_MultiViewCommand::ShowContextMenu(const QPoint &global)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/add_blue_16px.png"), "Add Input Directory ...", this,
                   &KLT_MultiViewCommand::AddInputDirectory);
    menu.addAction(KLT_LoadIcon(":/images/folder_16px.png"), "Add Multiple Directories ...", this,
                   &KLT_MultiViewCommand::AddMultipleDirectories);
    menu.addAction(KLT_LoadIcon(":/images/hard_disk_16px.png"), "Add All Computer Hard Drives", this,
                   &KLT_MultiViewCommand::AddAllHardDrives);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/network_drive_16px.png"), "Add Network Shares ...", this,
                   &KLT_MultiViewCommand::AddNetworkShares);
    menu.addAction(KLT_LoadIcon(":/images/connect_16px.png"), "Add Servers or NAS Devices ...", this,
                   &KLT_MultiViewCommand::AddServers);
    menu.addAction(KLT_LoadIcon(":/images/web_16px.png"), "Add All Servers on the Network", this,
                   &KLT_MultiViewCommand::AddNetwork);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Edit ...", this, &KLT_MultiViewCommand::EditDir);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/close_16px.png"), "Delete", this, &KLT_MultiViewCommand::DeleteDir);
    menu.addAction("Delete All", this, &KLT_MultiViewCommand::DeleteAllDirs);
    menu.exec(global);
}

// Returns the profile to change, or null when none is selected or the running operation was not
// stopped. Callers simply return on null, since the missing selection has already been reported
// here. It is called before any dialog opens, so a running operation is stopped even if the user
// then cancels.
KLT_SizeCommand *KLT_MultiViewCommand::BeginChange()
{
    KLT_SizeCommand *profile = nullptr;
    if (!GetSideBar()->GetCurrentProfile(&profile)) {
        Inform(this, "Select a file classification profile.");
        return nullptr;
    }
    if (!GetWindow()->StopIfRunning())
        return nullptr;
    return profile;
}

void KLT_MultiViewCommand::ItemClicked(QTreeWidgetItem *, int)
{
    EditDir();
}

void KLT_MultiViewCommand::AddInputDirectory()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_InputDlg dialog(this, "Add Input Directory", 1, 1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    char value[4096], path[4096];
    // The path is normalised before the two checks below, so the duplicate test compares the same
    // spelling that AddInput stores.
    if (!dialog.GetInputValue(value, sizeof value, 1) || !KLT_NormalizePath(value, path, sizeof path, 1))
        return;
    if (!KLT_IsPathExists(path)) {
        Warn(this, "The specified directory does not exist.");
        return;
    }
    if (VRM_Command::IsInputExists(profile->GetInputs(), 0, path)) {
        Inform(this, "The specified input directory already exists.");
        return;
    }
    profile->AddInput(0, path);
    GetSideBar()->UpdateInputViews();
}

void KLT_MultiViewCommand::AddMultipleDirectories()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_FileNavigatorDlg dialog(this, m_config, m_configUser, m_params, "Select Directories or Files To Process",
                                "Select ", ":/images/select_16px.png");
    dialog.FillDialog();
    if (dialog.exec() != QDialog::Accepted)
        return;
    KLT_List<KLT_U32> inputs;
    // An accepted dialog with nothing chosen ends here, without an update of the views.
    if (!dialog.GetSelectedInputs(&inputs) || inputs.Count() == 0)
        return;
    // The selection can mix directories and files, so the item's value is passed on as the kind.
    // Inputs already in the profile are skipped without a message, and each test sees what earlier
    // turns have added.
    for (auto *item = inputs.GetHead(); item; item = item->next)
        if (item->GetName() && !VRM_Command::IsInputExists(profile->GetInputs(), item->GetValue(), item->GetName()))
            profile->AddInput(item->GetValue(), item->GetName());
    GetSideBar()->UpdateInputViews();
}

void KLT_MultiViewCommand::AddAllHardDrives()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_List<tagKLT_DISK_VOLUME *> volumes;
    if (!KLT_GetDiskVolumeList(&volumes)) {
        // The list holds pointers to volumes, so it is released on this path as well as after the
        // loop.
        KLT_ClearDiskVolumeList(&volumes);
        return;
    }
    for (auto *item = volumes.GetHead(); item; item = item->next) {
        tagKLT_DISK_VOLUME *volume = item->GetValue();
        // Volumes of any other type are passed over. The root path is added as a directory input,
        // kind 0.
        if (volume->type == 1 && !VRM_Command::IsInputExists(profile->GetInputs(), 0, volume->rootPath.c_str()))
            profile->AddInput(0, volume->rootPath.c_str());
    }
    KLT_ClearDiskVolumeList(&volumes);
    GetSideBar()->UpdateInputViews();
}

// Adds the named shares as directory inputs, kind 0, and skips those the profile already has.
// Updating the views is left to the caller.
void KLT_MultiViewCommand::AddShares(KLT_SizeCommand *profile, KLT_List<KLT_U32> *shares)
{
    for (auto *item = shares->GetHead(); item; item = item->next)
        if (item->GetName() && !VRM_Command::IsInputExists(profile->GetInputs(), 0, item->GetName()))
            profile->AddInput(0, item->GetName());
}

void KLT_MultiViewCommand::AddNetworkShares()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    // One manager serves the whole command: the browse dialog below reads the servers and shares
    // found by the search, so it must stay alive until that dialog has closed.
    KLT_NetEnumManager manager;
    SetSources(&manager);
    if (!manager.EnumNetwork()) {
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetworkShares: cannot enumerate network servers.");
        return;
    }
    // At most four threads: 16 processors give 4, and 2 processors give 2.
    KLT_U32 threads = std::min<KLT_U32>(KLT_GetCpuCount(), 4);
    if (!manager.StartProcess(0, threads, "Searching Servers and NAS Storage Devices ...")) {
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetworkShares: cannot init net enum manager.");
        return;
    }
    // A negative result means the progress dialog could not be set up and is reported; zero ends
    // the command quietly; only a positive one goes on to the results. StopAll comes before these
    // tests, so the manager is stopped in all three cases.
    const int searched = KLT_RunNetEnumDlg(this, &manager, 0);
    manager.StopAll();
    if (searched < 0)
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetworkShares: cannot init progress dialog.");
    if (searched <= 0)
        return;
    // Servers and shares start out selected, so the user begins from the full set in the dialog.
    manager.SelectAllServers(1);
    manager.SelectAllShares(1);
    KLT_List<KLT_U32> shares;
    if (!KLT_RunSharesBrowseDlg(this, m_config, m_configUser, &manager, &shares))
        return;
    AddShares(profile, &shares);
    GetSideBar()->UpdateInputViews();
}

void KLT_MultiViewCommand::AddServers()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_U32 mode = 0;
    char text[520] = {};
    // The mode set in this dialog is passed through EnumNetworkShares to the manager's
    // StartProcess.
    if (!KLT_RunNetEnumSharesDlg(this, "Enter One or More Host Names or IP Addresses", &mode, text, sizeof text) ||
        !text[0])
        return;
    KLT_List<KLT_U32> servers;
    KLT_U32 pos = 0;
    char token[260];
    int found;
    // Zero ends the text, a positive result is a host name, and a negative one is skipped while
    // the loop goes on. The text "alpha; beta" gives the two servers alpha and beta.
    while ((found = KLT_GetToken3(text, &pos, token, sizeof token, ";, ")) != 0)
        if (found > 0)
            servers.AddItemToTail(0, token);
    // A text of separators only names no server: nothing is searched.
    if (servers.Count() == 0)
        return;
    if (EnumNetworkShares(mode, &servers, profile))
        GetSideBar()->UpdateInputViews();
}

// Works in two passes. The first finds the servers on the network and lets the user choose among
// them; the second, in EnumNetworkShares, searches the chosen ones for shares with a manager of
// its own.
void KLT_MultiViewCommand::AddNetwork()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_NetEnumManager manager;
    SetSources(&manager);
    if (!manager.EnumServers()) {
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetwork: cannot enumerate servers.");
        return;
    }
    if (!manager.StartProcess(0, 1, "Searching Servers and NAS Storage Devices ...")) {
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetwork: cannot init net enum manager.");
        return;
    }
    const int searched = KLT_RunNetEnumDlg(this, &manager, 0);
    manager.StopAll();
    if (searched < 0)
        KLT_REPORT(5, "KLT_MultiViewCommand::AddNetwork: cannot init net enum dialog.");
    if (searched <= 0)
        return;
    // Filled in by the server dialog, but used only in the second pass, when the shares are
    // searched.
    KLT_U32 mode = 0;
    if (!KLT_RunNetServersDlg(this, &manager, &mode))
        return;
    KLT_List<KLT_U32> servers;
    for (auto *item = manager.GetServerList()->GetHead(); item; item = item->next)
        if (item->GetValue()->GetSelected())
            servers.AddItemToTail(0, item->GetValue()->GetServerName());
    if (servers.Count() == 0) {
        Inform(this, "Select at least one server or NAS storage device.");
        return;
    }
    // The first pass is over and the chosen names are in the servers list, so its results are
    // dropped before the second search starts.
    manager.ClearAll();
    if (EnumNetworkShares(mode, &servers, profile))
        GetSideBar()->UpdateInputViews();
}

// Searches the given servers for shares, lets the user pick and adds the picked ones to the
// profile. Returns 1 when the share dialog was accepted, even if every picked share was already an
// input, and 0 on a missing argument, a failure or a cancel. The callers update the views only on
// 1.
int KLT_MultiViewCommand::EnumNetworkShares(KLT_U32 mode, KLT_List<KLT_U32> *servers, KLT_SizeCommand *profile)
{
    if (!servers || servers->Count() == 0 || !profile)
        return 0;
    KLT_NetEnumManager manager;
    SetSources(&manager);
    // All servers are handed over before the search starts; a single refusal ends the whole
    // command, and nothing has been added by then.
    for (auto *item = servers->GetHead(); item; item = item->next)
        if (!manager.EnumShares(item->GetName())) {
            KLT_REPORT(5, "KLT_MultiViewCommand::EnumNetworkShares: cannot enumerate shares for server - %s",
                       item->GetName() ? item->GetName() : "");
            return 0;
        }
    // No more threads than servers: 8 processors and 3 servers give 3 threads. The count cannot be
    // zero because of the servers, as an empty list was turned away above.
    KLT_U32 threads = std::min<KLT_U32>(KLT_GetCpuCount(), servers->Count());
    if (!manager.StartProcess(mode, threads, "Searching Network Shares ...")) {
        KLT_REPORT(5, "KLT_MultiViewCommand::EnumNetworkShares: cannot init net enum manager.");
        return 0;
    }
    const int searched = KLT_RunNetEnumDlg(this, &manager, servers->Count() > 1 ? 1 : 0);
    manager.StopAll();
    if (searched < 0)
        KLT_REPORT(5, "KLT_MultiViewCommand::EnumNetworkShares: cannot init progress dialog.");
    if (searched <= 0)
        return 0;
    // Selected before the share list is filled, because the loop below takes only selected shares.
    manager.SelectAllServers(1);
    manager.SelectAllShares(1);
    KLT_List<KLT_NetEnumShare *> shares;
    // From here on each way out must call FreeShareList, since the list holds pointers to shares;
    // a failed fill may have left some in it.
    if (!manager.FillShareList(&shares)) {
        KLT_REPORT(5, "KLT_MultiViewCommand::EnumNetworkShares: cannot fill share list.");
        KLT_NetEnumManager::FreeShareList(&shares);
        return 0;
    }
    int accepted = KLT_RunNetSharesDlg(this, &manager, &shares);
    if (accepted)
        for (auto *item = shares.GetHead(); item; item = item->next) {
            KLT_NetEnumShare *share = item->GetValue();
            // A share needs a nonzero state as well as the selection, and one that is already an
            // input is skipped silently.
            if (share->GetState() && share->GetSelected() &&
                !VRM_Command::IsInputExists(profile->GetInputs(), 0, share->GetSharePath()))
                profile->AddInput(0, share->GetSharePath());
        }
    KLT_NetEnumManager::FreeShareList(&shares);
    return accepted ? 1 : 0;
}

void KLT_MultiViewCommand::EditDir()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    QTreeWidgetItem *row = m_view->currentItem();
    // In a Qt view the current row can be one that is no longer selected, so both are asked for.
    if (!row || !row->isSelected()) {
        Inform(this, "Select an input to edit.");
        return;
    }
    KLT_U32 kind = row->type() == 1 ? 1 : 0;
    // Cut to what a 4096-byte buffer holds beside its terminator, the same limit the new path has
    // below.
    QByteArray old_path = row->data(0, kPathRole).toByteArray().left(4095);
    KLT_InputDlg dialog(this, kind == 0 ? "Edit Input Directory" : "Edit Input File", kind == 0 ? 1 : 0, 1);
    dialog.FillDialog(old_path.constData());
    if (dialog.exec() != QDialog::Accepted)
        return;
    char value[4096], path[4096];
    // Normalised as a new input is, so one directory never stands twice under two spellings.
    if (!dialog.GetInputValue(value, sizeof value, 1) || !KLT_NormalizePath(value, path, sizeof path, 1))
        return;
    // An unchanged path must end here; further down, the duplicate test would find the input
    // itself and warn about it.
    if (old_path == path)
        return;
    if (kind == 0) {
        if (!KLT_IsPathExists(path)) {
            Warn(this, "The specified directory does not exist.");
            return;
        }
        if (VRM_Command::IsInputExists(profile->GetInputs(), 0, path)) {
            Warn(this, "The specified input directory already exists.");
            return;
        }
    } else {
        if (!KLT_IsFileExists(path)) {
            Warn(this, "The specified file does not exist.");
            return;
        }
        if (VRM_Command::IsInputExists(profile->GetInputs(), 1, path)) {
            Warn(this, "The specified input file already exists.");
            return;
        }
    }
    // The input is renamed in place and not removed and added again, so it keeps its position and
    // its kind. The old path is the key, so this must be the path taken from the row before the
    // dialog opened.
    for (auto *item = profile->GetInputs()->GetHead(); item; item = item->next)
        if (item->GetName() && old_path == item->GetName()) {
            item->SetName(path);
            break;
        }
    GetSideBar()->UpdateInputViews();
}

void KLT_MultiViewCommand::DeleteDir()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    KLT_List<KLT_U32> *inputs = profile->GetInputs();
    // Deletes from the profile only. The rows stay untouched during the loop, so the index remains
    // valid while the input list shrinks; the update afterwards brings the two together again.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_view->topLevelItem(i);
        if (!row->isSelected())
            continue;
        inputs->DeleteItem(row->data(0, kPathRole).toByteArray().constData());
    }
    GetSideBar()->UpdateInputViews();
}

void KLT_MultiViewCommand::DeleteAllDirs()
{
    KLT_SizeCommand *profile = BeginChange();
    if (!profile)
        return;
    // There is no question to the user first; BeginChange is the only thing that can hold this
    // back.
    profile->GetInputs()->Clear();
    GetSideBar()->UpdateInputViews();
}
