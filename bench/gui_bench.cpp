// Runs the real main window over a tree and reports, per phase, the GUI thread's longest stall
// (a 1 ms probe timer), the time and the resident memory:
//   gui_bench [DIR] [--flat FLAT-DIR] [--threads N] [--tools [--keep-msr FILE]] [--marks FILE]
//             [--trace-stalls MS] [--scans-only]
// Phases: idle window, scan of DIR to its end (root and categories shown, the report saved behind
// them), every category mode on the shown directory, a one-extension file filter applied and
// cleared, and with --flat a scan of FLAT-DIR, its results in each sorting mode, all rows
// selected, a range from the first row to the last (Shift+End), 10,000 scattered rows selected,
// a scroll to the end and the removal of those 10,000 files from the tree (as after a move or a
// delete). After each scan the saved report file is loaded again (on a plain thread, between
// phases) and compared with the engine's report (saved_same=1 when it holds the same content).
// With --tools, on DIR's report: saved as a results file and loaded again (Load Results; each
// five times, medians, and the report's own save on a plain thread for reference), a pie chart
// per extension, a bar chart per modification year, and saves as HTML and as Excel.
// --keep-msr saves the results file there and keeps it (for report_bench and export_bench).
// --marks writes each phase's span ("NAME START_NS END_NS" on CLOCK_MONOTONIC) to FILE, for
// x11_ping_probe. The scan phases give the tree's arena bytes (tree_mb) and the memory the window
// adds to them (gui_mb: resident memory less the idle window's and the tree's).
// --trace-stalls prints the GUI thread's call stack to stderr while its probe timer has not fired
// for MS milliseconds (at most five stacks per stall, MS apart).
// --scans-only runs the idle window, the two scans and the close, for repeated scan figures.
// DIR defaults to /usr. The home directory is a private temporary one.
#include "KLT_ChartDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressObj.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SystemInit.h"
#include "KLT_ViewLimitDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long long MonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The time the probe timer last fired, for the stall tracer.
std::atomic<long long> g_lastBeatMs{0};

// Prints the GUI thread's call stack when its probe timer stops firing: a watching thread sends
// the GUI thread a signal whose handler writes the stack.
class StallTracer
{
public:
    explicit StallTracer(int ms) : m_ms(ms), m_gui(pthread_self())
    {
        void *frames[1];
        backtrace(frames, 1); // loads the unwinder before a signal needs it
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &sa, nullptr);
        m_thread = std::thread([this] { Watch(); });
    }
    ~StallTracer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    static void OnSignal(int)
    {
        static const char head[] = "gui_bench stall trace:\n";
        void *frames[64];
        int n = backtrace(frames, 64);
        (void)!::write(2, head, sizeof head - 1);
        backtrace_symbols_fd(frames, n, 2);
    }

    void Watch()
    {
        long long traced_beat = -1;
        int traces = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            long long beat = g_lastBeatMs.load();
            if (beat == 0 || MonotonicMs() - beat < m_ms)
                continue;
            if (beat != traced_beat)
                traced_beat = beat, traces = 0;
            if (traces < 5 && MonotonicMs() - beat >= static_cast<long long>(m_ms) * (traces + 1)) {
                ++traces;
                pthread_kill(m_gui, SIGUSR2);
            }
        }
    }

    int m_ms;
    pthread_t m_gui;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Answers a view-limit question with the largest limit once its dialog shows.
class LimitAnswer : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(watched))
                QMetaObject::invokeMethod(
                    d,
                    [d] {
                        d->GetSpinBox()->setValue(d->GetSpinBox()->maximum());
                        d->accept();
                    },
                    Qt::QueuedConnection);
        return false;
    }
};

