/*
 * Shows the indexed reports as a list and lets the user open, export, import and delete them.
 * Refill copies the index into the model under the index lock, and the actions then work from
 * report ids taken from the selected rows. Before an action touches a report it collects copies of
 * the index records for those ids. Export, import and delete run through a worker with a progress
 * dialog, and the latter two ask for a forced refill after a change. Detached windows are kept by
 * report id so that they can be shown again.
 */
#include "KLT_MultiViewReports.h"

#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewReportsView.h"
#include "KLT_Path.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_ReportListModel.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <mutex>
#include <string>

namespace {

// The limit is the size told to KLT_GetUserDir, so it must not exceed the 4096 bytes of the
// buffer. When that call returns zero, the system disk is used as the starting point instead.
QString StartDirectory(KLT_U32 limit)
{
    char dir[4096];
    if (!KLT_GetUserDir(dir, limit))
        KLT_GetSystemDisk(dir, sizeof dir);
    return QString::fromUtf8(dir);
}

// Returns a callable that builds the dialog later, when the run has a worker to show. The two
// flags are captured by value because the callable outlives this call. It gives 0 if the process
// does not start and 1 once the dialog has closed, whatever the worker's outcome.
KLT_ReportWorkerRun::ProgressDialog Progress(int show_cancel, int show_progress)
{
    return [show_cancel, show_progress](QWidget *parent, KLT_ProgressObj *worker) {
        KLT_ProgressDlgEx dialog(parent, worker, show_cancel, show_progress);
        if (!dialog.StartProcess())
            return 0;
        dialog.exec();
        return 1;
    };
}

} // namespace

// Centres the window if it is strictly smaller than the area both ways, otherwise uses the top
// left corner so that the window's start stays visible. For an area of 1920x1080 at (1920, 0) and
// a window of 800x600, x is 1920 + 960 - 400 = 2480 and y is 0 + 540 - 300 = 240. A window 1920
// wide goes to (1920, 0).
QPoint KLT_DetachedWindowPosition(const QRect &area, const QSize &window)
{
    if (window.width() < area.width() && window.height() < area.height())
        return QPoint(area.left() + area.width() / 2 - window.width() / 2,
                      area.top() + area.height() / 2 - window.height() / 2);
    return area.topLeft();
}

// The index is reached through m_manager, so the class must declare m_manager before m_index:
// members are initialised in the order of their declaration.
KLT_MultiViewReports::KLT_MultiViewReports(KLT_MultiView *pane)
    : KLT_MultiViewTool(pane), m_config(pane->GetWindow()->GetProductConfig()),
      m_configUser(pane->GetWindow()->GetUserConfig()), m_params(pane->GetWindow()->GetParams()),
      m_manager(pane->GetWindow()->GetReportManager()), m_index(m_manager->GetReportIndex())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_view = new KLT_MultiViewReportsView(this, this);
    m_model = new KLT_ReportListModel(m_view);
    m_view->setModel(m_model);
    m_view->setColumnWidth(0, 20);
    // At least the given widths, wider when the font needs it to show a whole date and time.
    QFontMetrics metrics = m_view->fontMetrics();
    m_view->setColumnWidth(1, std::max(72, metrics.horizontalAdvance("0000-00-00") + 12));
    m_view->setColumnWidth(2, std::max(56, metrics.horizontalAdvance("00:00:00") + 12));
    m_view->setColumnWidth(3, 60);
    m_layout->addWidget(m_view, 1);
    connect(m_view, &QTreeView::doubleClicked, this, &KLT_MultiViewReports::ReportClicked);
}

// The detached windows are Qt children of the tool and go with it; only the items are ours.
KLT_MultiViewReports::~KLT_MultiViewReports() = default;

int KLT_MultiViewReports::Init()
{
    return UpdateView();
}

// The unforced refresh: the rows are rebuilt only if the index status has changed. It returns 1
// even when the refill was skipped because the index was locked.
int KLT_MultiViewReports::UpdateStatus(VRM_ProcManager *)
{
    Refill(false);
    return 1;
}

