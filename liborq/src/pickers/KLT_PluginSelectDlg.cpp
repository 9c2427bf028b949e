/*
 * Lets the user choose a file classification plugin and remembers the choice for the next time.
 * The constructor collects the modules into m_plugins, and FillDialog turns them into rows and
 * preselects one. The Classify button and a double click both go through Accept, which checks the
 * row against m_plugins before closing the dialog. A context menu on the list leads to a web page
 * about the plugins.
 */
#include "KLT_PluginSelectDlg.h"

#include "KLT_ClsPluginsDlg.h"
#include "KLT_FileTypes.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_Report.h"
#include "KLT_StatusWidgets.h"
#include "KLT_Text.h"
#include "VRM_ClsModuleFiles.h"
#include "VRM_Config.h"
#include "VRM_ConfigUser.h"
#include "VRM_Product.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

// The menu's action is a method of the dialog, so the view passes the event on instead of building
// a menu itself.
void KLT_PluginsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_dialog->ContextMenuEvent(event);
}

KLT_PluginSelectDlg::KLT_PluginSelectDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user,
                                         KLT_ConfigObj *params)
    : QDialog(parent), m_config(config), m_configUser(config_user), m_params(params)
{
    m_layout = new QVBoxLayout(this);
    setModal(true);
    setWindowTitle("Select File Classification Plugin");
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    m_status = new KLT_StatusLabel(this);
    m_status->setFixedHeight(48);
    m_status->SetStatusString(3, "Select File Classification Plugin");
    m_layout->addWidget(m_status);
    CreatePluginList();
    CreateControlButtons();
    setFixedSize(500, 292);
    // Collected once here: FillDialog shows this list and Accept looks names up in it, without
    // building it again.
    BuildPluginList(&m_plugins);
}

int KLT_PluginSelectDlg::BuildPluginList(KLT_ClsModuleList *list)
{
    return VRM_BuildClsModuleList(list, 0);
}

// Appends the view to m_layout, so it has to run after the status label is added and before
// CreateControlButtons; another order would move the parts on screen.
int KLT_PluginSelectDlg::CreatePluginList()
{
    m_view = new KLT_PluginsView(this, this);
    m_view->setStyleSheet(kKLT_OrqTreeViewStyle);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->header()->setSectionsMovable(false);
    m_view->setColumnCount(3);
    m_view->setHeaderLabels({"", "Plugin Name", "Author"});
    m_view->header()->resizeSection(0, 22);
    m_view->header()->resizeSection(1, 300);
    m_view->header()->resizeSection(2, 100);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_PluginSelectDlg::ItemClicked);
    m_layout->addWidget(m_view, 1);
    return 1;
}

int KLT_PluginSelectDlg::CreateControlButtons()
{
    m_layout->addWidget(KLT_OrqLine(this, 10), 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_classify = KLT_OrqButton(this, "Classify", ":/images/plugin_16px.png", 74);
    m_cancel = KLT_OrqButton(this, "Cancel", nullptr, 60);
    row->addWidget(m_classify);
    row->addWidget(m_cancel);
    row->addStretch(1);
    m_layout->addLayout(row);
    connect(m_classify, &QToolButton::clicked, this, &KLT_PluginSelectDlg::Accept);
    connect(m_cancel, &QToolButton::clicked, this, &QDialog::reject);
    m_cancel->setFocus();
    KLT_OrqDefaultButton(this, m_classify);
    return 1;
}

int KLT_PluginSelectDlg::FillDialog()
{
    if (!UpdatePluginList())
        return 0;
    SelectLastPlugin();
    return 1;
}

// Picks the row to start from. A lone row is the default, and a row named like the last used
// plugin replaces it. With three rows and a remembered name that is not listed, nothing is chosen
// and the user has to select. The loop does not stop at a match, so the last of several equal
// names wins.
void KLT_PluginSelectDlg::SelectLastPlugin()
{
    const QString last = QString::fromUtf8(m_configUser ? m_configUser->GetLastClsPlugin() : "");
    QTreeWidgetItem *chosen = m_view->topLevelItemCount() == 1 ? m_view->topLevelItem(0) : nullptr;
    for (int i = 0; !last.isEmpty() && i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->text(1) == last)
            chosen = m_view->topLevelItem(i);
    if (!chosen)
        return;
    m_view->setCurrentItem(chosen);
    chosen->setSelected(true);
    m_view->scrollToItem(chosen);
}

int KLT_PluginSelectDlg::UpdatePluginList()
{
    m_view->clear();
    for (auto *it = m_plugins.GetHead(); it; it = it->next) {
        KLT_ClsModuleInfo *info = it->GetValue();
        auto *item = new QTreeWidgetItem(m_view);
        item->setIcon(0, KLT_ClsModuleIcon(info->GetIconName()));
        item->setText(1, QString::fromUtf8(info->GetModuleName()));
        item->setText(2, QString::fromUtf8(info->GetModuleAuthor()));
    }
    return 1;
}

// Reads the selected row at the time of the call rather than a stored choice, so the selection
// must still stand when the caller asks. Returns 0 without writing if no row is selected or there
// is no buffer.
int KLT_PluginSelectDlg::GetData(char *name, KLT_U32 size) const
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected() || !name || !size)
        return 0;
    KLT_StrCopy(name, item->text(1).toUtf8().constData(), size);
    return 1;
}

void KLT_PluginSelectDlg::ItemClicked(QTreeWidgetItem *, int)
{
    Accept();
}

void KLT_PluginSelectDlg::Accept()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select a file classification plugin");
        return;
    }
    char name[260];
    KLT_StrCopy(name, item->text(1).toUtf8().constData(), sizeof name);
    KLT_ClsModuleInfo *info = nullptr;
    // A row whose name does not lead to a module is logged, and the dialog stays open.
    if (!m_plugins.GetModule(name, &info)) {
        KLT_REPORT(KLT_LOG_ERROR, "Invalid module name - %s", name);
        return;
    }
    // Stored after the lookup has succeeded, so a name that failed it does not become the next
    // preselection.
    if (m_configUser)
        m_configUser->SetLastClsPlugin(name);
    accept();
}

int KLT_PluginSelectDlg::ContextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/web_16px.png"), "View Plugin Info ...", this, &KLT_PluginSelectDlg::ShowInfo);
    menu.exec(event->globalPos());
    return 1;
}

// Joins the product page and the product family: base B and family F give B/F_plugins.html. Both
// go into one arg call, so a percent sign and digit inside the first text is not taken as a place
// for the second. Without a configuration the result is empty, which ShowInfo logs and does not
// open.
QString KLT_PluginSelectDlg::GetInfoAddress() const
{
    if (!m_config)
        return QString();
    return QString("%1/%2_plugins.html")
        .arg(QString::fromUtf8(m_config->GetProductPageUrl()),
             QString::fromUtf8(VRM_GetProductFFamily(m_config->GetProductType())));
}

void KLT_PluginSelectDlg::ShowInfo()
{
    QUrl url(GetInfoAddress());
    // Only a web page is opened, whatever the configuration holds.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PluginSelectDlg::ShowInfo: not a web address - %s", url.toString().toUtf8().constData());
        return;
    }
    QDesktopServices::openUrl(url);
}