// Largest gap between two firings of a 1 ms timer, less the period, and how the GUI thread
// spent it (/proc/thread-self/schedstat): running, waiting for a CPU (machine load), the rest
// blocked (locks, page faults, I/O).
class StallProbe : public QObject
{
public:
    explicit StallProbe(FILE *marks) : m_marks(marks)
    {
        m_spanStart = MonotonicNs();
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            g_lastBeatMs = MonotonicMs();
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
        g_lastBeatMs = 0;
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    // The longest stall since the last call, in milliseconds; the span since the last call is
    // marked as the phase's when one is named.
    double Take(const std::string &phase = {})
    {
        long long now = MonotonicNs();
        if (m_marks && !phase.empty()) {
            std::fprintf(m_marks, "%s %lld %lld\n", phase.c_str(), m_spanStart, now);
            std::fflush(m_marks);
        }
        m_spanStart = now;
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
    static long long MonotonicNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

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
    FILE *m_marks;
    long long m_spanStart = 0;
};

double RssMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Peak resident memory (VmHWM).
double PeakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double TreeMb(KLT_SizeGui *w)
{
    return static_cast<double>(w->GetSizeManager()->GetSizeReport()->GetTreeMemory()) / 1048576.0;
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

// Scans dir from the window; the seconds to the categories shown, in *stopped those to the
// analysis's end (root shown) and in *saved those until the report's save behind it ended.
double Scan(KLT_SizeGui *w, const char *dir, KLT_U32 threads, double *stopped, double *saved)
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
    *stopped = static_cast<double>(t.nsecsElapsed()) / 1e9;
    // The end: report saved, root shown, and the categories the poll fills once the classifier is done.
    QElapsedTimer limit;
    limit.start();
    auto categories_shown = [w] {
        return w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE &&
               w->GetClsView()->GetModel()->rowCount() > 0;
    };
    while (!categories_shown() && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    while (w->IsSavingReport())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    *saved = static_cast<double>(t.nsecsElapsed()) / 1e9;
    Spin(200);
    return seconds;
}

// The newest stored report loaded again (on a plain thread while the events run) and compared
// with the engine's: "saved_same=1", or 0 with why.
std::string CheckSavedReport(KLT_SizeGui *w)
{
    KLT_SizeReportIndex *index = w->GetReportManager()->GetReportIndex();
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> hold(index->GetLock());
        KLT_U32 newest = 0;
        for (auto *it = index->GetHead(); it; it = it->next)
            if (it->GetValue() && (path.empty() || it->GetValue()->GetReportId() >= newest)) {
                newest = it->GetValue()->GetReportId();
                path = it->GetValue()->GetFileName();
            }
    }
    if (path.empty())
        return "saved_same=0 saved_why=no-stored-report";
    std::atomic<bool> done{false};
    std::string result;
    std::thread check([&] {
        KLT_SizeReport copy(nullptr, nullptr, nullptr);
        KLT_U32 error = 0;
        if (!copy.Load(path.c_str(), 1, nullptr, &error))
            result = "saved_same=0 saved_why=load-error-" + std::to_string(error);
        else if (!copy.IsSameContent(*w->GetSizeManager()->GetSizeReport()))
            result = "saved_same=0 saved_why=content-differs";
        else
            result = "saved_same=1";
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    check.join();
    return result;
}

// The newest stored report opened a second time beside the window's own, as the reports pane
// does: loaded through the window into a report of its own (report-load), shown in a results
// window until its categories are in (report-window), and the window closed with the report
// freed (report-free).
void SecondReportPhases(KLT_SizeGui *w, StallProbe *probe)
{
    KLT_SizeReportIndex *index = w->GetReportManager()->GetReportIndex();
    KLT_U32 id = KLT_NO_ID, files = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(index->GetLock());
        for (auto *it = index->GetHead(); it; it = it->next)
            if (it->GetValue() && (id == KLT_NO_ID || it->GetValue()->GetReportId() > id)) {
                id = it->GetValue()->GetReportId();
                files = it->GetValue()->GetTotalFiles();
            }
    }
    if (id == KLT_NO_ID)
        return;
    probe->Take();
    auto *report = new KLT_SizeReport(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QElapsedTimer t;
    t.start();
    int ok = w->LoadReport(id, files, report);
    std::printf("gui_bench phase=report-load ok=%d files=%u time_s=%.3f longest_stall_ms=%.1f", ok, files,
                static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take("report-load"));
    std::printf("%s\n", probe->Split());
    if (!ok) {
        delete report;
        return;
    }
    t.restart();
    auto *window = new KLT_SizeResultsDlg(w, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), report,
                                          w->GetUserConfig()->GetCustomRules());
    window->SetDeleteReport(1);
    window->setWindowModality(Qt::NonModal);
    window->show();
    window->UpdateDialog();
    QElapsedTimer limit;
    limit.start();
    while ((window->GetClassifier()->GetProcessStatus() != KLT_PROCESS_IDLE ||
            window->GetClsView()->model()->rowCount() == 0) &&
           limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("gui_bench phase=report-window time_s=%.3f longest_stall_ms=%.1f",
                static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take("report-window"));
    std::printf("%s\n", probe->Split());
    t.restart();
    window->close();
    delete window;
    double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    Spin(100);
    std::printf("gui_bench phase=report-free time_ms=%.1f longest_stall_ms=%.1f", ms, probe->Take("report-free"));
    std::printf("%s\n", probe->Split());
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The tools phases: results file round trip, two charts, HTML and Excel saves.
void ToolPhases(KLT_SizeGui *w, StallProbe *probe, const QString &home, const QString &keep)
{
    QString msr = keep.isEmpty() ? home + "/bench.msr" : keep;
    // A single save or load varies by a fifth on a shared machine: each runs five times and
    // the median counts, as report_bench takes it. Each window save is followed by the same
    // report saved by the report itself on a plain thread of this process while the event loop
    // runs (plain_s): what the window's save path adds is the difference.
    constexpr int kRuns = 5;
    std::vector<double> saves, plain, loads;
    int ok = 1;
    QString copy = home + "/plain.msr";
    probe->Take();
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        ok = w->DoExportFile(msr.toUtf8().constData(), 3, 5, 0, 0, 0) && ok;
        saves.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
        std::atomic<bool> done{false};
        double seconds = 0;
        int saved = 0;
        std::thread saver([&] {
            QElapsedTimer p;
            p.start();
            KLT_U32 error = 0;
            saved = w->GetSizeManager()->GetSizeReport()->Save(copy.toUtf8().constData(), nullptr, nullptr, &error);
            seconds = static_cast<double>(p.nsecsElapsed()) / 1e9;
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        saver.join();
        ok = saved && ok;
        plain.push_back(seconds);
    }
    QFile::remove(copy);
    std::printf("gui_bench phase=save-msr ok=%d time_s=%.3f min_s=%.3f max_s=%.3f plain_s=%.3f longest_stall_ms=%.1f",
                ok, Median(saves), *std::min_element(saves.begin(), saves.end()),
                *std::max_element(saves.begin(), saves.end()), Median(plain), probe->Take("save-msr"));
    std::printf("%s\n", probe->Split());
    KLT_SetFileDialogHook([msr](int, const QString &, const QString &, const QString &) { return msr; });
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        w->LoadResults();
        loads.push_back(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
    std::printf("gui_bench phase=load-results time_s=%.3f min_s=%.3f max_s=%.3f files=%u longest_stall_ms=%.1f rss_mb=%.1f",
                Median(loads), *std::min_element(loads.begin(), loads.end()),
                *std::max_element(loads.begin(), loads.end()), w->GetSizeManager()->GetTotalFiles(),
                probe->Take("load-results"), RssMb());
    std::printf("%s\n", probe->Split());
    QElapsedTimer t;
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
            const char *chart = id == 100 ? "chart-pie-extension" : "chart-bars-modification-year";
            std::printf("gui_bench phase=%s time_s=%.2f longest_stall_ms=%.1f", chart,
                        static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take(chart));
            std::printf("%s\n", probe->Split());
        }
    }
    for (KLT_U32 format : {0u, 9u}) {
        QString path = home + (format == 0 ? "/bench.html" : "/bench.xlsx");
        t.restart();
        ok = w->DoExportFile(path.toUtf8().constData(), format, 5, 0, 0, 0);
        const char *phase = format == 0 ? "save-html" : "save-xlsx";
        std::printf("gui_bench phase=%s ok=%d time_s=%.2f longest_stall_ms=%.1f", phase, ok,
                    static_cast<double>(t.nsecsElapsed()) / 1e9, probe->Take(phase));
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
    bool tools = false, scans_only = false;
    QString keep_msr;
    FILE *marks = nullptr;
    int trace_ms = 0;
    KLT_U32 threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--flat") && i + 1 < argc)
            flat = argv[++i];
        else if (!std::strcmp(argv[i], "--tools"))
            tools = true;
        else if (!std::strcmp(argv[i], "--scans-only"))
            scans_only = true;
        else if (!std::strcmp(argv[i], "--keep-msr") && i + 1 < argc)
            keep_msr = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--marks") && i + 1 < argc) {
            marks = std::fopen(argv[++i], "w");
            if (!marks) {
                std::perror(argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--trace-stalls") && i + 1 < argc)
            trace_ms = std::max(1, std::atoi(argv[++i]));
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
    StallProbe probe(marks);
    std::unique_ptr<StallTracer> tracer;
    if (trace_ms)
        tracer = std::make_unique<StallTracer>(trace_ms);
    Spin(500);
    double idle_stall = probe.Take("idle");
    double rss_idle = RssMb();
    std::printf("gui_bench phase=idle longest_stall_ms=%.1f rss_mb=%.1f window_mb=%.1f%s\n", idle_stall, rss_idle,
                rss_idle - rss_start, probe.Split());

    // A large directory's view-limit question: the largest limit offered (100,000 rows), answered
    // as soon as it shows (a poll would add its own delay to the results' time).
    LimitAnswer limits;
    app.installEventFilter(&limits);
    double stopped = 0, saved = 0;
    double seconds = Scan(&window, dir, threads, &stopped, &saved);
    double stall = probe.Take("scan");
    double rss = RssMb(), peak = PeakRssMb();
    std::string split = probe.Split();
    std::string same = CheckSavedReport(&window);
    probe.Take();
    std::printf("gui_bench phase=scan dir=%s threads=%u time_s=%.2f stopped_s=%.2f saved_s=%.2f engine_s=%.2f files=%u "
                "status=\"%s\" longest_stall_ms=%.1f rss_mb=%.1f peak_rss_mb=%.1f tree_mb=%.1f gui_mb=%.1f rows=%d "
                "categories=%d %s%s\n",
                dir, threads, seconds, stopped, saved,
                static_cast<double>(window.GetSizeManager()->GetProcessTime()) / 1000.0,
                window.GetSizeManager()->GetTotalFiles(), window.GetStatusText()->text().toUtf8().constData(), stall,
                rss, peak, TreeMb(&window), rss - rss_idle - TreeMb(&window),
                window.GetSizeView()->GetModel()->rowCount(), window.GetClsView()->GetModel()->rowCount(), same.c_str(),
                split.c_str());
    if (!scans_only) {
        SecondReportPhases(&window, &probe);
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
            std::string phase = "mode-" + std::to_string(combo->itemData(i).toUInt());
            std::printf("gui_bench phase=%s time_ms=%.1f categories=%d longest_stall_ms=%.1f", phase.c_str(),
                        static_cast<double>(t.nsecsElapsed()) / 1e6 - 60.0, window.GetClsView()->GetModel()->rowCount(),
                        probe.Take(phase));
            std::printf("%s\n", probe.Split());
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
            double apply_stall = probe.Take("filter-apply");
            std::printf("gui_bench phase=filter-apply active=%d time_ms=%.1f longest_stall_ms=%.1f%s\n",
                        window.IsFilterActive(), apply_ms, apply_stall, probe.Split());
            t.restart();
            window.ClsClearFilters();
            double clear_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            std::printf("gui_bench phase=filter-clear time_ms=%.1f longest_stall_ms=%.1f", clear_ms,
                        probe.Take("filter-clear"));
            std::printf("%s\n", probe.Split());
        }
        if (tools)
            ToolPhases(&window, &probe, home.path(), keep_msr);
    }
    if (flat) {
        seconds = Scan(&window, flat, threads, &stopped, &saved);
        stall = probe.Take("flat-scan");
        rss = RssMb(), peak = PeakRssMb();
        split = probe.Split();
        same = CheckSavedReport(&window);
        probe.Take();
        std::printf("gui_bench phase=flat-scan dir=%s time_s=%.2f stopped_s=%.2f saved_s=%.2f engine_s=%.2f files=%u "
                    "longest_stall_ms=%.1f rss_mb=%.1f peak_rss_mb=%.1f tree_mb=%.1f gui_mb=%.1f rows=%d "
                    "categories=%d %s%s\n",
                    flat, seconds, stopped, saved, static_cast<double>(window.GetSizeManager()->GetProcessTime()) / 1000.0,
                    window.GetSizeManager()->GetTotalFiles(), stall, rss, peak, TreeMb(&window),
                    rss - rss_idle - TreeMb(&window), window.GetSizeView()->GetModel()->rowCount(),
                    window.GetClsView()->GetModel()->rowCount(), same.c_str(), split.c_str());
    }
    if (flat && !scans_only) {
        for (KLT_U32 mode = 0; mode < 4; ++mode) {
            window.GetSizeManager()->GetSizeReport()->SetSortingMode(mode);
            QElapsedTimer t;
            t.start();
            window.FillSizeView(0);
            Spin(100);
            std::string phase = "sort-" + std::to_string(mode);
            std::printf("gui_bench phase=%s time_ms=%.1f longest_stall_ms=%.1f", phase.c_str(),
                        static_cast<double>(t.nsecsElapsed()) / 1e6 - 100.0, probe.Take(phase));
            std::printf("%s\n", probe.Split());
        }
        // Selections over the shown rows: all of them, a range from the first to the last, and
        // 10,000 scattered rows (which the removal below takes out).
        KLT_SizeGuiView *view = window.GetSizeView();
        int rows = view->model()->rowCount();
        auto selection_phase = [&](const char *phase, const std::function<void()> &select) {
            probe.Take();
            QElapsedTimer t;
            t.start();
            select();
            double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            Spin(50);
            int selected = 0; // the ranges do not overlap
            for (const QItemSelectionRange &range : view->selectionModel()->selection())
                selected += range.height();
            std::printf("gui_bench phase=%s rows=%d selected=%d time_ms=%.1f longest_stall_ms=%.1f", phase, rows,
                        selected, ms, probe.Take(phase));
            std::printf("%s\n", probe.Split());
        };
        selection_phase("select-all", [&] { view->selectAll(); });
        view->selectionModel()->clearSelection();
        view->setCurrentIndex(view->model()->index(0, 0));
        selection_phase("select-range", [&] {
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ShiftModifier);
            QCoreApplication::sendEvent(view, &end);
        });
        selection_phase("select-10000", [&] {
            std::vector<int> scattered;
            for (int r = 0; r < rows && scattered.size() < 10000; r += std::max(1, rows / 10000))
                scattered.push_back(r);
            view->SelectRows(std::move(scattered), QItemSelectionModel::ClearAndSelect);
        });
        QElapsedTimer t;
        t.start();
        window.GetSizeView()->scrollToBottom();
        Spin(100);
        stall = probe.Take("scroll-end");
        rss = RssMb();
        std::printf("gui_bench phase=scroll-end longest_stall_ms=%.1f rss_mb=%.1f gui_mb=%.1f%s\n", stall, rss,
                    rss - rss_idle - TreeMb(&window), probe.Split());
        // The 10,000 selected files taken out of the tree at once.
        KLT_U32 before = window.GetCurrentNode()->GetTotalFiles();
        probe.Take();
        t.restart();
        window.RemoveSelectedItems(0);
        double remove_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        window.FillSizeView(0);
        std::printf("gui_bench phase=remove-10000 removed=%u time_ms=%.1f with_refill_ms=%.1f longest_stall_ms=%.1f",
                    before - window.GetCurrentNode()->GetTotalFiles(), remove_ms,
                    static_cast<double>(t.nsecsElapsed()) / 1e6, probe.Take("remove-10000"));
        std::printf("%s\n", probe.Split());
    }
    probe.Take();
    QElapsedTimer t;
    t.start();
    window.close();
    double close_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    Spin(50);
    std::printf("gui_bench phase=close time_ms=%.1f longest_stall_ms=%.1f", close_ms, probe.Take("close"));
    std::printf("%s\n", probe.Split());
    if (marks)
        std::fclose(marks);
    return 0;
}
