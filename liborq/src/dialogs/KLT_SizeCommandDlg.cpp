/*
 * Edits the options of a disk analysis command on a set of pages, with a list of tabs on the left
 * choosing the page shown. All pages work on m_work, a private copy, so the caller's command stays
 * as it was until UpdateCommand copies the result back. The expected order is FillDialog, then the
 * dialog itself, where Accept validates each page, then UpdateCommand.
 */
#include "KLT_SizeCommandDlg.h"

#include "KLT_Images.h"
#include "KLT_OrqCommon.h"
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeCommandTab.h"
#include "KLT_SizeConfigUser.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_SizeCommandDlg::KLT_SizeCommandDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                       KLT_ConfigObj *params, KLT_SizeCommand *command)
    : QDialog(parent), m_configUser(config_user), m_params(params), m_work(command ? command->Clone() : nullptr)
{
    setModal(true);
    setWindowTitle("Disk Space Analysis Options");
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    // A null command or a failed copy is logged and replaced by a fresh command, so m_work is
    // never null in the code below.
    if (!m_work) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeCommandDlg: cannot copy the analysis command");
        m_work.reset(new KLT_SizeCommand(config_user));
    }
    auto *layout = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    m_tabs = new QTreeWidget(this);
    m_tabs->setFixedWidth(120);
    m_tabs->setStyleSheet("QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, "
                          "y1: 0, x2: 0, y2: 1, stop: 0.0 #b0c8d8, stop: 0.05 #dae8f4, stop: 0.92 #dae8f4, stop: 1.0 "
                          "#b0c8d8); }");
    m_tabs->setRootIsDecorated(false);
    m_tabs->setUniformRowHeights(true);
    m_tabs->setSortingEnabled(false);
    m_tabs->setItemsExpandable(false);
    m_tabs->setAllColumnsShowFocus(true);
    m_tabs->setIconSize(QSize(32, 32));
    m_tabs->setColumnCount(2);
    m_tabs->setHeaderLabels({"", "Tab Name"});
    m_tabs->header()->resizeSection(0, 36);
    m_tabs->header()->resizeSection(1, 60);
    m_tabs->header()->setSectionsMovable(false);
    m_tabs->header()->hide();
    connect(m_tabs, &QTreeWidget::itemClicked, this, &KLT_SizeCommandDlg::TabSelected);
    connect(m_tabs, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeCommandDlg::TabSelected);
    body->addWidget(m_tabs);
    body->addSpacing(10);
    m_stack = new QStackedWidget(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_stack, 1);
    layout->addLayout(body, 1);

    // The order of these calls is the order of the rows, and also that in which pages are filled,
    // validated and read back.
    AddTab(new KLT_SizeCommandTabG(m_stack, config, config_user), ":/images/options_32px.png", "General");
    AddTab(new KLT_SizeCommandTabO(m_stack, config, config_user), ":/images/advanced_options_32px.png", "Advanced");
    // This page takes the search rules of m_work, so m_work has to be in place before the tabs are
    // made.
    AddTab(new KLT_SizeCommandTabR(m_stack, config, config_user, params, m_work->GetSearchRules()),
           ":/images/select_32px.png", "Rules");
    AddTab(new KLT_SizeCommandTabE(m_stack, config), ":/images/exclude_32px.png", "Exclude");
    AddTab(new KLT_SizeCommandTabA(m_stack, config, config_user, params), ":/images/action_32px.png", "Actions");

    layout->addWidget(KLT_OrqLine(this, 10));
    auto *row = new QHBoxLayout;
    m_showUsers = new QCheckBox("Show Files User Names", this);
    m_showUsers->setFixedHeight(24);
    row->addWidget(m_showUsers);
    row->addStretch(1);
    m_ok = KLT_OrqButton(this, "Ok", nullptr, 60);
    m_cancel = KLT_OrqButton(this, "Cancel", nullptr, 60);
    row->addWidget(m_ok);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    connect(m_ok, &QToolButton::clicked, this, &KLT_SizeCommandDlg::Accept);
    connect(m_cancel, &QToolButton::clicked, this, &QDialog::reject);
    setFixedSize(560, 260);
    m_tabs->setFocus();
}

// The pages are children of the stack and are deleted by the base class after this body, so the
// list is emptied while they still exist. By then m_work is already destroyed, and a page's
// destructor must not use it.
KLT_SizeCommandDlg::~KLT_SizeCommandDlg()
{
    m_pages.Clear();
}

// The name is both the visible label and the key under which the page is found, so names must be
// unique and a label cannot be changed alone.
int KLT_SizeCommandDlg::AddTab(KLT_SizeCommandTab *page, const char *icon, const char *name)
{
    m_stack->addWidget(page);
    m_pages.AddItemToTail(page, name);
    auto *item = new QTreeWidgetItem;
    item->setIcon(0, KLT_LoadIcon(icon));
    item->setText(1, QString::fromUtf8(name));
    m_tabs->addTopLevelItem(item);
    // The first row is selected to match the stack, which shows its first widget by itself. The
    // item must already be in the tree, as selecting has no effect before that.
    if (m_tabs->topLevelItemCount() == 1) {
        item->setSelected(true);
        m_tabs->setCurrentItem(item);
    }
    return 1;
}

// Gives null for an unknown name, which TabSelected tests for.
KLT_SizeCommandTab *KLT_SizeCommandDlg::GetTab(const char *name) const
{
    auto *it = m_pages.GetListItem(name);
    return it ? it->GetValue() : nullptr;
}

int KLT_SizeCommandDlg::FillDialog(KLT_SizeCommand *command)
{
    // With null, or with m_work itself, the pages are filled from the working copy as it stands.
    // If the copy fails, 0 is returned before a page is touched.
    if (command && command != m_work.get() && !m_work->SetContent(command))
        return 0;
    for (auto *it = m_pages.GetHead(); it; it = it->next)
        it->GetValue()->FillTab(m_work.get());
    m_showUsers->setChecked(m_work->GetShowUsers() != 0);
    return 1;
}

// Collects the pages into m_work first and writes to the caller's command only in the last step,
// so a failure while copying the inputs leaves that command unchanged.
int KLT_SizeCommandDlg::UpdateCommand(KLT_SizeCommand *command)
{
    if (!command)
        return 0;
    for (auto *it = m_pages.GetHead(); it; it = it->next)
        it->GetValue()->UpdateCommand(m_work.get());
    m_work->SetShowUsers(m_showUsers->isChecked() ? 1 : 0);
    // The options never change the inputs: keep the command's own.
    if (!KLT_SizeCommand::CopyInputs(command->GetInputs(), m_work->GetInputs()))
        return 0;
    return command->SetContent(m_work.get());
}

// Stops at the first page that fails and brings it to the front: if Rules fails, Exclude and
// Actions are not checked until the next try. The dialog closes with 1 only when all pages pass.
void KLT_SizeCommandDlg::Accept()
{
    for (auto *it = m_pages.GetHead(); it; it = it->next)
        if (!it->GetValue()->Validate()) {
            m_stack->setCurrentWidget(it->GetValue());
            return;
        }
    done(1);
}

void KLT_SizeCommandDlg::TabSelected(QTreeWidgetItem *, int)
{
    // Uses the current row instead of the clicked one passed in, and does nothing if a click has
    // just deselected it.
    QTreeWidgetItem *current = m_tabs->currentItem();
    if (!current || !current->isSelected())
        return;
    QByteArray name = current->text(1).toUtf8();
    if (KLT_SizeCommandTab *page = GetTab(name.constData()))
        m_stack->setCurrentWidget(page);
}
