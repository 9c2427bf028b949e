// Report-list benchmark: the report browser and the store's batch forms on many reports.
//
//   reports_bench [COUNT]        default 10000 (at least 2000)
//
// In a private home under $REPORTS_BENCH_DIR (default /dev/shm, else the temporary directory), COUNT small
// generated reports are stored in one batch. Then, under offscreen Qt:
//   - the browser: opened, filtered by each of its six fields, a value picked, all rows
//     selected and collected, the filter cleared. A 10 ms probe timer runs all along; the
//     longest gap between two of its ticks is printed per step (goal: under 50 ms each);
//   - the worker deletes 1,000 reports and imports 1,000 report files. Printed beside each:
//     the index writes it made and the time of one index write plus the same file operations
//     (removing the files; loading and saving the reports) timed in the same run (goal: the
//     worker's run within twice that).
//   - the side bar: the main window started on the same store with the reports pane shown and
//     a status broadcast every 250 ms. Printed: the longest broadcast and the longest probe gap
//     with the index unchanged (goal: a broadcast under 1 ms), then the same for the refill
//     after a report stored on another thread (goal: under 50 ms).
// Further phases add themselves to the table of phases at the end of this file.
#include "KLT_ConfigObj.h"
#include "KLT_ConfigSaveHook.h"
#include "KLT_ListDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewReports.h"
#include "KLT_ReportListModel.h"
#include "KLT_ReportWorkerRun.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SizeTreeWriter.h"
#include "VRM_Config.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::atomic<int> g_indexWrites{0};

void CountIndexWrite(const char *temp_path)
{
    if (temp_path && std::strstr(temp_path, KLT_REPORT_INDEX_FILE_NAME))
        ++g_indexWrites;
}

struct Bench
{
    VRM_Config *config;
    KLT_SizeConfigUser *user;
    KLT_ConfigObj *params;
    KLT_SizeReportManager *store;
    std::string home;
    int failures = 0;
};

void FillReport(KLT_SizeReport &report, int n)
{
    static const char *const labels[] = {"Home Folders", "Web Content", "Build Cache", "Mail Spool", "Databases",
                                         "Media Library", "Backups", "Logs"};
    static const char *const titles[] = {"Nightly", "Weekly Clean-up", "Quota Review", "Disk Space Analysis Report"};
    static const char *const inputs[] = {"/home", "/srv/www", "/var/cache/build", "/var/mail", "/var/lib/db",
                                         "/media", "/backup", "/var/log"};
    report.ClearAll();
    report.SetReportStatus(1);
    report.SetAbsTime(static_cast<KLT_U64>(n) + 1);
    char host[32], date[32], time[32];
    std::snprintf(host, sizeof host, "host-%02d", n % 60);
    std::snprintf(date, sizeof date, "20%02d/%02d/%02d", 20 + n / 4000 % 7, 1 + n / 300 % 12, 1 + n / 10 % 28);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", n / 60 % 24, n % 60, (n * 7) % 60);
    report.SetHostName(host);
    report.SetLabel(labels[n % 8]);
    report.SetReportTitle(titles[n % 4]);
    report.SetDate(date);
    report.SetTime(time);
    report.SetInputSignature(inputs[(n / 3) % 8]);
    report.SetInputDescription(inputs[(n / 3) % 8]);
    report.SetCommandName(labels[n % 8]);
    KLT_SizeTree *root = report.GetSizeTree();
    KLT_SizeTreeWriter writer(root);
    KLT_SizeTree *dir = writer.AddDirectory(root, "/data", 5, {});
    for (int i = 0; i < 10; ++i) {
        std::string name = "file" + std::to_string(i) + ".dat";
        KLT_SizeEntryInfo info;
        info.size = 1000 + static_cast<KLT_U64>(i) * 17 + static_cast<KLT_U64>(n);
        writer.AddFile(dir, name.c_str(), name.size(), info, info.size);
    }
    report.SetTotalFiles(10);
    report.SetTotalDirs(1);
}

