// The network dialogs of the Directories pane over the network enumeration manager.
#include "KLT_SideBarDialogs.h"

#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_NetEnumSharesDlg.h"
#include "KLT_NetServersDlg.h"

#include <set>
#include <string>

namespace {

constexpr const char *kAddIcon = ":/images/add_blue_16px.png";

// Paths of the shares the dialog has checked (an accepted dialog may have none).
std::set<std::string> CheckedPaths(const KLT_SharesDlg &dialog)
{
    // GetSelectedShares fills this list with shares that are freed below, so their paths are
    // copied into strings first.
    KLT_List<KLT_NetEnumShare *> picked;
    std::set<std::string> paths;
    if (dialog.GetSelectedShares(&picked))
        for (auto *item = picked.GetHead(); item; item = item->next)
            paths.insert(item->GetValue()->GetSharePath());
    KLT_NetEnumManager::FreeShareList(&picked);
    return paths;
}

} // namespace

// Gives 1 when accepted, 0 when cancelled and -1 when the enumeration could not start, in which
// case the dialog is not shown.
int KLT_RunNetEnumDlg(QWidget *parent, KLT_NetEnumManager *manager, int multi)
{
    KLT_NetEnumDlg dialog(parent, manager, multi, 1);
    if (!dialog.StartProcess())
        return -1;
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

int KLT_RunSharesBrowseDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_NetEnumManager *manager,
                           KLT_List<KLT_U32> *shares)
{
    KLT_SharesDlg dialog(parent, config, config_user, manager, kAddIcon, "Add ", "Add Network Shares");
    dialog.FillDialog();
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    // The set has removed duplicate paths and sorted them, so they are appended in byte order.
    // Items already in the caller's list stay, and accepting with nothing checked still returns 1.
    for (const std::string &path : CheckedPaths(dialog))
        shares->AddItemToTail(0, path.c_str());
    return 1;
}

int KLT_RunNetSharesDlg(QWidget *parent, KLT_NetEnumManager *manager, KLT_List<KLT_NetEnumShare *> *shares)
{
    KLT_SharesDlg dialog(parent, nullptr, nullptr, manager, kAddIcon, "Add ", "Add Network Shares");
    dialog.FillDialog();
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    // The flag of each share in the caller's list is rewritten by exact path: a checked path gives
    // 1, another gives 0 even if it was selected before. A cancelled dialog leaves the flags
    // alone.
    const std::set<std::string> checked = CheckedPaths(dialog);
    for (auto *item = shares->GetHead(); item; item = item->next)
        item->GetValue()->SetSelected(checked.count(item->GetValue()->GetSharePath()) ? 1 : 0);
    return 1;
}

int KLT_RunNetEnumSharesDlg(QWidget *parent, const char *title, KLT_U32 *mode, char *text, KLT_U32 size)
{
    KLT_NetEnumSharesDlg dialog(parent, title);
    dialog.FillDialog();
    // GetData runs just for an accepted dialog, and its failure is reported as 0, the same as a
    // cancel.
    return dialog.exec() == QDialog::Accepted && dialog.GetData(mode, text, size) ? 1 : 0;
}

int KLT_RunNetServersDlg(QWidget *parent, KLT_NetEnumManager *manager, KLT_U32 *mode)
{
    KLT_NetServersDlg dialog(parent, manager);
    dialog.FillDialog();
    return dialog.exec() == QDialog::Accepted && dialog.GetData(mode) ? 1 : 0;
}
