/*
 * Holds two dialogs for network drives: one collects the share and login for a connection, the
 * other lists remembered drives and removes them. The connect dialog compares the typed share with
 * the remembered list on each change, to fill in the login and to show that a password is stored.
 * GetData later uses the same lookup to reuse that password. The list dialog works directly on the
 * caller's list, so a removal takes effect at once and Close does not undo it.
 */
#include "KLT_NetDiskDlg.h"

#include "KLT_Images.h"
#include "KLT_NetDisk.h"
#include "KLT_SizeConfigUser.h"

#include <QCheckBox>
#include <QCompleter>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

KLT_ConnectNetworkDriveDlg::KLT_ConnectNetworkDriveDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *config_user)
    : QDialog(parent)
{
    // The remembered drives are available only if the configuration is a KLT_SizeConfigUser; the
    // cast gives null for any other type.
    if (auto *user = dynamic_cast<KLT_SizeConfigUser *>(config_user))
        m_known = user->GetNetDiskList();
    setWindowTitle("Connect Network Drive");
    setWindowIcon(KLT_LoadIcon("network_drive_16px.png"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_share = new QLineEdit(this);
    m_share->setMaxLength(259);
    m_share->setPlaceholderText("smb://server/share");
    form->addRow("Network Share:", m_share);
    m_login = new QCheckBox("Connect using different credentials", this);
    form->addRow("", m_login);
    m_user = new QLineEdit(this);
    m_user->setMaxLength(259);
    form->addRow("User Name:", m_user);
    m_password = new QLineEdit(this);
    m_password->setMaxLength(259);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow("Password:", m_password);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("Connect");
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_ConnectNetworkDriveDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    auto sync = [this] {
        m_user->setEnabled(m_login->isChecked());
        m_password->setEnabled(m_login->isChecked());
    };
    connect(m_login, &QCheckBox::toggled, this, sync);
    // The toggled signal has not fired yet, so this first call sets the enabled state of both
    // login fields.
    sync();
    if (m_known && m_known->Count()) {
        QStringList names;
        for (auto *it = m_known->GetHead(); it; it = it->next)
            names << QString::fromUtf8(it->GetValue()->GetShareName());
        auto *completer = new QCompleter(names, this);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        m_share->setCompleter(completer);
    }
    connect(m_share, &QLineEdit::textChanged, this, &KLT_ConnectNetworkDriveDlg::ShareChanged);
}

const KLT_NetDisk *KLT_ConnectNetworkDriveDlg::FindKnown() const
{
    KLT_NetDisk *disk = nullptr;
    QByteArray share = m_share->text().trimmed().toUtf8();
    // Yields null when there is no list, the share is blank or the lookup finds nothing, so
    // callers need a single test.
    return m_known && !share.isEmpty() && m_known->GetDiskNoCase(share.constData(), &disk) ? disk : nullptr;
}

void KLT_ConnectNetworkDriveDlg::ShareChanged()
{
    const KLT_NetDisk *known = FindKnown();
    // An unknown share leaves the login fields as typed. A known one replaces them, and the
    // password is cleared so that text entered for another share is not carried over.
    if (known) {
        m_login->setChecked(known->GetUseCustomLogin() != 0);
        m_user->setText(QString::fromUtf8(known->GetUserName()));
        m_password->clear();
    }
    // Shows that a password is stored without putting it in the field. GetData takes an empty
    // field as a request to reuse it.
    bool remembered = known && known->GetUseCustomLogin() && known->GetPassword()[0];
    m_password->setPlaceholderText(remembered ? "(remembered)" : QString());
}

int KLT_ConnectNetworkDriveDlg::FillDialog(const KLT_NetDisk *disk)
{
    if (!disk)
        return 0;
    // The share must be set first: its change signal runs ShareChanged, which may load a
    // remembered login, and the lines below then put this disk's own values in place.
    m_share->setText(QString::fromUtf8(disk->GetShareName()));
    m_login->setChecked(disk->GetUseCustomLogin() != 0);
    m_user->setText(QString::fromUtf8(disk->GetUserName()));
    return 1;
}

void KLT_ConnectNetworkDriveDlg::accept()
{
    // Keeps the dialog open and moves the focus to the share field, since GetData needs a share
    // name.
    if (m_share->text().trimmed().isEmpty()) {
        m_share->setFocus();
        return;
    }
    QDialog::accept();
}

int KLT_ConnectNetworkDriveDlg::GetData(KLT_NetDisk *disk) const
{
    QByteArray share = m_share->text().trimmed().toUtf8();
    if (!disk || share.isEmpty())
        return 0;
    disk->SetShareName(share.constData());
    disk->SetUseCustomLogin(m_login->isChecked() ? 1 : 0);
    // The name must be stored before the password is chosen, because the comparison below reads it
    // back from disk.
    disk->SetUserName(m_login->isChecked() ? m_user->text().toUtf8().constData() : "");
    QByteArray password = m_login->isChecked() ? m_password->text().toUtf8() : QByteArray();
    const KLT_NetDisk *known = FindKnown();
    // The stored password is reused only if the field is empty and the user name is unchanged,
    // letter case included. If the share is remembered for "backup", an empty field keeps its
    // password for "backup", but changing the user to "admin" stores an empty one.
    if (m_login->isChecked() && password.isEmpty() && known && known->GetUseCustomLogin() &&
        std::strcmp(known->GetUserName(), disk->GetUserName()) == 0)
        disk->SetPassword(known->GetPassword());
    else
        disk->SetPassword(password.constData());
    // Overwrites the local buffer, which must wait until SetPassword has been given its contents.
    password.fill('\0');
    return 1;
}

KLT_NetDiskListDlg::KLT_NetDiskListDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_NetDiskList *list)
    : QDialog(parent), m_list(list)
{
    setWindowTitle("Manage Network Drives");
    setWindowIcon(KLT_LoadIcon("network_drive_16px.png"));
    resize(560, 300);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setHeaderLabels({"Network Share", "User Name", "Last Connected"});
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setStretchLastSection(false);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_remove = buttons->addButton("Remove", QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_remove, &QPushButton::clicked, this, &KLT_NetDiskListDlg::RemoveDisk);
    // Remove follows the current row; FillDialog disables it again after each rebuild.
    connect(m_view, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(m_view->currentItem() != nullptr); });
    layout->addWidget(buttons);
}

