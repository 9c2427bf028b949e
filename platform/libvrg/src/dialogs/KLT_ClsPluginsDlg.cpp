#include "KLT_ClsPluginsDlg.h"

#include "KLT_ClsModule.h"
#include "KLT_Images.h"
#include "VRM_ConfigUser.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ClsPluginsDlg::KLT_ClsPluginsDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *config_user, KLT_ConfigObj *)
    : QDialog(parent), m_configUser(config_user)
{
    setWindowTitle("Manage Plugins");
    setWindowIcon(KLT_LoadIcon("plugin_16px.png"));
    resize(640, 400);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setHeaderLabels({"Plugin", "Version", "Author", "Status"});
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setStretchLastSection(false);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_ClsPluginsDlg::FillDialog()
{
    m_view->clear();
    KLT_ClsModule module(m_configUser);
    if (!VRM_InitDefaultClsModule(&module))
        return 0;
    auto *top = new QTreeWidgetItem(m_view);
    top->setIcon(0, KLT_LoadIcon("plugin_16px.png"));
    top->setText(0, QString::fromUtf8(module.GetModuleName()));
    top->setText(1, QString::fromUtf8(module.GetModuleVersion()));
    top->setText(2, QString::fromUtf8(module.GetModuleAuthor()));
    top->setText(3, QString::fromUtf8(module.GetModuleStatus()));
    for (auto *it = module.GetGroupList()->GetHead(); it; it = it->next) {
        auto *child = new QTreeWidgetItem(top);
        child->setIcon(0, KLT_LoadIcon("profiles_16px.png"));
        child->setText(0, QString::fromUtf8(it->GetValue()->GetGroupName()));
    }
    top->setExpanded(true);
    for (int c = 1; c < 4; ++c)
        m_view->resizeColumnToContents(c);
    return 1;
}
