/*
 * Runs a modal dialog that shows the top entries of a size analysis, taken from one report or a
 * list of reports, and lets the user export or copy them. BuildFrame must create the widgets
 * before StartUpdate clears them, starts a pass on the list and sets a timer. From then on
 * timerEvent polls the list's process status, and once the pass has finished it stops the list,
 * fills the rows and enables the controls again. The export, copy and origin-check methods work on
 * the finished rows, and the view passes context-menu and key events to the dialog.
 */
#include "KLT_BarDelegate.h"
#include "KLT_SizeTopDlg.h"

#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_OrqCommon.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeTopList.h"
#include "KLT_SkippedReportsBox.h"
#include "KLT_SqlExportRun.h"
#include "KLT_SqlTableExport.h"
#include "KLT_StatusWidgets.h"
#include "KLT_System.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimerEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <strings.h>

void KLT_SizeTopView::contextMenuEvent(QContextMenuEvent *event)
{
    m_dialog->ContextEvent(event);
}

// The dialog gets each key first, and the tree sees only what ListKey turns down. Without the
// fallback to the base class, arrow keys and type-ahead search would stop working.
void KLT_SizeTopView::keyPressEvent(QKeyEvent *event)
{
    if (!m_dialog->ListKey(KLT_FileListKeyOf(event)))
        QTreeWidget::keyPressEvent(event);
}

// Reached through the base class's keyPressEvent when the user types text. The search runs on
// column 1, the same column that PathOf reads.
void KLT_SizeTopView::keyboardSearch(const QString &search)
{
    m_nameSearch.Find(this, 1, search);
}

// Creates no child widgets; BuildFrame does that and reads back the window title set here. The
// noun is a capitalised plural that goes into messages and file names, and ExportToDatabase
// compares it with the exact text "Directories".
KLT_SizeTopDlg::KLT_SizeTopDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                               KLT_ConfigObj *params, const char *title, const char *noun)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint), m_config(config),
      m_configUser(config_user), m_params(params), m_noun(noun)
{
    setModal(true);
    setSizeGripEnabled(true);
    setWindowTitle(QString::fromUtf8(title));
    setWindowIcon(KLT_LoadIcon(":/images/orvmain_16px.png"));
}

KLT_SizeTopDlg::~KLT_SizeTopDlg() = default;