// The GUI thread's longest pause while a step runs: a 10 ms timer notes the gaps between its
// ticks from just before the step until 50 ms after it.
class Probe
{
public:
    Probe()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
    }

    // Runs the step from the event loop; the longest gap in milliseconds.
    qint64 Measure(const std::function<void()> &step)
    {
        m_timer.start();
        QEventLoop loop;
        QTimer::singleShot(30, [&] {
            m_last = m_clock.elapsed();
            m_longest = 0;
            step();
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
        });
        loop.exec();
        m_timer.stop();
        return m_longest;
    }

    // Runs the event loop for ms milliseconds after start(); the longest gap in milliseconds.
    qint64 MeasureFor(int ms, const std::function<void()> &start)
    {
        m_timer.start();
        QEventLoop loop;
        QTimer::singleShot(30, [&] {
            m_last = m_clock.elapsed();
            m_longest = 0;
            start();
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        });
        loop.exec();
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void Row(Bench &b, const char *step, qint64 gap_ms, const QString &extra = QString())
{
    const bool ok = gap_ms < 50;
    b.failures += ok ? 0 : 1;
    std::printf("  %-34s longest gap %4lld ms  %s%s\n", step, static_cast<long long>(gap_ms), ok ? "ok" : "OVER 50 ms",
                qPrintable(extra));
}

// Accepts the first row of the next value picker.
void AcceptPicker()
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto *picker = qobject_cast<KLT_ListDlg *>(QApplication::activeModalWidget());
        if (!picker)
            return;
        timer->stop();
        timer->deleteLater();
        if (picker->GetList()->topLevelItemCount() > 0)
            picker->GetList()->setCurrentItem(picker->GetList()->topLevelItem(0));
        picker->accept();
    });
    timer->start();
}

void BrowserPhase(Bench &b)
{
    std::printf("browser over %u reports (offscreen Qt):\n", b.store->GetReportCount());
    Probe probe;
    std::unique_ptr<KLT_SizeReportsDlg> dialog;
    Row(b, "open", probe.Measure([&] {
        dialog = std::make_unique<KLT_SizeReportsDlg>(nullptr, b.config, b.user, b.params, b.store);
        dialog->Refresh();
        dialog->show();
    }));
    const char *values[] = {"Web", "Nightly", "20", "12:", "host-0", "/var"};
    for (int mode = 0; mode < 6; ++mode) {
        const QString name = dialog->GetModeCombo()->itemText(mode);
        Row(b, qPrintable("mode " + name), probe.Measure([&] { dialog->GetModeCombo()->setCurrentIndex(mode); }));
        const qint64 gap = probe.Measure([&] {
            dialog->GetFilterText()->setText(values[mode]);
            dialog->FilterReports();
        });
        Row(b, qPrintable("filter " + name), gap, QString("  (%1 rows)").arg(dialog->GetModel()->rowCount()));
    }
    dialog->GetModeCombo()->setCurrentIndex(4);
    qint64 gap = probe.Measure([&] {
        AcceptPicker();
        dialog->SelectFilter();
    });
    Row(b, "pick a host", gap, QString("  (%1 rows)").arg(dialog->GetModel()->rowCount()));
    Row(b, "clear filter", probe.Measure([&] { dialog->ResetFilter(); }));
    KLT_U32 collected = 0;
    gap = probe.Measure([&] {
        dialog->GetView()->selectAll();
        dialog->GetView()->setCurrentIndex(dialog->GetModel()->index(0, 0));
        dialog->GetView()->selectAll();
        KLT_ReportCopies copies;
        dialog->CollectChosenReports(false, &copies);
        collected = copies.Count();
    });
    Row(b, "select all and collect", gap, QString("  (%1 records)").arg(collected));
    Row(b, "clear filter", probe.Measure([&] { dialog->ResetFilter(); }));
    dialog.reset();
}

// Runs the request on a worker and waits for it; seconds, or -1 when it failed.
double RunWorker(Bench &b, const std::function<int(KLT_SizeReportWorker &)> &request)
{
    KLT_SizeReportWorker worker(b.config, b.user, b.params, b.store);
    auto start = Clock::now();
    if (!request(worker))
        return -1;
    worker.Wait(KLT_INFINITE);
    const double seconds = Since(start);
    return worker.GetProcessStatus() == KLT_PROCESS_READY ? seconds : -1;
}

double TimeIndexWrite(Bench &b)
{
    auto start = Clock::now();
    b.store->SaveIndex();
    return Since(start);
}

