// Tools of the main window: options, file-manager action, sounds, configuration backup,
// network drives, plug-ins and the one-line entry.
#include "KLT_SizeGui.h"

#include "KLT_ClsPluginsDlg.h"
#include "KLT_CrashLog.h"
#include "KLT_EntryDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_MessageBox.h"
#include "KLT_NetDiskDlg.h"
#include "KLT_NetDiskManager.h"
#include "KLT_Path.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SoundListDlg.h"
#include "KLT_Time.h"
#include "VRM_ClsModuleFiles.h"
#include "VRM_Config.h"
#include "VRM_OptionsDlg.h"
#include "VRM_Product.h"
#include "VRM_ShellExtension.h"

#include <QDir>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace {

// These window actions mostly run a modal dialog and then carry its outcome into m_configUser, the
// user configuration they share. Options and sounds are edited on a clone, and an import is loaded
// into a separate object first, so cancelling leaves the live configuration alone. The options
// dialog and the import both wait for a running report save before they replace options. The
// network drive action works on a local disk object and enters it in the remembered list only once
// the connection is ready.
const char *const kShellExtension = "Enable Windows Shell Extension";

} // namespace

void KLT_SizeGui::AdvancedOptions()
{
    // Read before SetConfig overwrites it: the old value decides below whether the system needs a
    // change, and it is what the option falls back to.
    int shellBefore = m_configUser.GetAdvancedOption(kShellExtension);
    std::unique_ptr<KLT_SizeConfigUser> copy(m_configUser.Clone(&m_config));
    if (!copy) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot copy user configuration");
        return;
    }
    {
        // The inner scope destroys the dialog, which holds a raw pointer to the clone, before the
        // clone is applied and freed.
        VRM_OptionsDlg dialog(this, &m_config, copy.get(), &m_params, 191, 0xFFFFFFFFu);
        dialog.FillDialog();
        if (dialog.exec() != QDialog::Accepted)
            return;
        dialog.UpdateConfig();
    }
    // The store reads the options (reports directory, limit) while it saves a report.
    if (!WaitForReportSave())
        return;
    m_configUser.SetConfig(&m_config, copy.get(), 3);
    copy.reset();
    // SetShellExtension reads the option from m_configUser, so this must follow SetConfig. An
    // unchanged option skips the call and needs no extra permissions. If the option goes from 0 to
    // 1 and registration is denied, the call returns 0 and the option is put back to 0 before the
    // save, so the stored value matches the system.
    if (m_configUser.GetAdvancedOption(kShellExtension) != shellBefore && !SetShellExtension())
        m_configUser.SetAdvancedOption(kShellExtension, shellBefore);
    if (!m_configUser.SaveConfig()) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot save user configuration");
        return;
    }
    LoadGuiOptions();
    if (m_configUser.GetAdvancedOption("Enable Crash Log File")) {
        // Constructed the first time the option is found on, then kept until the program exits;
        // later passes only call Init again on the same object.
        static KLT_CrashLog crashLog;
        crashLog.Init(&m_config, &m_configUser);
    }
    m_toolBar->setVisible(m_configUser.GetAdvancedOption("Show Main Toolbar") != 0);
}

// Brings the system in line with the option already stored in m_configUser. Returns 1 when they
// agree and 0 after the failure has been shown or logged; restoring the option is left to the
// caller.
int KLT_SizeGui::SetShellExtension()
{
    KLT_U32 error = 0;
    if (m_configUser.GetAdvancedOption(kShellExtension)) {
        if (VRM_RegisterShellExtension(m_config.GetProductType(), m_config.GetRootDir(), "Analyze Disk Space ...", "analyze",
                                       &error))
            return 1;
        if (error == VRM_ERR_SHELLEXT_DENIED)
            KLT_MessageBox(this, QMessageBox::Warning, "Error",
                           "Not enough permissions to enable the shell extension.\nStart the program as Administrator "
                           "and try again.");
        else
            KLT_REPORT(KLT_LOG_ERROR, "Cannot register shell extension (ERR:%" PRIu32 ")", error);
        return 0;
    }
    // An extension that is already missing counts as success, since the wanted state is reached.
    if (VRM_UnregisterShellExtension(m_config.GetProductType(), &error) || error == VRM_ERR_SHELLEXT_MISSING)
        return 1;
    if (error == VRM_ERR_SHELLEXT_DENIED)
        KLT_MessageBox(this, QMessageBox::Warning, "Error",
                       "Not enough permissions to disable the shell extension.\nStart the program as Administrator and "
                       "try again.");
    else
        KLT_REPORT(KLT_LOG_ERROR, "Cannot unregister shell extension (ERR:%" PRIu32 ")", error);
    return 0;
}