int KLT_NetDiskListDlg::FillDialog()
{
    m_view->clear();
    if (!m_list)
        return 0;
    for (auto *it = m_list->GetHead(); it; it = it->next) {
        KLT_NetDisk *disk = it->GetValue();
        auto *item = new QTreeWidgetItem(m_view);
        item->setIcon(0, KLT_LoadIcon("network_drive_16px.png"));
        item->setText(0, QString::fromUtf8(disk->GetShareName()));
        item->setText(1, QString::fromUtf8(disk->GetUserName()));
        // A time of 0 leaves the column blank. As an example, 132539328000000000 ticks are
        // 13253932800 seconds, less 11644473600 gives 1609459200, the start of 2021 in UTC.
        if (KLT_U64 ticks = disk->GetLastConnectTime()) {
            // 100-ns ticks since 1601 to seconds since 1970.
            qint64 secs = static_cast<qint64>(ticks / 10000000ull) - 11644473600ll;
            item->setText(2, QLocale().toString(QDateTime::fromSecsSinceEpoch(secs), QLocale::ShortFormat));
        }
        // The row keeps the list item's id and not a pointer, so RemoveDisk can look it up and do
        // nothing if it is gone.
        item->setData(0, Qt::UserRole, QVariant::fromValue<uint>(it->GetId()));
    }
    m_view->resizeColumnToContents(1);
    m_view->resizeColumnToContents(2);
    m_remove->setEnabled(false);
    return 1;
}

void KLT_NetDiskListDlg::RemoveDisk()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !m_list)
        return;
    auto *it = m_list->GetListItem(item->data(0, Qt::UserRole).toUInt());
    if (it) {
        // The disk is reached through the list item, so it has to be deleted before the item.
        delete it->GetValue();
        m_list->DeleteListItem(it);
    }
    // Rebuilds all rows from the list, which also disables Remove until a row is chosen again.
    FillDialog();
}