// The widths apply to the columns from 0 upwards. Column 1 has to be the path column, because it
// is the one that stretches and the one PathOf and the keyboard search use. The max_text needs a
// %1 for the count: "Top %1 Files" gives "Top 100 Files" up to "Top 1000 Files".
void KLT_SizeTopDlg::BuildFrame(const QStringList &columns, const QList<int> &widths, int bar_column,
                                const char *max_icon, const char *max_text)
{
    auto *layout = new QVBoxLayout(this);
    m_status = new KLT_StatusLabel(this);
    m_status->setFixedHeight(48);
    m_status->SetStatusString(3, windowTitle().toUtf8().constData());
    layout->addWidget(m_status);
    m_view = new KLT_SizeTopView(this, this);
    m_view->setStyleSheet(kKLT_OrqTreeViewStyle);
    m_view->setRootIsDecorated(false);
    // Lets the tree measure one row instead of all of them, which holds only while the rows share
    // one height.
    m_view->setUniformRowHeights(true);
    m_view->setSortingEnabled(false);
    m_view->setItemsExpandable(false);
    m_view->setAllColumnsShowFocus(true);
    m_view->setTextElideMode(Qt::ElideMiddle); // a long path keeps its last part in sight
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setColumnCount(columns.size());
    m_view->setHeaderLabels(columns);
    // A column is never narrower than its caption.
    for (int i = 0; i < widths.size(); ++i)
        m_view->header()->resizeSection(i, std::max(widths[i], m_view->header()->sectionSizeHint(i)));
    // The path column takes what the dialog gains or loses; the others keep their widths.
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    // The view does not take ownership of a delegate, so the delegate gets the view as its parent
    // and is deleted with it.
    m_view->setItemDelegateForColumn(bar_column, new KLT_BarDelegate(82, m_view));
    layout->addWidget(m_view, 1);
    layout->addSpacing(4);
    m_progress = new KLT_ProgressBar(this);
    m_progress->setFixedHeight(12);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    layout->addWidget(KLT_OrqLine(this, 10));

    auto *row = new QHBoxLayout;
    m_export = KLT_OrqButton(this, "Export", ":/images/save_16px.png", 68);
    auto *menu = new QMenu(m_export);
    menu->addAction(KLT_LoadIcon(":/images/file_html_16px.png"), "HTML Report ...", this, &KLT_SizeTopDlg::SaveReportHtml);
    menu->addAction(KLT_LoadIcon(":/images/file_pdf_16px.png"), "PDF Report ...", this, &KLT_SizeTopDlg::SaveReportPdf);
    menu->addAction(KLT_LoadIcon(":/images/file_excel_16px.png"), "Excel Report ...", this, &KLT_SizeTopDlg::SaveReportXls);
    menu->addAction(KLT_LoadIcon(":/images/file_text_16px.png"), "Text Report ...", this, &KLT_SizeTopDlg::SaveReportText);
    menu->addAction(KLT_LoadIcon(":/images/file_csv_16px.png"), "CSV Report ...", this, &KLT_SizeTopDlg::SaveReportCsv);
    m_export->setMenu(menu);
    // A click opens the menu at once; the button has no action of its own.
    m_export->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(m_export);
    AddButtons(row);
    row->addStretch(1);
    m_max = new QComboBox(this);
    m_max->setFixedHeight(24);
    // The count is also stored as the item's data, and StartUpdate reads it from there, so the
    // caption can change freely.
    for (int n : {100, 200, 500, 1000})
        m_max->addItem(KLT_LoadIcon(max_icon), QString(max_text).arg(n), n);
    row->addWidget(m_max);
    row->addStretch(1);
    m_close = KLT_OrqButton(this, "Close", nullptr, 60);
    row->addWidget(m_close);
    layout->addLayout(row);
    // Connected only after the combo box is filled. The first addItem changes the current index,
    // which would otherwise start a pass while the dialog is still being built.
    connect(m_max, &QComboBox::currentIndexChanged, this, &KLT_SizeTopDlg::MaxChanged);
    connect(m_close, &QToolButton::clicked, this, &QDialog::accept);
    m_close->setFocus();
    resize(680, 362);
    setMinimumSize(680, 362);
}

// Switched off while a pass runs, so that the user can neither export a half-filled list nor ask
// for another count. The Close button is left usable.
void KLT_SizeTopDlg::SetControlsEnabled(bool on)
{
    m_export->setEnabled(on);
    m_max->setEnabled(on);
    EnableExtra(on);
}

// Returns 1 only when a pass has started and the timer is polling it. The running check comes
// before ClearList, because clearing would pull the entries away from a worker that is still
// filling them. Either m_report or m_reports must be set beforehand.
int KLT_SizeTopDlg::StartUpdate()
{
    KLT_U32 max_count = m_max->currentData().toUInt();
    KLT_SizeTopList *list = GetList();
    if (list->GetProcessStatus() == 11) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::StartUpdate: already running", m_className.c_str());
        return 0;
    }
    ClearList();
    m_view->clear();
    m_progress->setValue(0);
    if (!m_report && !m_reports) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::StartUpdate: internal error", m_className.c_str());
        return 0;
    }
    if (!StartPass(max_count)) {
        // A pass that cannot start shows the list's own status.
        m_status->SetStatusString(list->GetRepStatus(), list->GetStatusString().c_str());
        SetControlsEnabled(false);
        return 0;
    }
    SetControlsEnabled(false);
    // Each new pass may report its skipped reports once.
    m_skippedTold = false;
    m_status->SetStatusString(4, QString("Please Wait, Analyzing %1 ...").arg(QString::fromStdString(m_noun)).toUtf8().constData());
    // A timer left from an earlier pass would go on ticking beside the new one. After a finished
    // pass the id is -1 and there is nothing to kill.
    if (m_timerId > 0)
        killTimer(m_timerId);
    m_timerId = startTimer(200);
    if (m_timerId == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "%s::StartUpdate: Cannot start update timer", m_className.c_str());
        return 0;
    }
    return 1;
}

