// Results window benchmark: the size results window on the reports of two make-tree trees.
//
//   results_window_bench [FILES...]        default 100000 1000000
//
// Uses (or makes) `make-tree DIR --files N --seed 7` under $REPORT_BENCH_TREES (default
// /tmp/scan-bench) and a flat tree of 100,000 files (`--max-depth 0`); each tree is read into a
// report in a child process and saved, then loaded here. Per report it opens the window and
// prints the time from UpdateDialog to the first painted rows, then per step (open, the
// largest directory, the root classified by extension, a filter by the largest category, the
// flat 100,000-entry directory sorted by size) the longest gap of a 1 ms timer on the GUI
// thread, and the resident memory above the report's tree (GetTreeMemory).
#include "KLT_MessageBox.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SystemInit.h"
#include "KLT_Time.h"
#include "KLT_UserList.h"
#include "KLT_ViewLimitDlg.h"
#include "VRM_Config.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// posix_spawnp takes the child's environment explicitly, so passing this gives the tree maker the
// same variables as this process, including the changes main makes to HOME and the XDG ones.
extern char **environ;
namespace fs = std::filesystem;

namespace {

// Largest gap between two firings of a 1 ms timer, less the period.
class StallProbe
{
public:
    // The timer fires only while the GUI thread runs its event loop, so a long call on that thread
    // shows up as a late tick. Ticks at 5 ms and 58 ms lie 53 ms apart, which counts as a gap of
    // 52 ms once the 1 ms period is taken off. It needs a QApplication to exist first.
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last - 1000000);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(1);
    }
    // Returns the longest gap in milliseconds since the previous Take and starts a new
    // measurement. With m_last back at -1, the next tick only sets a starting point, so no gap is
    // counted across two measurements. The clamp at 0 covers a run in which no gap was recorded.
    double Take()
    {
        double ms = static_cast<double>(std::max<qint64>(m_longest, 0)) / 1e6;
        m_longest = 0;
        m_last = -1;
        return ms;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Time of the previous tick in nanoseconds on m_clock; -1 means there is no tick to measure
    // from yet.
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

// The second number in statm is the resident size in pages; 25600 pages of 4096 bytes give 100.0.
// The unit is 1048576 bytes, the same as Step uses for the tree, so the two can be subtracted.
double RssMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Runs the event loop for at least this long instead of sleeping, so that timers, the stall probe
// among them, and paints go on meanwhile.
void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the program found through PATH and waits for it. The result is 1 for a normal exit with
// status 0 and 0 for everything else, the reverse of an exit status.
int RunProgram(const std::vector<std::string> &argv)
{
    // The pointers refer to the strings in argv, which outlive the call; the list must end with a
    // null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return 0;
    int status = 0;
    return waitpid(pid, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads a directory tree into the report with lstat, one entry per file and directory.
bool ReadTree(KLT_SizeReport *report, const std::string &top)
{
    KLT_SizeTreeWriter writer(report->GetSizeTree(), 1);
    KLT_SizeEntryInfo info;
    KLT_SizeTree *root = writer.AddDirectory(report->GetSizeTree(), top.c_str(), top.size(), info);
    // Directories still to be read, each with its node in the report. An explicit stack keeps the
    // depth of the tree from using up the call stack.
    std::vector<std::pair<std::string, KLT_SizeTree *>> stack{{top, root}};
    while (!stack.empty()) {
        auto [path, node] = stack.back();
        stack.pop_back();
        std::error_code ec;
        // With the error code, a directory that cannot be opened gives an empty range and stays in
        // the report without entries.
        for (const fs::directory_entry &e : fs::directory_iterator(path, ec)) {
            std::string name = e.path().filename().string();
            struct stat st;
            // lstat does not follow symbolic links, so a link to a directory is added as a file
            // and a loop of links is never walked. An entry that has vanished is skipped.
            if (lstat(e.path().c_str(), &st) != 0)
                continue;
            KLT_SizeEntryInfo fi;
            fi.size = static_cast<KLT_U64>(st.st_size);
            fi.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            fi.ownerId = 0;
            if (S_ISDIR(st.st_mode)) {
                KLT_SizeTree *sub = writer.AddDirectory(node, name.c_str(), name.size(), fi);
                if (sub)
                    stack.emplace_back(e.path().string(), sub);
            } else {
                writer.AddFile(node, name.c_str(), name.size(), fi, fi.size);
            }
        }
        writer.Flush();
    }
    return root != nullptr;
}

// The saved report of a tree (made once, in a child, so that its memory is not counted here).
bool SaveReport(const std::string &tree, const std::string &saved)
{
    pid_t child = fork();
    if (child == 0) {
        KLT_SizeReport report(nullptr, nullptr, nullptr);
        KLT_UserInfo *user = nullptr;
        report.GetUserList()->AddUser("bench", &user);
        if (!ReadTree(&report, tree))
            _exit(1);
        // The totals are copied from the finished tree into the report before it is saved.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalDirs(report.GetSizeTree()->GetTotalDirs());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
        report.SetCommandName("Results Window Benchmark");
        report.SetAbsTime(KLT_GetAbsTime());
        KLT_U32 error = 0;
        // _exit leaves the child without running the exit handlers or flushing the stdio buffers
        // it inherited, so the parent's Qt objects are not torn down here and its pending output
        // is not printed twice.
        _exit(report.Save(saved.c_str(), nullptr, nullptr, &error) ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and counts as failure before waitpid is reached; waitpid(-1) would
    // wait for any child.
    return child > 0 && waitpid(child, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the tree's path, or an empty string if the script fails. A directory that already exists
// under the name is used as it is, whatever the options say, so after a change of options the old
// tree has to be removed.
std::string MakeTree(const std::string &trees, const std::string &name, const std::vector<std::string> &options)
{
    std::string tree = trees + "/" + name;
    if (fs::exists(tree))
        return tree;
    std::string make_tree = std::string(ORV_SOURCE_DIR) + "/../shared/bench/make-tree";
    if (const char *shared = std::getenv("SHARED"))
        make_tree = std::string(shared) + "/bench/make-tree";
    std::printf("results_window_bench: making %s ...\n", tree.c_str());
    std::fflush(stdout);
    fs::create_directories(trees);
    std::vector<std::string> argv{"python3", make_tree, tree};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv) ? tree : std::string();
}

// Answers the display-limit dialog with the largest limit.
void AnswerLimitDialogs()
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    // A modal dialog runs an event loop of its own, in which this timer still fires; without it
    // the benchmark would wait for a user. The dialog may stand for up to about 5 ms before it is
    // answered, and that falls into the measured times.
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto *d = qobject_cast<KLT_ViewLimitDlg *>(QApplication::activeModalWidget())) {
            d->GetSpinBox()->setValue(d->GetSpinBox()->maximum());
            d->accept();
        }
    });
    timer->start();
}

// Paint events of the size view's viewport.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QAbstractItemModel *model) : m_model(model) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Paints of a still empty view do not count: only the first one after Arm with rows in the
        // model is timed. The time is taken as the event arrives, before the view has drawn it.
        if (event->type() == QEvent::Paint && !m_painted && m_armed && m_model->rowCount() > 0) {
            m_painted = true;
            m_ms = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        }
        // Returning false passes the event on, so the viewport still paints.
        return false;
    }
    void Arm()
    {
        m_painted = false;
        m_armed = true;
        m_clock.start();
    }
    QAbstractItemModel *m_model;
    bool m_painted = false;
    bool m_armed = false;
    double m_ms = 0;
    QElapsedTimer m_clock;
};