int KLT_MultiViewReports::UpdateView()
{
    Refill(true);
    return 1;
}

// Rebuilds the rows in two stages: first it copies what is shown out of the index under its lock,
// then it swaps the rows into the model with the lock released. Returns 0 only if the lock was
// taken; an unchanged index counts as success unless force is set.
int KLT_MultiViewReports::Refill(bool force)
{
    std::vector<KLT_ReportListRow> rows;
    {
        // Only tries the lock, so the interface does not wait while another thread works on the
        // index. A skipped pass leaves m_lastStatus as it was, so a later unforced call still sees
        // the change.
        std::unique_lock<std::recursive_mutex> guard(m_index->GetLock(), std::try_to_lock);
        if (!guard.owns_lock()) {
            ++m_skipped;
            return 0;
        }
        KLT_U32 status = m_index->GetReportsStatus();
        // The m_filled test makes the first pass build the rows even if the status happens to
        // equal the initial m_lastStatus.
        if (!force && m_filled && status == m_lastStatus)
            return 1;
        m_lastStatus = status;
        rows.reserve(m_index->Count());
        // Walking from the tail puts the item last in the index into the first row.
        for (auto *item = m_index->GetTail(); item; item = item->prev) {
            const KLT_SizeReportInfo *info = item->GetValue();
            if (!info)
                continue;
            KLT_ReportListRow row;
            row.id = info->GetReportId();
            tagKLT_DATE date{};
            tagKLT_TIME clock{};
            KLT_ConvertAbsTime(info->GetAbsTime(), &date, &clock);
            char text[260];
            // The same buffer serves date and time; this works because fromLatin1 copies the text
            // before the next call overwrites it.
            row.texts[1] = QString::fromLatin1(KLT_FormatDateString(&date, 0, "-", text, sizeof text));
            row.texts[2] = QString::fromLatin1(KLT_FormatTimeString(&clock, text, sizeof text));
            row.texts[3] = KLT_ScreenName(info->GetInputDescription());
            rows.push_back(std::move(row));
        }
    }
    // Selection and current row follow their report ids across the refill.
    std::vector<KLT_U32> selected;
    // The ids must be read before SetRows, since afterwards the old row numbers would point at
    // other reports.
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        selected.push_back(m_model->GetRow(index.row()).id);
    QModelIndex current = m_view->currentIndex();
    KLT_U32 current_id = current.isValid() ? m_model->GetRow(current.row()).id : KLT_NO_ID;
    m_model->SetRows(std::move(rows));
    m_filled = true;
    QItemSelectionModel *selection = m_view->selectionModel();
    if (current_id != KLT_NO_ID) {
        int row = m_model->FindRow(current_id);
        // NoUpdate moves the current row without touching the selection, which is restored
        // separately below. If the report is gone, no current row is set here.
        if (row >= 0)
            selection->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    QItemSelection keep;
    // Ids that are no longer listed drop out. Each range spans columns 0 to 3 because
    // isRowSelected, used by the actions, is true only if the whole row is selected.
    for (KLT_U32 id : selected) {
        int row = m_model->FindRow(id);
        if (row >= 0)
            keep.select(m_model->index(row, 0), m_model->index(row, 3));
    }
    if (!keep.isEmpty())
        selection->select(keep, QItemSelectionModel::Select);
    return 1;
}

// Returns the ids of the selected rows from top to bottom, not in the order they were clicked. The
// result is empty when the current row is not itself selected, even if other rows are: with rows 1
// and 4 selected and row 2 current, nothing is chosen.
std::vector<KLT_U32> KLT_MultiViewReports::GetChosenIds() const
{
    std::vector<KLT_U32> ids;
    QModelIndex current = m_view->currentIndex();
    QItemSelectionModel *selection = m_view->selectionModel();
    if (!current.isValid() || !selection->isRowSelected(current.row(), QModelIndex()))
        return ids;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (selection->isRowSelected(row, QModelIndex()))
            ids.push_back(m_model->GetRow(row).id);
    return ids;
}

void KLT_MultiViewReports::ContextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Open Report ...", this, &KLT_MultiViewReports::OpenReport);
    QList<QScreen *> screens = QGuiApplication::screens();
    // With a single screen there is nothing to choose, so one plain entry is enough. With more,
    // each gets its own entry: the label counts from 1 while the data holds the list index from 0,
    // so "Monitor 2" carries 1.
    if (screens.size() < 2) {
        menu.addAction(KLT_LoadIcon(":/images/display_16px.png"), "Open Detached ...", this,
                       qOverload<>(&KLT_MultiViewReports::OpenReportDetached));
    } else {
        menu.addSeparator();
        auto *group = new QActionGroup(&menu);
        for (int i = 0; i < screens.size(); ++i) {
            QAction *action = menu.addAction(KLT_LoadIcon(":/images/display_16px.png"),
                                             QString("Open Detached on Monitor %1").arg(i + 1));
            action->setData(i);
            group->addAction(action);
        }
        // The group holds just the monitor entries. Connecting to the menu's own signal would also
        // bring in the other entries, whose data is no screen index.
        connect(group, &QActionGroup::triggered, this, qOverload<QAction *>(&KLT_MultiViewReports::OpenReportDetached));
    }
    menu.addSeparator();
    QMenu *exports = menu.addMenu(KLT_LoadIcon(":/images/save_16px.png"), "Export Reports To");
    InitExportMenu(exports);
    connect(exports, &QMenu::triggered, this, &KLT_MultiViewReports::ExportReports);
    menu.addAction(KLT_LoadIcon(":/images/add_blue_16px.png"), "Import Reports ...", this,
                   &KLT_MultiViewReports::ImportReports);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/close_16px.png"), "Delete Reports", this, &KLT_MultiViewReports::DeleteReports);
    menu.exec(event->globalPos());
}

