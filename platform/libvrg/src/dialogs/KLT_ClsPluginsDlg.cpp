/*
 * Lists the classification modules in a tree, with the groups and classes of each one that is
 * ready beneath its row. The constructor makes only the empty view; FillDialog asks for the module
 * list, loads each ready module briefly and copies its names into the tree through AddModuleTree
 * and AddGroup. Modules with any other status show it in dark red and are not loaded.
 */
#include "KLT_ClsPluginsDlg.h"

#include "KLT_ClsManager.h"
#include "KLT_ClsModule.h"
#include "KLT_Images.h"
#include "VRM_ClsModuleFiles.h"
#include "VRM_ConfigUser.h"

#include <QBrush>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

// The module's picture when the program has one of that name, else the plug-in picture.
QIcon KLT_ClsModuleIcon(const char *name)
{
    QByteArray path = QString(":/images/%1").arg(QString::fromUtf8(name ? name : "")).toUtf8();
    // An empty name would leave just the folder ":/images/" as the path, so it is sorted out
    // before the file is looked for.
    return KLT_LoadIcon(name && *name && QFile::exists(KLT_ImagePath(path.constData())) ? path.constData()
                                                                                          : "plugin_16px.png");
}

// Opens the item and everything below it. The item must be in a view with its children added, as
// expanding has no effect on an item outside a view.
static void ExpandAll(QTreeWidgetItem *item)
{
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i)
        ExpandAll(item->child(i));
}

KLT_ClsPluginsDlg::KLT_ClsPluginsDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *config_user, KLT_ConfigObj *)
    : QDialog(parent), m_configUser(config_user)
{
    setWindowTitle("Manage Plugins");
    setWindowIcon(KLT_LoadIcon("plugin_16px.png"));
    resize(720, 440);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setHeaderLabels({"Plugin", "Version", "Author", "Status"});
    // Names, versions and authors whole; the status takes the rest (a long fault is elided,
    // its tool tip holds it whole).
    for (int c = 0; c < 3; ++c)
        m_view->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    m_view->header()->setStretchLastSection(true);
    m_view->setTextElideMode(Qt::ElideRight);
    layout->addWidget(m_view);
    m_dirs = new QLabel(this);
    m_dirs->setWordWrap(true);
    m_dirs->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_dirs);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Adds the group's row, then its subgroups by recursion, then its classes.
void KLT_ClsPluginsDlg::AddGroup(QTreeWidgetItem *parent, KLT_ClsClassGroup *group)
{
    auto *row = new QTreeWidgetItem(parent);
    row->setIcon(0, KLT_LoadIcon("profiles_16px.png"));
    row->setText(0, QString::fromUtf8(group->GetGroupName()));
    // A group whose only class bears its name shows as the group alone.
    auto *only = group->GetClassList()->GetHead();
    // The counts are tested first because the list head is null for a group without classes. A
    // group "Pictures" with the single class "Pictures" gets one row; with the single class
    // "Icons" it gets a row and a child.
    if (group->GetGroupCount() == 0 && group->GetClassCount() == 1 && only->GetValue()->GetClassName() &&
        std::strcmp(only->GetValue()->GetClassName(), group->GetGroupName()) == 0)
        return;
    for (auto *g = group->GetGroupList()->GetHead(); g; g = g->next)
        AddGroup(row, g->GetValue());
    for (auto *c = group->GetClassList()->GetHead(); c; c = c->next) {
        auto *cls = new QTreeWidgetItem(row);
        cls->setIcon(0, KLT_LoadIcon("filter_all_16px.png"));
        cls->setText(0, QString::fromUtf8(c->GetValue()->GetClassName()));
    }
}

// Adds the module's groups first, then the classes it holds outside any group.
void KLT_ClsPluginsDlg::AddModuleTree(QTreeWidgetItem *top, KLT_ClsModule *module)
{
    for (auto *g = module->GetGroupList()->GetHead(); g; g = g->next)
        AddGroup(top, g->GetValue());
    for (auto *c = module->GetClassList()->GetHead(); c; c = c->next) {
        auto *cls = new QTreeWidgetItem(top);
        cls->setIcon(0, KLT_LoadIcon("filter_all_16px.png"));
        cls->setText(0, QString::fromUtf8(c->GetValue()->GetClassName()));
    }
}

// Fills the view afresh on each call. Returns 0 when the module list cannot be built; the view is
// then empty, but the folders are already named below it.
int KLT_ClsPluginsDlg::FillDialog()
{
    m_view->clear();
    m_dirs->setText(QString("Module files are read from %1 and %2.")
                        .arg(QString::fromUtf8(VRM_GetClsModuleUserDir().c_str()),
                             QString::fromUtf8(VRM_GetClsModuleSystemDir().c_str())));
    KLT_ClsModuleList list;
    if (!VRM_BuildClsModuleList(&list, 1))
        return 0;
    for (auto *it = list.GetHead(); it; it = it->next) {
        KLT_ClsModuleInfo *info = it->GetValue();
        auto *top = new QTreeWidgetItem(m_view);
        top->setIcon(0, KLT_ClsModuleIcon(info->GetIconName()));
        top->setText(0, QString::fromUtf8(info->GetModuleName()));
        top->setText(1, QString::fromUtf8(info->GetModuleVersion()));
        top->setText(2, QString::fromUtf8(info->GetModuleAuthor()));
        top->setText(3, QString::fromUtf8(info->GetModuleStatus()));
        // An entry without a file name gets no tool tip here.
        if (info->GetFileName()[0])
            top->setToolTip(0, QString::fromUtf8(info->GetFileName()));
        top->setToolTip(3, top->text(3));
        // Readiness is told by the status text itself, which must match the constant exactly; any
        // other text counts as a fault to show.
        bool ready = std::strcmp(info->GetModuleStatus(), KLT_CLS_MODULE_READY) == 0;
        if (!ready) {
            top->setForeground(3, QBrush(Qt::darkRed));
            continue;
        }
        // The module lives for this one pass of the loop. The rows hold copies of its names, so
        // nothing in the tree refers to it afterwards. If loading fails, the row stays without
        // children.
        KLT_ClsModule module(m_configUser);
        if (VRM_LoadClsModule(info->GetModuleName(), &module, "KLT_ClsPluginsDlg"))
            AddModuleTree(top, &module);
        // The built-in plug-in's long list stays folded when module files follow it.
        if (!info->IsProtected())
            ExpandAll(top);
        else
            top->setExpanded(list.Count() == 1);
    }
    return 1;
}