void KLT_SizeTopDlg::MaxChanged(int)
{
    StartUpdate();
}

void KLT_SizeTopDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    KLT_SizeTopList *list = GetList();
    KLT_U32 status = list->GetProcessStatus();
    if (status == 11) {
        m_status->SetStatusString(list->GetRepStatus(), list->GetStatusString().c_str());
        m_progress->setValue(static_cast<int>(list->GetProgress()));
        return;
    }
    if (status == 0) {
        m_status->SetStatusString(list->GetRepStatus(), list->GetStatusString().c_str());
        m_progress->setValue(0);
        TellSkippedReports();
        return;
    }
    // The worker is stopped before the list is read for the status line and the rows.
    list->StopAll();
    m_progress->setValue(100);
    PassEnded();
    ShowListStatus();
    FillRows();
    SetControlsEnabled(true);
    // Killed before TellSkippedReports, whose box runs an event loop in which further ticks would
    // repeat this whole branch.
    killTimer(m_timerId);
    m_timerId = -1;
    TellSkippedReports();
}

// Counts only a list of reports; with a single report the result is 0.
KLT_U32 KLT_SizeTopDlg::GetListedReports() const
{
    return m_reports ? m_reports->Count() : 0;
}

// Skipped reports override both other cases, so even an empty result is shown with kind 5 and its
// text is wrapped with the skipped and total counts.
void KLT_SizeTopDlg::ShowListStatus()
{
    KLT_U32 n = GetCount();
    KLT_U32 kind = n > 0 ? 3 : 7;
    QString text = n > 0 ? FinishedText(n) : QString("No Top %1 To Display").arg(QString::fromStdString(m_noun));
    // The list of a pass that passed over reports lacks their entries: it says so for as long as
    // it is shown.
    const std::vector<KLT_SkippedReport> &skipped = GetList()->GetSkippedReports();
    if (!skipped.empty()) {
        kind = 5;
        text = KLT_SkippedReportsStatus(text, skipped.size(), GetListedReports());
    }
    m_status->SetStatusString(kind, text.toUtf8().constData());
}

void KLT_SizeTopDlg::TellSkippedReports()
{
    if (m_skippedTold)
        return;
    m_skippedTold = true; // before the box, whose loop runs this dialog's timer
    KLT_ShowSkippedReports(this, GetList()->GetSkippedReports(), GetListedReports());
}

// Walks the rows from top to bottom, so the result follows the displayed order and not the order
// in which the rows were selected.
QList<QTreeWidgetItem *> KLT_SizeTopDlg::SelectedRows() const
{
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->isSelected())
            rows << m_view->topLevelItem(i);
    return rows;
}

// The current row and the selection are separate in Qt: a Ctrl-click can deselect a row and still
// leave it current. Both conditions must hold here.
bool KLT_SizeTopDlg::HasSelectedCurrent() const
{
    QTreeWidgetItem *item = m_view->currentItem();
    return item && item->isSelected();
}

QString KLT_SizeTopDlg::PathOf(QTreeWidgetItem *item) const
{
    return item->data(1, Qt::UserRole).toString(); // the path itself; column 1 shows it
}

// Returns 0 when the path cannot be normalised into the buffer or SaveList fails; the message here
// appears only on success.
int KLT_SizeTopDlg::WriteReportFile(KLT_U32 format, const QString &path)
{
    char normal[4096];
    QByteArray raw = QFile::encodeName(path);
    if (!KLT_NormalizePath(raw.constData(), normal, sizeof normal, 1))
        return 0;
    if (!SaveList(format, normal))
        return 0;
    KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Successfully Completed");
    return 1;
}