void KLT_MultiViewReports::InitExportMenu(QMenu *menu)
{
    struct Entry
    {
        const char *text;
        const char *icon;
        KLT_U32 format;
    };
    static const Entry kEntries[] = {
        {"HTML Format ...", ":/images/file_html_16px.png", 0}, {"PDF Format ...", ":/images/file_pdf_16px.png", 6},
        {"Excel Format ...", ":/images/file_excel_16px.png", 9}, {"Text Format ...", ":/images/file_text_16px.png", 1},
        {"CSV Format ...", ":/images/file_csv_16px.png", 2},    {"XML Format ...", ":/images/file_xml_16px.png", 5},
    };
    // The format number goes into the action's data as an unsigned value; ExportReports reads it
    // with toUInt and passes it on to the worker.
    for (const Entry &entry : kEntries)
        menu->addAction(KLT_LoadIcon(entry.icon), entry.text)->setData(static_cast<uint>(entry.format));
    menu->addSeparator();
    // Set apart from the other formats: *.msr is what the import dialog filters for.
    menu->addAction(KLT_LoadIcon(":/images/pennock_16px.png"), "MSR Format ...")->setData(3u);
}

void KLT_MultiViewReports::ReportClicked(const QModelIndex &)
{
    OpenReport();
}

// Opens the current row in a modal window; further selected rows are ignored. The current row must
// also be selected, since Qt can keep a current row after its selection is cleared.
void KLT_MultiViewReports::OpenReport()
{
    QModelIndex current = m_view->currentIndex();
    if (!current.isValid() || !m_view->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select a report to open");
        return;
    }
    KLT_U32 id = m_model->GetRow(current.row()).id;
    KLT_ReportCopies records;
    KLT_U32 failed = 0;
    if (!KLT_CollectReportCopies(m_index, {id}, &records, &failed)) {
        KLT_REPORT(5, "KLT_MultiViewReports::OpenReport: Cannot access report info - %" PRIu32, id);
        return;
    }
    // The report must be declared before the window that uses its address, so that it is destroyed
    // after it.
    KLT_SizeReport report(m_config, m_configUser, m_params);
    if (!GetWindow()->LoadReport(id, records.GetHead()->GetValue()->GetTotalFiles(), &report))
        return;
    KLT_SizeResultsDlg window(this, GetWindow(), m_config, m_configUser, m_params, &report,
                              m_configUser->GetCustomRules());
    if (window.UpdateDialog())
        window.exec();
}