void KLT_SizeGui::NotificationSounds()
{
    std::unique_ptr<KLT_SoundList> copy(m_configUser.GetSoundList()->Clone());
    if (!copy) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot copy sound list");
        return;
    }
    KLT_SoundListDlg dialog(this, copy.get());
    dialog.UpdateSoundsView();
    // The list object inside m_configUser stays the same and only its contents are set, because
    // the clone is destroyed when this method returns.
    if (dialog.exec() == QDialog::Accepted)
        m_configUser.GetSoundList()->SetContents(copy.get());
}

void KLT_SizeGui::ExportConfiguration()
{
    KLT_ConfigObj object("UserConfig", nullptr);
    QString offered = QString("%1/%2 Config.msx")
                          .arg(GetStartDirectory(), QString::fromUtf8(VRM_GetProductName(m_config.GetProductType())));
    QString file = KLT_GetSaveFileName(this, "Export Configuration", offered, "(*.msx)");
    if (file.isEmpty())
        return;
    // Must come before Serialize, so that the export carries the window's present state and not
    // the one last stored.
    SaveWindowConfig();
    if (!m_configUser.Serialize(&object))
        return;
    char path[4096] = {};
    KLT_U32 error = 0;
    // Import loads with the same KLT_GetDck value, so the two calls have to stay in step. Save is
    // not tried when the path cannot be normalized into the buffer.
    if (KLT_NormalizePath(file.toUtf8().constData(), path, sizeof path, 1) && object.Save(path, KLT_GetDck(), &error)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Product configuration exported.");
        return;
    }
    KLT_REPORT(KLT_LOG_ERROR, "Cannot export product configuration");
}