void Compare(Bench &b, const char *what, double worker, int writes, double baseline)
{
    const bool ok = worker >= 0 && worker <= 2 * baseline;
    b.failures += ok ? 0 : 1;
    std::printf("  %-34s %7.3f s, %d index writes; one write + file work %7.3f s: %.2fx  %s\n", what, worker, writes,
                baseline, baseline > 0 ? worker / baseline : 0.0, ok ? "ok" : "OVER 2x");
}

void WorkerPhase(Bench &b)
{
    const int n = 1000;
    std::printf("worker on the store of %u reports:\n", b.store->GetReportCount());
    const std::string saved = b.home + "/saved";
    const std::string scratch = b.home + "/scratch";
    fs::create_directories(saved);
    fs::create_directories(scratch);

    // The oldest 1,000 reports: their files kept aside for the import, then deleted.
    std::vector<KLT_U32> ids;
    std::vector<std::string> files;
    for (auto *it = b.store->GetReportIndex()->GetHead(); it && static_cast<int>(ids.size()) < n; it = it->next) {
        ids.push_back(it->GetId());
        files.push_back(it->GetValue()->GetFileName());
    }
    std::vector<std::string> kept;
    for (size_t i = 0; i < files.size(); ++i) {
        kept.push_back(saved + "/r" + std::to_string(i) + ".msr");
        fs::copy_file(files[i], kept.back());
        fs::copy_file(files[i], scratch + "/d" + std::to_string(i) + ".msr");
    }
    KLT_ReportCopies copies;
    KLT_CollectReportCopies(b.store->GetReportIndex(), ids, &copies, nullptr);
    g_indexWrites = 0;
    const double del = RunWorker(b, [&](KLT_SizeReportWorker &w) { return w.DeleteReports(&copies); });
    const int del_writes = g_indexWrites;
    // The same file work: one index write and the removal of as many files.
    double base = TimeIndexWrite(b);
    auto start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i)
        fs::remove(scratch + "/d" + std::to_string(i) + ".msr");
    base += Since(start);
    Compare(b, "delete 1,000 reports", del, del_writes, base);

    KLT_List<KLT_U32> list;
    for (const std::string &path : kept)
        list.AddItemToTail(0, path.c_str());
    g_indexWrites = 0;
    const double imp = RunWorker(b, [&](KLT_SizeReportWorker &w) { return w.ImportReports(&list); });
    const int imp_writes = g_indexWrites;
    base = TimeIndexWrite(b);
    start = Clock::now();
    KLT_SizeReport report(b.config, b.user, b.params);
    for (size_t i = 0; i < kept.size(); ++i) {
        KLT_U32 error = 0;
        report.ClearAll();
        report.Load(kept[i].c_str(), 1, nullptr, &error);
        report.Save((scratch + "/i" + std::to_string(i) + ".msr").c_str(), nullptr, nullptr, &error);
    }
    base += Since(start);
    Compare(b, "import 1,000 report files", imp, imp_writes, base);
    if (b.store->GetReportCount() == 0)
        ++b.failures;
}