void KLT_MultiViewReports::OpenReportDetached()
{
    // No screen has the index -1, so ShowDetachedWindow leaves the placement to the window system.
    OpenReportDetached(-1);
}

void KLT_MultiViewReports::OpenReportDetached(QAction *action)
{
    if (action)
        OpenReportDetached(action->data().toInt());
}

// Opens the current row in a window that stays beside the main one, or shows the window already
// made for that report. Returns 0 if nothing is selected or a step fails, and 1 once the window is
// shown.
int KLT_MultiViewReports::OpenReportDetached(int screen)
{
    QModelIndex current = m_view->currentIndex();
    if (!current.isValid() || !m_view->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select a report to open");
        return 0;
    }
    KLT_U32 id = m_model->GetRow(current.row()).id;
    KLT_ReportCopies records;
    KLT_U32 failed = 0;
    if (!KLT_CollectReportCopies(m_index, {id}, &records, &failed)) {
        KLT_REPORT(5, "KLT_MultiViewReports::OpenReportDetached: Cannot get report info - %" PRIu32, id);
        return 0;
    }
    KLT_SizeResultsDlg *existing = nullptr;
    // An earlier window is reused without loading the report again. The index is asked first, so a
    // report whose record cannot be collected is refused even if its window still exists.
    if (m_detached.GetItem(id, &existing) && existing)
        return ShowDetachedWindow(existing, screen);
    // Allocated on the heap because it must outlive this call. Until SetDeleteReport hands it to
    // the window, each failure path has to delete it here.
    auto *report = new KLT_SizeReport(m_config, m_configUser, m_params);
    if (!GetWindow()->LoadReport(id, records.GetHead()->GetValue()->GetTotalFiles(), report)) {
        delete report;
        return 0;
    }
    auto *window = new KLT_SizeResultsDlg(this, GetWindow(), m_config, m_configUser, m_params, report,
                                          m_configUser->GetCustomRules());
    if (!window->UpdateDialog()) {
        delete window; // its views may point into the report: the window goes first
        delete report;
        return 0;
    }
    // The window now deletes the report when it goes; closing it only hides it.
    window->SetDeleteReport(1);
    m_detached.AddItemToTail(window, id);
    return ShowDetachedWindow(window, screen);
}

int KLT_MultiViewReports::ShowDetachedWindow(QWidget *window, int screen)
{
    QList<QScreen *> screens = QGuiApplication::screens();
    // Filters out -1 and also an index that no longer fits because a monitor was removed while the
    // menu was open.
    if (screen >= 0 && screen < screens.size()) {
        QScreen *target = screens[screen];
        // Under Wayland a top-level window cannot move itself: its screen is set before show.
        window->setScreen(target);
        window->move(KLT_DetachedWindowPosition(target->availableGeometry(), window->size()));
    }
    window->show();
    window->activateWindow();
    return 1;
}

void KLT_MultiViewReports::ExportReports(QAction *action)
{
    if (action)
        DoExportReports(action->data().toUInt());
}