// Waits up to 120 s until the classifier is idle and its view has rows. Being idle is not enough,
// since a classifier that has shown nothing yet may be idle too.
bool WaitCategories(KLT_SizeResultsDlg *w)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE && w->GetClsView()->model()->rowCount() > 0)
            return true;
    }
    return false;
}

// The order of the members matters: user is given pointers to config and params, so both must be
// constructed before it and destroyed after it.
struct Env
{
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    KLT_SizeConfigUser user{&config, &params};
};

// Prints one row and, through Take, ends the probe's measurement for the step. With 420 MiB
// resident, a base of 180 and a tree of 200 MiB, the extra memory is 40.
void Step(const char *report, const char *step, StallProbe &probe, double rss_base, KLT_U64 tree_bytes, double ms)
{
    double extra = RssMb() - rss_base - static_cast<double>(tree_bytes) / 1048576.0;
    std::printf("%-9s %-22s %10.1f %16.1f %14.1f\n", report, step, ms, probe.Take(), extra);
    std::fflush(stdout);
}

void BenchReport(Env &env, const char *label, const std::string &saved, const std::string &flat_saved, StallProbe &probe)
{
    // Lets pending events from the previous report run before the base is read. The base is taken
    // before the load, so whatever loading uses beyond the tree itself counts as extra.
    Spin(200);
    double rss_base = RssMb();
    auto *report = new KLT_SizeReport(&env.config, &env.user, &env.params);
    KLT_U32 error = 0;
    if (!report->Load(saved.c_str(), 1, nullptr, &error)) {
        std::fprintf(stderr, "results_window_bench: cannot load %s (%u)\n", saved.c_str(), error);
        delete report;
        return;
    }
    KLT_U64 tree_bytes = report->GetTreeMemory();
    probe.Take();
    {
        KLT_SizeResultsDlg window(nullptr, nullptr, &env.config, &env.user, &env.params, report, nullptr);
        // From here on this function no longer deletes the report; only the failed load above
        // does.
        window.SetDeleteReport(1);
        window.show();
        Spin(100);
        // The filter goes in after the window has been shown and its first events handled, so the
        // clock covers UpdateDialog and not the opening of the window.
        PaintWatch paint(window.GetSizeView()->model());
        window.GetSizeView()->viewport()->installEventFilter(&paint);
        probe.Take();
        paint.Arm();
        window.UpdateDialog();
        while (!paint.m_painted && paint.m_clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        double first_paint = paint.m_ms;
        WaitCategories(&window);
        Step(label, "open (first paint)", probe, rss_base, tree_bytes, first_paint);

        // The largest directory: the first row.
        QElapsedTimer t;
        window.GetSizeView()->setCurrentIndex(window.GetSizeView()->model()->index(0, 0));
        // Started after the selection, so the time covers opening the directory and classifying
        // it.
        t.start();
        window.OpenDirectory();
        WaitCategories(&window);
        Step(label, "largest directory", probe, rss_base, tree_bytes, static_cast<double>(t.nsecsElapsed()) / 1e6);

        // The root, classified by extension.
        t.restart();
        // Climbs until the current node has no parent, however deep the previous step went.
        while (window.GetCurrentNode()->GetParentTree())
            window.GoUp();
        WaitCategories(&window);
        Step(label, "root by extension", probe, rss_base, tree_bytes, static_cast<double>(t.nsecsElapsed()) / 1e6);

        // A filter by the largest category.
        window.GetClsView()->setCurrentIndex(window.GetClsView()->model()->index(0, 0));
        t.restart();
        window.ClsSetFilters();
        // This wait lies inside the timed span, so the filter step never prints less than 50 ms.
        Spin(50);
        Step(label, window.IsFilterActive() ? "filter by category" : "filter (not applied)", probe, rss_base, tree_bytes,
             static_cast<double>(t.nsecsElapsed()) / 1e6);
        // The filter is removed and the probe emptied, so this work is not charged to the next
        // measurement.
        window.ClsClearFilters();
        Spin(50);
        probe.Take();
    }
    Spin(100);
    probe.Take();

    // The flat directory of 100,000 entries, sorted by size.
    auto *flat = new KLT_SizeReport(&env.config, &env.user, &env.params);
    if (!flat->Load(flat_saved.c_str(), 1, nullptr, &error)) {
        delete flat;
        return;
    }
    KLT_U64 flat_bytes = flat->GetTreeMemory();
    // Unlike rss_base, this is read after the load, with the tree taken off. At 300 MiB after
    // loading a 10 MiB tree it is 290; if the process later stands at 312, the row shows 312 - 290
    // - 10 = 12, the growth since the load.
    double rss_flat = RssMb() - static_cast<double>(flat_bytes) / 1048576.0;
    {
        KLT_SizeResultsDlg window(nullptr, nullptr, &env.config, &env.user, &env.params, flat, nullptr);
        window.SetDeleteReport(1);
        window.show();
        Spin(100);
        PaintWatch paint(window.GetSizeView()->model());
        window.GetSizeView()->viewport()->installEventFilter(&paint);
        probe.Take();
        paint.Arm();
        window.UpdateDialog();
        while (!paint.m_painted && paint.m_clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        WaitCategories(&window);
        std::printf("%-9s %-22s %10.1f %16.1f %14.1f   rows=%d\n", label, "flat 100,000 by size", paint.m_ms, probe.Take(),
                    RssMb() - rss_flat - static_cast<double>(flat_bytes) / 1048576.0,
                    window.GetSizeView()->model()->rowCount());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtol(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {100000, 1000000};
    // The temporary home keeps the user's own settings out of the run. The XDG variables would
    // take precedence over HOME, so they are unset, and all of this has to happen before
    // QApplication is constructed.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qunsetenv(v);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!KLT_InitSystem(-1))
        return 1;
    // Message boxes are answered with Yes through the hook, since nobody is there to click.
    KLT_SetMessageBoxHook([](QMessageBox *, QMessageBox::Icon, const QString &, const QString &) { return QMessageBox::Yes; });
    AnswerLimitDialogs();

    const char *trees_env = std::getenv("REPORT_BENCH_TREES");
    std::string trees = trees_env && *trees_env ? trees_env : "/tmp/scan-bench";
    std::string flat_tree = MakeTree(trees, "flat100000", {"--files", "100000", "--seed", "7", "--max-depth", "0"});
    // The saved reports go into the temporary home and are made anew on each run, while the trees
    // stay in their directory for later runs.
    std::string work = home.path().toStdString();
    std::string flat_saved = work + "/flat.msr";
    if (flat_tree.empty() || !SaveReport(flat_tree, flat_saved)) {
        std::fprintf(stderr, "results_window_bench: cannot make the flat report\n");
        return 1;
    }
    Env env;
    StallProbe probe;
    std::printf("%-9s %-22s %10s %16s %14s\n", "report", "step", "time_ms", "longest_gap_ms", "extra_rss_mb");
    for (long files : sizes) {
        std::string tree = MakeTree(trees, "t" + std::to_string(files), {"--files", std::to_string(files), "--seed", "7"});
        std::string saved = work + "/t" + std::to_string(files) + ".msr";
        if (tree.empty() || !SaveReport(tree, saved)) {
            std::fprintf(stderr, "results_window_bench: cannot make the report of %ld files\n", files);
            return 1;
        }
        std::string label = std::to_string(files);
        BenchReport(env, label.c_str(), saved, flat_saved, probe);
    }
    // The goals are only printed for comparison with the rows; the exit status does not depend on
    // them.
    std::printf("goals: first paint < 1000 ms; no gap > 50 ms; extra memory < 64 MB\n");
    return 0;
}