// The reports pane of a main window started on the bench's store (the bench's own manager is
// no longer used): broadcasts every 250 ms, first over an unchanged index, then after a report
// stored on another thread, as an analysis's end stores it.
void SideBarPhase(Bench &b)
{
    KLT_SetMessageBoxHook([](QMessageBox *, QMessageBox::Icon, const QString &, const QString &) { return QMessageBox::Ok; });
    KLT_SizeGui window;
    if (!window.Init()) {
        std::printf("side bar: the main window does not start\n");
        ++b.failures;
        return;
    }
    window.GetUserConfig()->SetFirstStart(0);
    window.GetUserConfig()->SetMaxReportsInDatabase(b.store->GetReportCount() * 2);
    if (!window.StartGui(nullptr)) {
        std::printf("side bar: the main window does not start\n");
        ++b.failures;
        return;
    }
    KLT_MultiView *pane = window.GetSideBar()->GetView(2);
    pane->SetViewMode(KLT_VIEW_REPORTS, nullptr);
    auto *reports = dynamic_cast<KLT_MultiViewReports *>(pane->GetTool());
    KLT_SizeReportManager *store = window.GetReportManager();
    std::printf("side bar over %u reports (offscreen Qt), a broadcast every 250 ms:\n", store->GetReportCount());
    if (!reports || reports->GetModel()->rowCount() != static_cast<int>(store->GetReportCount())) {
        std::printf("  the reports pane does not list the store\n");
        ++b.failures;
        return;
    }
    Probe probe;
    double longest_ms = 0;
    int broadcasts = 0;
    QTimer ticks;
    ticks.setInterval(250);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        auto start = Clock::now();
        window.GetSideBar()->UpdateStatus(window.GetSizeManager());
        longest_ms = std::max(longest_ms, Since(start) * 1000.0);
        ++broadcasts;
    });
    auto report_row = [&](const char *what, double goal_ms, qint64 gap) {
        const bool ok = longest_ms < goal_ms;
        b.failures += ok ? 0 : 1;
        std::printf("  %-34s %2d broadcasts, longest %7.3f ms (goal < %g ms), longest gap %4lld ms  %s\n", what,
                    broadcasts, longest_ms, goal_ms, static_cast<long long>(gap), ok ? "ok" : "OVER");
    };
    qint64 gap = probe.MeasureFor(2600, [&] { ticks.start(); });
    ticks.stop();
    report_row("unchanged index", 1.0, gap);

    KLT_SizeReport report(b.config, b.user, b.params);
    FillReport(report, 99999);
    report.SetAbsTime(KLT_U64(1) << 60);
    KLT_U32 id = KLT_NO_ID;
    std::thread saver([&] { store->AddReport(nullptr, &report, &id, nullptr); });
    saver.join();
    longest_ms = 0;
    broadcasts = 0;
    gap = probe.MeasureFor(600, [&] { ticks.start(); });
    ticks.stop();
    report_row("refill after a new report", 50.0, gap);
    if (reports->GetModel()->rowCount() == 0 || reports->GetModel()->GetRow(0).id != id) {
        std::printf("  the new report is not on top\n");
        ++b.failures;
    }
}

// The phases, in order.
const struct
{
    const char *name;
    void (*run)(Bench &);
} kPhases[] = {
    {"browser", BrowserPhase},
    {"worker", WorkerPhase},
    {"side bar", SideBarPhase},
};

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // In memory where the machine offers it (the store syncs every file), else the temporary
    // directory.
    const char *base = std::getenv("REPORTS_BENCH_DIR");
    const std::string where = base && *base                 ? base
                              : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                : fs::temp_directory_path().string();
    std::string pattern = (fs::path(where) / "reports-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string home = pattern;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    int failures = 0;
    {
        QApplication app(argc, argv);
        VRM_Config config;
        KLT_ConfigObj params("Params");
        KLT_SizeConfigUser user(&config, &params);
        // The main window of the side-bar phase finds the store where its defaults put it.
        user.SetReportsDirectory((home + "/data/orvandi/reports").c_str());
        user.SetMaxReportsInDatabase(static_cast<KLT_U32>(count) * 2);
        KLT_SizeReportManager store(&config, &user, &params);
        if (!store.Init()) {
            std::fprintf(stderr, "cannot open the store in %s\n", home.c_str());
            return 1;
        }
        std::printf("report-list benchmark: %d reports in %s\n", count, home.c_str());
        auto start = Clock::now();
        KLT_SizeReport report(&config, &user, &params);
        store.BeginBatch();
        for (int i = 0; i < count; ++i) {
            FillReport(report, i);
            if (!store.AddReport(nullptr, &report, nullptr, nullptr)) {
                std::fprintf(stderr, "store %d failed\n", i);
                return 1;
            }
        }
        store.EndBatch();
        std::printf("stored in %.2f s\n\n", Since(start));
        KLT_SetConfigSaveHook(CountIndexWrite);
        Bench bench{&config, &user, &params, &store, home};
        for (const auto &phase : kPhases) {
            phase.run(bench);
            std::printf("\n");
        }
        KLT_SetConfigSaveHook(nullptr);
        failures = bench.failures;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    std::printf("%s\n", failures ? "SOME GOALS MISSED" : "all goals met");
    return failures ? 1 : 0;
}