// Asks for a directory, then lets the worker write the chosen reports there. Returns 1 only for a
// completed run; an empty choice, a dismissed dialog and a failure all give 0.
int KLT_MultiViewReports::DoExportReports(KLT_U32 format)
{
    std::vector<KLT_U32> ids = GetChosenIds();
    if (ids.empty()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more reports to export.");
        return 0;
    }
    QString chosen = QFileDialog::getExistingDirectory(this, "Select a Directory To Export Reports To",
                                                       StartDirectory(4096), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return 0;
    char directory[4096];
    if (!KLT_NormalizePath(chosen.toUtf8().constData(), directory, sizeof directory, 1))
        return 0;
    KLT_ReportCopies records;
    KLT_U32 failed = 0;
    // A failed collection gives up the whole export before the worker starts, and the id reported
    // back goes into the log.
    if (!KLT_CollectReportCopies(m_index, ids, &records, &failed)) {
        KLT_REPORT(5, "KLT_MultiViewReports::DoExportReports: cannot access report info - %" PRIu32, failed);
        return 0;
    }
    KLT_ReportWorkerRun run(this, m_config, m_configUser, m_params, m_manager);
    // The callback refers to records, format and directory in this frame, so it must not be called
    // after the method returns. Exporting leaves the list as it is, so no refresh is asked for,
    // and the dialog is built without a cancel button.
    KLT_WorkerRunResult result = run.Run(
        {"Exporting File Classification Reports ...", "KLT_MultiViewReports::DoExportReports: Cannot start export operation",
         "KLT_MultiViewReports::DoExportReports: Cannot export reports (ERR:%" PRIu32 ")"},
        [&](KLT_SizeReportWorker &worker) { return worker.ExportReports(&records, format, directory); },
        KLT_WorkerRefresh::Never, {}, Progress(0, 1));
    return result == KLT_WorkerRunResult::Completed ? 1 : 0;
}

void KLT_MultiViewReports::ImportReports()
{
    QStringList files = QFileDialog::getOpenFileNames(this, "Import Reports", StartDirectory(260), "Report Files (*.msr)");
    if (files.isEmpty())
        return;
    KLT_List<KLT_U32> list;
    KLT_U32 position = 0;
    for (const QString &file : files) {
        char path[4096];
        if (KLT_NormalizePath(file.toUtf8().constData(), path, sizeof path, 1))
            list.AddItemToTail(position, path);
        // Counts rejected files too, so an entry keeps its position in the dialog's choice: if the
        // second of three paths cannot be normalised, the list holds positions 0 and 2.
        ++position;
    }
    KLT_ReportWorkerRun run(this, m_config, m_configUser, m_params, m_manager);
    run.Run({"Importing File Classification Reports ...", "KLT_MultiViewReports::ImportReports: Cannot start import operation",
             "KLT_MultiViewReports::ImportReports: Cannot import reports (ERR:%" PRIu32 ")"},
            [&](KLT_SizeReportWorker &worker) { return worker.ImportReports(&list); }, KLT_WorkerRefresh::AfterChange,
            [this]() { UpdateView(); }, Progress(1, 1));
}

// Collects the records first, so the question names the number that the worker will get. Nothing
// is deleted unless the answer is Yes.
void KLT_MultiViewReports::DeleteReports()
{
    std::vector<KLT_U32> ids = GetChosenIds();
    if (ids.empty()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more reports to delete.");
        return;
    }
    KLT_ReportCopies records;
    KLT_U32 failed = 0;
    if (!KLT_CollectReportCopies(m_index, ids, &records, &failed)) {
        KLT_REPORT(5, "KLT_MultiViewReports::DeleteReports: cannot access report info - %" PRIu32, failed);
        return;
    }
    // One record gives "1 selected report?", three give "3 selected reports?".
    std::string question = "Are you sure you want to delete " + std::to_string(records.Count()) + " selected report" +
                            (records.Count() == 1 ? "" : "s") + "?";
    if (KLT_MessageBox(this, QMessageBox::Warning, "Warning", question.c_str(), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    KLT_ReportWorkerRun run(this, m_config, m_configUser, m_params, m_manager);
    run.Run({"Deleting File Classification Reports ...", "KLT_MultiViewReports::DeleteReports: Cannot start delete operation",
             "KLT_MultiViewReports::DeleteReports: Cannot delete reports (ERR:%" PRIu32 ")"},
            [&](KLT_SizeReportWorker &worker) { return worker.DeleteReports(&records); }, KLT_WorkerRefresh::AfterChange,
            [this]() { UpdateView(); }, Progress(1, 1));
}
