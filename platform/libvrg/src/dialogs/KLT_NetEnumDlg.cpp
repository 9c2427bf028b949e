/*
 * Holds the dialogs for a network analysis: choosing between shares and servers, showing the
 * progress of the enumeration, and picking the shares to analyse. The two picking dialogs read the
 * manager's lists when FillDialog is called, not in their constructors. KLT_SharesDlg shows a flat
 * list and KLT_NetworkDlg groups the same kind of rows under their servers. Both build share rows
 * with AddShare, so GetSelectedShares can walk either layout and return copies of the ticked
 * shares.
 */
#include "KLT_NetEnumDlg.h"

#include "KLT_Images.h"
#include "KLT_NetEnumManager.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <new>
#include <string>

KLT_NetEnumModeDlg::KLT_NetEnumModeDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Network Analysis");
    setWindowIcon(KLT_LoadIcon("server_16px.png"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Analyze disk space of:", this));
    m_shares = new QRadioButton("Network shares", this);
    m_servers = new QRadioButton("Network servers and NAS storage devices", this);
    m_mounted = new QCheckBox("Mounted shares only", this);
    layout->addWidget(m_shares);
    layout->addWidget(m_servers);
    layout->addSpacing(6);
    layout->addWidget(m_mounted);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_shares->setChecked(true);
}

int KLT_NetEnumModeDlg::FillDialog(KLT_U32 mode, KLT_U32 option)
{
    (mode == 1 ? m_servers : m_shares)->setChecked(true);
    // Only this one flag is read from option, and GetData writes back either the flag or 0, so
    // other bits passed in here do not come out again.
    m_mounted->setChecked((option & KLT_NETENUM_MOUNTED_ONLY) != 0);
    return 1;
}

int KLT_NetEnumModeDlg::GetData(KLT_U32 *mode, KLT_U32 *option) const
{
    if (!mode || !option)
        return 0;
    *mode = m_servers->isChecked() ? 1 : 0;
    *option = m_mounted->isChecked() ? KLT_NETENUM_MOUNTED_ONLY : 0;
    return 1;
}

KLT_NetEnumDlg::KLT_NetEnumDlg(QWidget *parent, KLT_NetEnumManager *manager, int, int show_progress)
    : KLT_ProgressDlgEx(parent, manager, 1, show_progress)
{
    setWindowTitle("Network Analysis");
}

KLT_SharesDlg::KLT_SharesDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_NetEnumManager *manager,
                             const char *icon, const char *button, const char *title)
    : QDialog(parent), m_manager(manager)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    // The icon is passed to QIcon as a path, unlike the fixed names given to KLT_LoadIcon, and is
    // used for both the window and the accept button.
    if (icon)
        setWindowIcon(QIcon(QString::fromUtf8(icon)));
    resize(640, 400);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setHeaderLabels({"Share", "Remote Name", "File System"});
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setStretchLastSection(false);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QString::fromUtf8(button ? button : "OK"), QDialogButtonBox::AcceptRole);
    if (icon)
        ok->setIcon(QIcon(QString::fromUtf8(icon)));
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QTreeWidgetItem *KLT_SharesDlg::AddShare(QTreeWidgetItem *parent, KLT_NetEnumShare *share)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_view);
    item->setIcon(0, KLT_LoadIcon("network_drive_16px.png"));
    item->setText(0, QString::fromUtf8(share->GetSharePath()));
    item->setText(1, QString::fromUtf8(share->GetRemoteName()));
    item->setText(2, QString::fromUtf8(share->GetFileSystem()));
    // The row holds the address of the manager's share and not a copy, so the share must outlive
    // the row. GetSelectedShares casts the number back to the same type.
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(share)));
    // State 1 makes the row selectable, with the tick taken from the share. In any other state the
    // row is disabled, and GetSelectedShares relies on that flag to pass over it.
    if (share->GetState() == 1) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, share->GetSelected() ? Qt::Checked : Qt::Unchecked);
    } else {
        // Not mounted here: nothing to analyse.
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        item->setCheckState(0, Qt::Unchecked);
    }
    return item;
}

int KLT_SharesDlg::FillDialog()
{
    m_view->clear();
    // Every row is at the top level, so no space is kept for expand arrows.
    m_view->setRootIsDecorated(false);
    if (!m_manager)
        return 0;
    for (auto *it = m_manager->GetShareList()->GetHead(); it; it = it->next)
        if (it->GetValue())
            AddShare(nullptr, it->GetValue());
    m_view->resizeColumnToContents(1);
    m_view->resizeColumnToContents(2);
    return 1;
}

int KLT_SharesDlg::GetSelectedShares(KLT_List<KLT_NetEnumShare *> *shares) const
{
    if (!shares)
        return 0;
    int added = 0;
    // Declared as std::function because the lambda has to call itself for child rows.
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
        QVariant data = item->data(0, Qt::UserRole);
        // Server rows carry no share address and fail the first test, though their children are
        // still visited. The enabled test matters because ticking a server also ticks its
        // children, disabled ones included.
        if (data.isValid() && (item->flags() & Qt::ItemIsEnabled) && item->checkState(0) == Qt::Checked) {
            auto *share = reinterpret_cast<KLT_NetEnumShare *>(data.value<quintptr>());
            // The caller's list gets its own copies, so it does not share objects with the
            // manager. A copy that cannot be allocated is skipped, and one that the list refuses
            // is deleted here to avoid a leak.
            auto *copy = new (std::nothrow) KLT_NetEnumShare(*share);
            if (copy) {
                copy->SetSelected(1);
                if (shares->AddItemToTail(copy))
                    ++added;
                else
                    delete copy;
            }
        }
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        walk(m_view->topLevelItem(i));
    // Success means at least one share was added. With nothing ticked the result is 0, and entries
    // already in the list are left alone.
    return added ? 1 : 0;
}

KLT_NetworkDlg::KLT_NetworkDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user,
                               KLT_NetEnumManager *manager, const char *icon, const char *button, const char *title)
    : KLT_SharesDlg(parent, config, config_user, manager, icon, button, title)
{
}

int KLT_NetworkDlg::FillDialog()
{
    m_view->clear();
    m_view->setRootIsDecorated(true);
    if (!m_manager)
        return 0;
    for (auto *it = m_manager->GetServerList()->GetHead(); it; it = it->next) {
        KLT_NetEnumServer *server = it->GetValue();
        if (!server)
            continue;
        auto *top = new QTreeWidgetItem(m_view);
        top->setIcon(0, KLT_LoadIcon("server_16px.png"));
        top->setText(0, QString::fromUtf8(server->GetServerName()));
        // With automatic tristate, a server's box follows its children: ticked, empty or partial.
        // Clicking it sets them all.
        top->setFlags(top->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        // Scans the whole share list for each server and matches by exact server name. A share
        // whose name fits no listed server gets no row.
        for (auto *s = m_manager->GetShareList()->GetHead(); s; s = s->next)
            if (s->GetValue() && std::string(s->GetValue()->GetServerName()) == server->GetServerName())
                AddShare(top, s->GetValue());
        // A server without shares has no children to take its state from, so its own selection is
        // used. Setting the state with children present would overwrite their ticks.
        if (top->childCount() == 0)
            top->setCheckState(0, server->GetSelected() ? Qt::Checked : Qt::Unchecked);
        top->setExpanded(true);
    }
    m_view->resizeColumnToContents(1);
    m_view->resizeColumnToContents(2);
    return 1;
}
