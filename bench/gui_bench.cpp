// Runs the real main window over a tree and reports, per phase, the GUI thread's longest stall
// (a 1 ms probe timer), the time and the resident memory:
//   gui_bench [DIR] [--flat FLAT-DIR] [--threads N] [--tools [--keep-msr FILE]]
// Phases: idle window, scan of DIR to its end (report saved, root and categories shown), every
// category mode on the shown directory, a one-extension file filter applied and cleared, and
// with --flat a scan of FLAT-DIR, its results in each sorting mode, a scroll to the end and the
// removal of 10,000 of its files from the tree (as after a move or a delete).
// With --tools, on DIR's report: saved as a results file and loaded again (Load Results), a pie
// chart per extension, a bar chart per modification year, and saves as HTML and as Excel.
// --keep-msr saves the results file there and keeps it (for report_bench and export_bench).
// DIR defaults to /usr. The home directory is a private temporary one.
#include "KLT_ChartDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SystemInit.h"
#include "KLT_ViewLimitDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Largest gap between two firings of a 1 ms timer, less the period, and how the GUI thread
// spent it (/proc/thread-self/schedstat): running, waiting for a CPU (machine load), the rest
// blocked (locks, page faults, I/O).
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            qint64 now = m_clock.nsecsElapsed();
            long long run = 0, wait = 0;
            ReadSchedstat(&run, &wait);
            if (m_last >= 0 && now - m_last - 1000000 > m_longest) {
                m_longest = now - m_last - 1000000;
                m_longestRun = run - m_lastRun;
                m_longestWait = wait - m_lastWait;
            }
            m_last = now;
            m_lastRun = run;
            m_lastWait = wait;
        });
        m_clock.start();
        m_timer.start(1);
    }
    ~StallProbe() override
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    // The longest stall since the last call, in milliseconds.
    double Take()
    {
        double ms = static_cast<double>(std::max<qint64>(m_longest, 0)) / 1e6;
        m_split = QString::asprintf(" stall_run_ms=%.1f stall_cpu_wait_ms=%.1f", m_longestRun / 1e6, m_longestWait / 1e6)
                      .toStdString();
        m_longest = 0;
        m_longestRun = m_longestWait = 0;
        return ms;
    }
    // How the GUI thread spent the stall of the last Take.
    const char *Split() const { return m_split.c_str(); }

