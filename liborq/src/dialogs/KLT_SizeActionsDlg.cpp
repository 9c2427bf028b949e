/*
 * Lists the actions a disk analysis has triggered and lets the user choose which to run.
 * UpdateActionsView makes one row per result in the report and ties the row to it by pointer;
 * clicks, double clicks and menus all go through SetRow, which marks the result itself. The count
 * m_chosen follows those marks and drives the status text and the Execute button. Execute only
 * closes the dialog with 1, and the choice is then found in the results' process status.
 */
#include "KLT_SizeActionsDlg.h"

#include "KLT_Images.h"
#include "KLT_OrqCommon.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeReport.h"
#include "KLT_StatusWidgets.h"
#include "KLT_Text.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The row holds a borrowed pointer, stored as an integer in its user data. The result must live as
// long as the row, so after a change to the report's list the view has to be rebuilt before a row
// is used. The item must not be null.
KLT_SizeActionResult *ResultOf(QTreeWidgetItem *item)
{
    return reinterpret_cast<KLT_SizeActionResult *>(item->data(0, Qt::UserRole).value<quintptr>());
}

// "<directory>: GT 10 MBYTES: REPORT-PDF /dest" of one triggered action.
void Describe(const KLT_SizeActionResult *r, char *buffer, size_t size)
{
    // The text is cut to the buffer and still terminated, so callers pick the size by whether they
    // need all of it.
    std::snprintf(buffer, size, "%s: %s %" PRIu32 " %s: %s %s", r->GetDirName(), KLT_SizeAction::GetCondTypeName(r->GetCondType()),
                  r->GetCondValue(), KLT_SizeAction::GetUnitsName(r->GetCondUnits()),
                  KLT_SizeAction::GetActionTypeName(r->GetActionType()), r->GetActionValue());
}

// One argument as it will be passed: every blank shown (runs of them are seen), control
// characters as "?".
QString ShowArgument(const std::string &arg)
{
    // Works on decoded characters, not bytes, so a multi-byte letter stays whole. The marks are
    // for display only; the argument itself is not changed.
    QString shown;
    for (QChar c : QString::fromUtf8(arg.data(), static_cast<int>(arg.size()))) {
        if (c == QLatin1Char(' '))
            shown += QChar(0x2423); // open box
        else if (c == QLatin1Char('\t'))
            shown += QChar(0x2409); // symbol for horizontal tabulation
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QLatin1Char('?');
        else
            shown += c;
    }
    return shown;
}

// The whole description, and for a command the argument vector that will run.
QString Details(const KLT_SizeActionResult *r)
{
    // The extra 256 bytes cover what lies between directory and value: up to 10 digits, 7
    // separator characters and the terminating zero, which leaves 238 for the three names.
    std::vector<char> full(std::strlen(r->GetDirName()) + std::strlen(r->GetActionValue()) + 256);
    Describe(r, full.data(), full.size());
    QString text = QString::fromUtf8(full.data());
    if (r->GetActionType() == KLT_SIZE_ACTION_USER_CMD) {
        text += "\n\nThis kind of action is not run.";
    } else if (r->GetActionType() == KLT_SIZE_ACTION_CUSTOM_CMD) {
        std::vector<std::string> args;
        // The value is split just as a command line would be, so the user sees where each argument
        // begins and ends. The program name args[0] is read only after the split succeeded.
        if (!VRM_SplitCommandLine(r->GetActionValue(), &args)) {
            text += "\n\nThis command cannot run: its line is empty or a quote is not closed.";
        } else {
            // The first word is the program, so three words count as 2 arguments, numbered from 1.
            // A size of 2 means one argument and takes the singular.
            text += QString("\n\nRuns the program %1 without a shell, with %2 argument%3:")
                        .arg(ShowArgument(args[0]))
                        .arg(args.size() - 1)
                        .arg(args.size() == 2 ? "" : "s");
            for (size_t i = 1; i < args.size(); ++i)
                text += QString("\n%1. %2").arg(i).arg(ShowArgument(args[i]));
        }
    }
    return text;
}

} // namespace

