/*
 * Shows the manager's servers as rows with check boxes and writes the user's choice back into the
 * same server objects. FillDialog builds the rows and stores a server pointer in each one; GetData
 * later follows these pointers. The servers must therefore stay alive from one call to the other,
 * and no selection changes before GetData runs.
 */
#include "KLT_NetServersDlg.h"

#include "KLT_Images.h"
#include "KLT_NetEnumManager.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_NetServersDlg::KLT_NetServersDlg(QWidget *parent, KLT_NetEnumManager *manager) : QDialog(parent), m_manager(manager)
{
    setWindowTitle("Select Servers or NAS Devices");
    setWindowIcon(KLT_LoadIcon("server_16px.png"));
    resize(480, 340);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    // A search for servers only counts no shares: the name alone.
    m_view->setHeaderLabels({"Server"});
    m_view->setRootIsDecorated(false);
    layout->addWidget(m_view);
    m_mounted = new QCheckBox("Mounted shares only", this);
    layout->addWidget(m_mounted);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Returns 0 only without a manager; an empty server list gives an empty view and 1.
int KLT_NetServersDlg::FillDialog()
{
    m_view->clear();
    if (!m_manager)
        return 0;
    for (auto *it = m_manager->GetServerList()->GetHead(); it; it = it->next) {
        KLT_NetEnumServer *server = it->GetValue();
        if (!server)
            continue;
        auto *row = new QTreeWidgetItem(m_view);
        row->setIcon(0, KLT_LoadIcon("server_16px.png"));
        row->setText(0, QString::fromUtf8(server->GetServerName()));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, server->GetSelected() ? Qt::Checked : Qt::Unchecked);
        // The row keeps the bare address as an integer and does not own the server, so removing
        // the row leaves the server alone.
        row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(server)));
    }
    return 1;
}

int KLT_NetServersDlg::GetData(KLT_U32 *mode) const
{
    if (!mode)
        return 0;
    *mode = m_mounted->isChecked() ? KLT_NETENUM_MOUNTED_ONLY : 0;
    // Each row is written back, not just the checked ones: a server that was selected before and
    // is now unchecked gets 0.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_view->topLevelItem(i);
        auto *server = reinterpret_cast<KLT_NetEnumServer *>(row->data(0, Qt::UserRole).value<quintptr>());
        if (server)
            server->SetSelected(row->checkState(0) == Qt::Checked ? 1 : 0);
    }
    return 1;
}