int KLT_SizeTopDlg::SaveReportFile(KLT_U32 format, const char *extension)
{
    if (GetCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to save report file.");
        return 0;
    }
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    // One arg call with all five values fills the placeholders in a single pass, so a "%1" inside
    // a directory name is not replaced again. With the noun "Files" and the extension "pdf" the
    // name ends in "Top Files Report <stamp>.pdf".
    QString name = QString("%1/%2 Top %3 Report %4.%5")
                       .arg(QString::fromStdString(KLT_OrqUserDir()),
                            QString::fromUtf8(VRM_GetFamilyNameEx(m_config ? m_config->GetProductType() : 0)),
                            QString::fromStdString(m_noun), QString::fromUtf8(stamp), QString(extension));
    QString path = QFileDialog::getSaveFileName(this, "Save Report File", name, QString("*.%1").arg(extension));
    // An empty path means that the user cancelled.
    if (path.isEmpty())
        return 0;
    return WriteReportFile(format, path);
}

void KLT_SizeTopDlg::CopyToClipboard()
{
    QString lower = QString::fromStdString(m_noun).toLower();
    if (!HasSelectedCurrent()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       QString("Select one or more %1 to copy to the clipboard.").arg(lower).toUtf8().constData());
        return;
    }
    QString text = BuildClipboardText();
    if (text.isEmpty()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "No information to copy to the clipboard.");
        return;
    }
    // The clipboard takes ownership in setMimeData, so the object is not deleted here.
    auto *data = new QMimeData;
    data->setText(text);
    // File URLs go along with the text, so a file manager can paste the files themselves while an
    // editor gets the text.
    QList<QUrl> urls;
    for (QTreeWidgetItem *item : SelectedRows())
        urls << QUrl::fromLocalFile(PathOf(item));
    data->setUrls(urls);
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
    KLT_MessageBox(this, QMessageBox::Information, "Message", "Selected information copied to the clipboard.");
}

void KLT_SizeTopDlg::ExportToDatabase()
{
    QString lower = QString::fromStdString(m_noun).toLower();
    if (!HasSelectedCurrent()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       QString("Select one or more %1 to export.").arg(lower).toUtf8().constData());
        return;
    }
    KLT_SqlTableExport exporter(m_config, m_configUser, m_params);
    FillExport(&exporter);
    // Singular stem for the closing message: 1 row gives "1 File Exported", 3 rows give "3 Files
    // Exported", and directories use "Dir" and "Dirs".
    std::string noun = m_noun == "Directories" ? "Dir" : "File";
    KLT_RunSqlTableExport(this, m_configUser, &exporter, [noun](KLT_U64 rows) {
        return std::to_string(rows) + " " + noun + (rows == 1 ? "" : "s") + " Exported to the SQL Database";
    });
}

// Returns 1 when the operation may go on. A single report is checked for its computer first and
// for its date only if it is local; a list of reports is checked for computers only.
int KLT_SizeTopDlg::CheckReportOrigin()
{
    if (!m_askOrigin)
        return 1;
    char host[256] = {};
    KLT_GetHostName(host, sizeof host);
    // Holds the first foreign host name found, which also ends the loop over the reports. Case is
    // ignored there, so "NAS1" and "nas1" count as the same computer.
    QString other;
    bool notToday = false;
    if (m_report) {
        if (!m_report->IsLocal())
            other = QString::fromUtf8(m_report->GetHostName());
        else if (!m_report->IsCurrent())
            notToday = true;
    } else if (m_reports) {
        for (auto *it = m_reports->GetHead(); it && other.isEmpty(); it = it->next)
            if (strcasecmp(it->GetValue()->GetHostName(), host) != 0)
                other = QString::fromUtf8(it->GetValue()->GetHostName());
    }
    if (other.isEmpty() && !notToday)
        return 1;
    QString text = !other.isEmpty()
                       ? QString("The report was created on a different computer (%1) and\nthe ").arg(other)
                       : QString("The report was created on a different date (%1) and\nthe ")
                             .arg(m_report ? QString::fromUtf8(m_report->GetDate()) : QString());
    text += "currenttly displayed files and directories may be not available.\nAre you sure you want to perform the "
            "selected operation?";
    QMessageBox::StandardButton answer =
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", text.toUtf8().constData(),
                       QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    // Turns the question off for later calls on this dialog, while a plain Yes covers this
    // operation only.
    if (answer == QMessageBox::YesToAll) {
        m_askOrigin = 0;
        return 1;
    }
    return answer == QMessageBox::Yes ? 1 : 0;
}