private:
    void ReadSchedstat(long long *run, long long *wait)
    {
        char text[128];
        ssize_t n = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
        if (n > 0) {
            text[n] = 0;
            std::sscanf(text, "%lld %lld", run, wait);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
    long long m_lastRun = 0, m_lastWait = 0, m_longestRun = 0, m_longestWait = 0;
    int m_schedstat = -1;
    std::string m_split;
};

double RssMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Runs the event loop for ms milliseconds, sleeping between events as a real window does (the
// probe timer wakes it every millisecond).
void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double Scan(KLT_SizeGui *w, const char *dir, KLT_U32 threads)
{
    KLT_SizeCommand *profile = nullptr;
    w->GetUserConfig()->GetCommand("Default Profile", &profile);
    profile->GetInputs()->Clear();
    profile->AddInput(0, dir);
    profile->SetMaxScanThreads(threads);
    profile->SetFileDelay(0);
    w->GetSideBar()->SelectProfile(profile->GetId(), 1);
    QElapsedTimer t;
    t.start();
    w->AnalyzeDiskSpace();
    while (!w->IsRunning() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    while (w->IsRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The categories of the end are filled by the poll.
    Spin(200);
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Closes every chart dialog as soon as it is shown.
void CloseCharts(QTimer *timer)
{
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<KLT_ChartDlg *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    timer->start();
}

// The tools phases: results file round trip, two charts, HTML and Excel saves.
void ToolPhases(KLT_SizeGui *w, StallProbe *probe, const QString &home, const QString &keep)
{
    QString msr = keep.isEmpty() ? home + "/bench.msr" : keep;
    QElapsedTimer t;
    probe->Take();
    t.start();
    int ok = w->DoExportFile(msr.toUtf8().constData(), 3, 5, 0, 0, 0);
    std::printf("gui_bench phase=save-msr ok=%d time_s=%.2f longest_stall_ms=%.1f", ok,
                static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take());
    std::printf("%s\n", probe->Split());
    KLT_SetFileDialogHook([msr](int, const QString &, const QString &, const QString &) { return msr; });
    t.restart();
    w->LoadResults();
    std::printf("gui_bench phase=load-results time_s=%.2f files=%u longest_stall_ms=%.1f rss_mb=%.1f",
                static_cast<double>(t.nsecsElapsed()) / 1e9, w->GetSizeManager()->GetTotalFiles(), probe->Take(),
                RssMb());
    std::printf("%s\n", probe->Split());
    KLT_SetFileDialogHook({});
    QMenu menu;
    w->InitChartsMenu(&menu);
    QTimer closer;
    CloseCharts(&closer);
    for (KLT_U32 id : {100u, 118u}) {
        for (QAction *a : menu.actions()) {
            if (a->isSeparator() || a->data().toUInt() != id)
                continue;
            t.restart();
            w->ChartsMenuTriggered(a);
            std::printf("gui_bench phase=chart-%s time_s=%.2f longest_stall_ms=%.1f",
                        id == 100 ? "pie-extension" : "bars-modification-year",
                        static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take());
            std::printf("%s\n", probe->Split());
        }
    }
    for (KLT_U32 format : {0u, 9u}) {
        QString path = home + (format == 0 ? "/bench.html" : "/bench.xlsx");
        t.restart();
        ok = w->DoExportFile(path.toUtf8().constData(), format, 5, 0, 0, 0);
        std::printf("gui_bench phase=save-%s ok=%d time_s=%.2f longest_stall_ms=%.1f", format == 0 ? "html" : "xlsx", ok,
                    static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take());
        std::printf("%s\n", probe->Split());
        // Unlinking the large output stalls the GUI thread; that is the benchmark's own doing,
        // not the next phase's (the probe sees the gap once its timer fires again).
        QFile::remove(path);
        Spin(20);
        probe->Take();
    }
    if (keep.isEmpty())
        QFile::remove(msr);
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = "/usr";
    const char *flat = nullptr;
    bool tools = false;
    QString keep_msr;
    KLT_U32 threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--flat") && i + 1 < argc)
            flat = argv[++i];
        else if (!std::strcmp(argv[i], "--tools"))
            tools = true;
        else if (!std::strcmp(argv[i], "--keep-msr") && i + 1 < argc)
            keep_msr = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = static_cast<KLT_U32>(std::atoi(argv[++i]));
        else
            dir = argv[i];
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qunsetenv(v);
    QApplication app(argc, argv);
    if (!KLT_InitSystem(-1))
        return 1;
    KLT_SetMessageBoxHook([](QMessageBox *, QMessageBox::Icon, const QString &, const QString &) { return QMessageBox::Ok; });
    // The analysis dialog accepts the profile as it is.
    KLT_SizeDlg::SetExecHook([](KLT_SizeDlg *) { return 1; });
    double rss_start = RssMb();
    KLT_SizeGui window;
    if (!window.Init())
        return 1;
    window.GetUserConfig()->SetFirstStart(0);
    window.GetUserConfig()->SetCheckFreeMemory(0);
    if (!window.StartGui(&app))
        return 1;
    StallProbe probe;
    Spin(500);
    double idle_stall = probe.Take();
    double rss_idle = RssMb();
    std::printf("gui_bench phase=idle longest_stall_ms=%.1f rss_mb=%.1f window_mb=%.1f\n", idle_stall, rss_idle,
                rss_idle - rss_start);

    double seconds = Scan(&window, dir, threads);
    double stall = probe.Take();
    std::printf("gui_bench phase=scan dir=%s threads=%u time_s=%.2f engine_s=%.2f files=%u status=\"%s\" "
                "longest_stall_ms=%.1f rss_mb=%.1f rows=%d categories=%d\n",
                dir, threads, seconds, static_cast<double>(window.GetSizeManager()->GetProcessTime()) / 1000.0,
                window.GetSizeManager()->GetTotalFiles(), window.GetStatusText()->text().toUtf8().constData(), stall,
                RssMb(), window.GetSizeView()->GetModel()->rowCount(), window.GetClsView()->GetModel()->rowCount());
    // Every category mode on the shown directory, to the filled categories tree.
    QComboBox *combo = window.GetCategoryCombo();
    for (int i = 0; i < combo->count(); ++i) {
        QElapsedTimer t;
        t.start();
        combo->setCurrentIndex(i);
        Spin(20);
        while (window.GetClassifier()->GetProcessStatus() != KLT_PROCESS_IDLE)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Spin(60); // the poll fills the tree
        std::printf("gui_bench phase=mode-%u time_ms=%.1f categories=%d longest_stall_ms=%.1f\n",
                    combo->itemData(i).toUInt(), static_cast<double>(t.nsecsElapsed()) / 1e6 - 60.0,
                    window.GetClsView()->GetModel()->rowCount(), probe.Take());
    }
    combo->setCurrentIndex(combo->findData(100));
    while (window.GetClassifier()->GetProcessStatus() != KLT_PROCESS_IDLE || window.GetClsView()->GetModel()->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    {
        QTreeView *cls = window.GetClsView();
        cls->selectionModel()->select(cls->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QElapsedTimer t;
        t.start();
        window.ClsSetFilters();
        double apply_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        double apply_stall = probe.Take();
        int active = window.IsFilterActive();
        t.restart();
        window.ClsClearFilters();
        std::printf("gui_bench phase=filter active=%d apply_ms=%.1f apply_stall_ms=%.1f clear_ms=%.1f clear_stall_ms=%.1f\n",
                    active, apply_ms, apply_stall, static_cast<double>(t.nsecsElapsed()) / 1e6,
                    probe.Take());
    }
    if (tools)
        ToolPhases(&window, &probe, home.path(), keep_msr);
    if (flat) {
        // The flat directory's view-limit question: the largest limit offered (100,000 rows).
        QTimer limits;
        QObject::connect(&limits, &QTimer::timeout, [] {
            if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(QApplication::activeModalWidget())) {
                d->GetSpinBox()->setValue(d->GetSpinBox()->maximum());
                d->accept();
            }
        });
        limits.start(10);
        seconds = Scan(&window, flat, threads);
        stall = probe.Take();
        std::printf("gui_bench phase=flat-scan dir=%s time_s=%.2f files=%u longest_stall_ms=%.1f rss_mb=%.1f rows=%d\n",
                    flat, seconds, window.GetSizeManager()->GetTotalFiles(), stall, RssMb(),
                    window.GetSizeView()->GetModel()->rowCount());
        for (KLT_U32 mode = 0; mode < 4; ++mode) {
            window.GetSizeManager()->GetSizeReport()->SetSortingMode(mode);
            QElapsedTimer t;
            t.start();
            window.FillSizeView(0);
            Spin(100);
            std::printf("gui_bench phase=sort-%u time_ms=%.1f longest_stall_ms=%.1f\n", mode,
                        static_cast<double>(t.nsecsElapsed()) / 1e6 - 100.0, probe.Take());
        }
        QElapsedTimer t;
        t.start();
        window.GetSizeView()->scrollToBottom();
        Spin(100);
        std::printf("gui_bench phase=scroll-end longest_stall_ms=%.1f rss_mb=%.1f\n", probe.Take(), RssMb());
        // 10,000 files taken out of the tree at once (spread over the shown rows).
        QTreeView *view = window.GetSizeView();
        QItemSelection selection;
        int rows = view->model()->rowCount();
        for (int r = 0, n = 0; r < rows && n < 10000; r += std::max(1, rows / 10000), ++n)
            selection.select(view->model()->index(r, 0), view->model()->index(r, 0));
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Spin(50); // the selection's own cost stays out of the removal's stall
        KLT_U32 before = window.GetCurrentNode()->GetTotalFiles();
        probe.Take();
        t.restart();
        window.RemoveSelectedItems(0);
        double remove_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        window.FillSizeView(0);
        std::printf("gui_bench phase=remove-10000 removed=%u time_ms=%.1f with_refill_ms=%.1f longest_stall_ms=%.1f\n",
                    before - window.GetCurrentNode()->GetTotalFiles(), remove_ms,
                    static_cast<double>(t.nsecsElapsed()) / 1e6, probe.Take());
    }
    window.close();
    return 0;
}