// Everything that can reject the file, from the path to the type check, comes before Deserialize,
// so a wrong file leaves the current configuration untouched.
void KLT_SizeGui::ImportConfiguration()
{
    KLT_ConfigObj object("UserConfig", nullptr);
    if (KLT_MessageBox(this, QMessageBox::Warning, "Warning",
                       "The current product configuration will be lost.\nAre you sure you want to continue?",
                       QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    QString file = KLT_GetOpenFileName(this, "Import Configuration", GetStartDirectory(), "(*.msx)");
    if (file.isEmpty())
        return;
    char path[4096] = {};
    if (!KLT_NormalizePath(file.toUtf8().constData(), path, sizeof path, 1)) {
        KLT_REPORT(KLT_LOG_ERROR, "Error loading configuration file - %s", file.toUtf8().constData());
        return;
    }
    KLT_U32 error = 0;
    if (!object.Load(path, KLT_GetDck(), &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "Error loading configuration file - %s", path);
        return;
    }
    KLT_U32 type = 0, product = 0;
    // A missing field is as invalid as a wrong one, and a backup of another product type is
    // refused even if its file type matches.
    if (!object.GetField("FileType", &type) || type != VRM_USER_CONFIG_FILE_TYPE || !object.GetField("ProductType", &product) ||
        product != m_config.GetProductType()) {
        KLT_REPORT(KLT_LOG_ERROR, "The specified configuration file is invalid.");
        return;
    }
    // The shown report goes below and the store reads the options while it saves.
    if (!WaitForReportSave())
        return;
    // Deserialize reads into a copy and takes it over only when all of it was read.
    if (!m_configUser.Deserialize(&m_config, &object, 0xFFFFFFFFu))
        return;
    // The restored configuration as a whole, over what any program saved.
    if (!m_configUser.SaveWholeConfig()) {
        KLT_REPORT(KLT_LOG_ERROR, "Unable to save product configuration file.");
        return;
    }
    ClearShownResults();
    // The side bar, the layout and the geometry follow the imported configuration, so that
    // closing the window does not write the old ones over it.
    m_sideBar->LoadConfig();
    m_sideBar->UpdateProfileViews();
    SetGuiLayout(m_configUser.GetLayoutId());
    int maximized = 0;
    SetupGeometry(nullptr, &maximized);
    if (maximized)
        showMaximized();
    KLT_U32 selected = m_configUser.GetCurrentCommandId();
    // The imported command id may match no profile; the side bar's selection is then not set here.
    KLT_SizeCommand *profile = FindProfile(selected);
    if (profile)
        m_sideBar->SelectProfile(profile->GetId(), 1);
    FillSizeView(1);
    UpdateStatusTexts();
    // A backup made on another computer holds secrets sealed with that computer's key.
    const std::vector<std::string> &unopened = m_configUser.GetUnopenedSecrets();
    if (unopened.empty()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Product configuration imported.");
        return;
    }
    std::string text = "Product configuration imported.\n\nThese passwords of the backup could not be opened on this "
                       "computer (they were sealed with another computer's key) and must be entered again:";
    for (const std::string &name : unopened)
        text += "\n" + VRM_PrintableText(name);
    KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.c_str());
}

void KLT_SizeGui::ConnectNetworkDrive()
{
    KLT_NetDisk disk;
    {
        KLT_ConnectNetworkDriveDlg dialog(this, &m_config, &m_configUser);
        if (dialog.exec() != QDialog::Accepted || !dialog.GetData(&disk))
            return;
    }
    KLT_NetDiskManager manager;
    if (!manager.StartProcess(1))
        return;
    // From here on the manager is running, so each way out has to pass through StopAll.
    if (!manager.ConnectDisk(&disk)) {
        manager.StopAll();
        KLT_REPORT(KLT_LOG_ERROR, "Cannot connect network drive - %s", disk.GetShareName());
        return;
    }
    KLT_ProgressDlg progress(this, disk.GetProgressObj(), 0, 0);
    // exec runs only if the process started; a failed start counts as not accepted.
    int accepted = progress.StartProcess() && progress.exec() == QDialog::Accepted;
    manager.StopAll();
    // Closing the dialog with Accepted is not enough: the process itself must have ended as ready
    // before the drive is remembered.
    if (!accepted || disk.GetProgressObj()->GetProcessStatus() != KLT_PROCESS_READY)
        return;
    disk.SetLastConnectTime(KLT_GetAbsTime());
    // The remembered drive keeps the log-in that worked; its password is written only sealed.
    KLT_NetDiskList *list = m_configUser.GetNetDiskList();
    KLT_NetDisk *known = nullptr;
    // The look-up by share name ignores case, so connecting a known share again updates its entry
    // and moves it to the head instead of adding a second one.
    if (list->GetDiskNoCase(disk.GetShareName(), &known)) {
        known->SetLastConnectTime(disk.GetLastConnectTime());
        known->SetUseCustomLogin(disk.GetUseCustomLogin());
        known->SetUserName(disk.GetUserName());
        // Without a custom log-in the remembered password is emptied, so one from an earlier
        // connection does not linger.
        known->SetPassword(disk.GetUseCustomLogin() ? disk.GetPassword() : "");
        list->MoveDiskToHead(known->GetDiskId());
    } else {
        list->AddDisk(&disk, nullptr);
    }
    // Only after the list has taken what it needs, as both branches above read this disk object.
    disk.SetPassword("");
    m_configUser.SaveConfig();
}

void KLT_SizeGui::ManageNetworkDrives()
{
    KLT_NetDiskListDlg dialog(this, &m_config, &m_configUser, m_configUser.GetNetDiskList());
    dialog.FillDialog();
    // The result is ignored because the dialog is given the live list, not a clone; the save
    // follows however it was closed.
    dialog.exec();
    // A removed drive's password leaves the stored file at once.
    m_configUser.SaveConfig();
}

void KLT_SizeGui::ManagePlugins()
{
    KLT_ClsPluginsDlg dialog(this, &m_config, &m_configUser, &m_params);
    dialog.FillDialog();
    dialog.exec();
}

// Returns 1 only for an accepted, non-empty text, so callers cannot tell an emptied entry from a
// cancel.
int KLT_SizeGui::GetEntryText(QWidget *parent, const char *title, const char *label, const char *text, char *out,
                              KLT_U32 size)
{
    if (!out || !size)
        return 0;
    // Gives the caller an empty string, not stale bytes, when the dialog is cancelled.
    out[0] = 0;
    KLT_EntryDlg dialog(parent, title, 0);
    dialog.AddEntry(label, text, size);
    return dialog.exec() == QDialog::Accepted && dialog.GetData(0, out, size) && out[0] ? 1 : 0;
}