// Passes the event on because the menu needs the dialog's slots and its count of chosen actions.
void KLT_SizeActionsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_dialog->ContextMenuEvent(event);
}

// Builds an empty dialog; UpdateDialog fills the list. The report is not copied and may be null,
// in which case the list stays empty.
KLT_SizeActionsDlg::KLT_SizeActionsDlg(QWidget *parent, KLT_SizeReport *report) : QDialog(parent), m_report(report)
{
    setModal(true);
    setWindowTitle("Disk Space Analysis Actions");
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
    setSizeGripEnabled(true);
    m_layout = new QVBoxLayout(this);
    m_status = new KLT_StatusLabel(this);
    m_status->setFixedHeight(48);
    m_status->SetStatusString(3, "Select Actions and Press 'Execute'");
    m_layout->addWidget(m_status, 1);
    // Needs m_layout, to which it adds the view, and creates m_view, which the connect below uses.
    CreateActionsView();
    // What the current row will do, in full: the row itself shows a description cut to 259 bytes.
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    m_details->setObjectName("actionDetails");
    m_details->setFixedHeight(m_details->fontMetrics().lineSpacing() * 5 + 10);
    m_layout->addWidget(m_details);
    // Follows the current row, so moving with the keyboard updates the details as well as a click.
    // The signal's second argument, the previous row, is dropped.
    connect(m_view, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { ShowDetails(item); });
    m_layout->addWidget(KLT_OrqLine(this, 14));
    auto *row = new QHBoxLayout;
    m_select = KLT_OrqButton(this, "Select", ":/images/select_16px.png", 66);
    auto *menu = new QMenu(m_select);
    menu->addAction("Select All Actions", this, &KLT_SizeActionsDlg::SelectAllActions);
    menu->addAction("Unselect All Actions", this, &KLT_SizeActionsDlg::UnselectAllActions);
    m_select->setMenu(menu);
    m_select->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(m_select);
    row->addStretch(1);
    m_execute = KLT_OrqButton(this, "Execute", ":/images/play_16px.png", 74);
    m_close = KLT_OrqButton(this, "Close", nullptr, 60);
    row->addWidget(m_execute);
    row->addWidget(m_close);
    m_layout->addLayout(row);
    connect(m_execute, &QToolButton::clicked, this, &KLT_SizeActionsDlg::ExecuteActions);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    m_close->setFocus();
    resize(486, 240 + m_details->height());
    setMinimumSize(486, 240);
}

int KLT_SizeActionsDlg::CreateActionsView()
{
    m_view = new KLT_SizeActionsView(this, this);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    // Keeps the rows in the order of the report's list.
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setColumnCount(2);
    m_view->setHeaderLabels({"", "Description"});
    m_view->header()->resizeSection(0, 24);
    m_view->header()->resizeSection(1, 220);
    m_view->header()->setSectionsMovable(false);
    // Highlighting several rows does not choose them; it only sets what the context menu will act
    // on.
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(m_view, &QTreeWidget::itemClicked, this, &KLT_SizeActionsDlg::ActionClicked);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeActionsDlg::ActionDoubleClicked);
    m_layout->addWidget(m_view, 1);
    return 1;
}

int KLT_SizeActionsDlg::UpdateDialog()
{
    return UpdateActionsView();
}

// Rebuilds all rows and counts m_chosen afresh from the results, so marks made earlier reappear as
// checked boxes. Returns 0 without a report, after the old rows are gone.
int KLT_SizeActionsDlg::UpdateActionsView()
{
    m_view->clear();
    m_details->clear();
    m_chosen = 0;
    if (!m_report)
        return 0;
    QList<QTreeWidgetItem *> rows;
    char full[8448], text[260];
    for (auto *it = m_report->GetActionsResultList()->GetHead(); it; it = it->next) {
        KLT_SizeActionResult *result = it->GetValue();
        auto *item = new QTreeWidgetItem;
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Status 1 means chosen; a result with another status appears unchecked.
        bool chosen = result->GetProcessStatus() == 1;
        item->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
        if (chosen)
            ++m_chosen;
        Describe(result, full, sizeof full);
        KLT_StrCopy(text, full, sizeof text);
        item->setText(1, QString::fromUtf8(text));
        // Rich text that keeps every blank and line, and wraps only where the text is too wide.
        item->setToolTip(1, "<p style='white-space:pre-wrap'>" + Details(result).toHtmlEscaped() + "</p>");
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(result)));
        rows << item;
    }
    // The view takes ownership of the items here. Adding them in one call avoids an update for
    // each row.
    m_view->addTopLevelItems(rows);
    UpdateStatus(1);
    return 1;
}

void KLT_SizeActionsDlg::ShowDetails(QTreeWidgetItem *item)
{
    if (item)
        m_details->setPlainText(Details(ResultOf(item)));
    else
        m_details->clear();
}

// The Execute button is only touched when enable is nonzero, and is then usable only while at
// least one action is chosen.
int KLT_SizeActionsDlg::UpdateStatus(int enable)
{
    m_status->SetStatusString(m_chosen > 0 ? 4 : 3, KLT_OrqActionsStatus(m_chosen).toUtf8().constData());
    if (enable)
        m_execute->setEnabled(m_chosen > 0);
    return 1;
}

// Brings the result, the count and the check box into line. The count moves only on a real change
// between 0 and 1, so selecting a row that is already chosen does not count it twice. Callers
// refresh the status text themselves, once after a whole loop.
void KLT_SizeActionsDlg::SetRow(QTreeWidgetItem *item, bool checked)
{
    KLT_SizeActionResult *result = ResultOf(item);
    if (checked && result->GetProcessStatus() == 0) {
        result->SetProcessStatus(1);
        ++m_chosen;
    } else if (!checked && result->GetProcessStatus() == 1) {
        result->SetProcessStatus(0);
        --m_chosen;
    }
    if ((item->checkState(0) == Qt::Checked) != checked)
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void KLT_SizeActionsDlg::ActionClicked(QTreeWidgetItem *item, int column)
{
    if (!item || column != 0)
        return;
    // Qt has already toggled the box when the click arrives, so its state is the new one and is
    // copied into the result.
    SetRow(item, item->checkState(0) == Qt::Checked);
    UpdateStatus(1);
}

void KLT_SizeActionsDlg::ActionDoubleClicked(QTreeWidgetItem *, int)
{
    QTreeWidgetItem *item = m_view->currentItem();
    // A row can be current but not selected, for instance after Ctrl and a click took it out of
    // the selection; such a row is left alone.
    if (!item || !item->isSelected())
        return;
    SetRow(item, ResultOf(item)->GetProcessStatus() != 1);
    UpdateStatus(1);
}

// Acts on the highlighted rows, whereas SelectAllActions goes through the whole list.
void KLT_SizeActionsDlg::SelectActions()
{
    for (QTreeWidgetItem *item : m_view->selectedItems())
        SetRow(item, true);
    UpdateStatus(1);
}

void KLT_SizeActionsDlg::UnselectActions()
{
    for (QTreeWidgetItem *item : m_view->selectedItems())
        SetRow(item, false);
    UpdateStatus(1);
}

void KLT_SizeActionsDlg::SelectAllActions()
{
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        SetRow(m_view->topLevelItem(i), true);
    UpdateStatus(1);
}

void KLT_SizeActionsDlg::UnselectAllActions()
{
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        SetRow(m_view->topLevelItem(i), false);
    UpdateStatus(1);
}

// The menu appears only if the current row is selected, but its entries act on all selected rows.
// Returns 0 when no menu was shown.
int KLT_SizeActionsDlg::ContextMenuEvent(QContextMenuEvent *event)
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected())
        return 0;
    QMenu menu(this);
    menu.addAction("Select Actions", this, &KLT_SizeActionsDlg::SelectActions);
    menu.addAction("Unselect Actions", this, &KLT_SizeActionsDlg::UnselectActions);
    // Waits until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
    return 1;
}

// Runs nothing itself. As SetRow writes straight into the results, leaving with Close keeps the
// marks too, and the caller has to look at the return code to tell the two apart.
void KLT_SizeActionsDlg::ExecuteActions()
{
    done(1);
}
