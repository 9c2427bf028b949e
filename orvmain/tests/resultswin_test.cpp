// The size results window on fixture reports: descent, Up, status texts, categories, the
// report-origin question, clipboard texts, removal after moves and deletes; the view loader's
// direct and worker fills, display limit and cancel; the loader progress dialog; charts and
// slides dialogs.
#include "gui_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_ChartDlg.h"
#include "KLT_DeleteDlg.h"
#include "KLT_EntryDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_ResultsViews.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchRule.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeSaveReportDlg.h"
#include "KLT_SqlInterface.h"
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SizeViewLoader.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"
#include "KLT_StatusWidgets.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "KLT_ViewLimitDlg.h"
#include "VRM_Config.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <string>
#include <atomic>
#include <thread>

using namespace orv_test;

namespace {

// Entry data for a file changed just now. Without an owner argument the file has none, and texts
// that name the owner show a placeholder.
KLT_SizeEntryInfo Info(KLT_U64 size, KLT_U32 owner = KLT_NO_ID)
{
    KLT_SizeEntryInfo info;
    info.size = size;
    info.ownerId = owner;
    info.modificationTime = KLT_GetAbsTime();
    return info;
}

// Adds a file whose counted space equals its size. A further name of a hard-linked file needs the
// writer's own AddFile instead, with the extraLink mark and a counted space of 0.
tagKLT_SIZE_LIST_ITEM *AddFile(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *name, KLT_U64 size,
                               KLT_U32 owner = KLT_NO_ID)
{
    return w.AddFile(dir, name, std::strlen(name), Info(size, owner), size);
}

KLT_SizeTree *AddDir(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *name)
{
    return w.AddDirectory(dir, name, std::strlen(name), KLT_SizeEntryInfo{});
}

// The fixture report: /data holds a.txt 10, b.txt 20, c.jpg 30 (alice), sub/ (d.jpg 40,
// e.txt 50) and empty/; made here and now unless told otherwise.
struct Fixture
{
    // Builds tree and totals by hand. The space is 10 + 20 + 30 + 40 + 50 = 150 in five files, and
    // the tests' percentages are shares of this 150.
    explicit Fixture(bool here = true)
    {
        config.SetProductType(0);
        KLT_UserInfo *user = nullptr;
        // alice is the first user added and c.jpg names her by the id 0. A user added before her
        // would make that 0 point to somebody else.
        report->GetUserList()->AddUser("alice", &user);
        {
            // The extra block ends the writer before the totals are set and before a window reads
            // the tree; the other fixtures keep to the same pattern.
            KLT_SizeTreeWriter w(report->GetSizeTree());
            data = AddDir(w, report->GetSizeTree(), "/data");
            AddFile(w, data, "a.txt", 10);
            AddFile(w, data, "b.txt", 20);
            AddFile(w, data, "c.jpg", 30, 0);
            sub = AddDir(w, data, "sub");
            AddFile(w, sub, "d.jpg", 40);
            AddFile(w, sub, "e.txt", 50);
            AddDir(w, data, "empty");
        }
        report->SetTotalFiles(5);
        report->SetTotalSpace(150);
        report->SetProcessedFiles(5);
        report->SetProcessedSpace(150);
        report->SetShowUsers(1);
        report->SetCommandName("Fixture Profile");
        char host[256] = {};
        KLT_GetHostName(host, sizeof host);
        // The window compares the report's host with the machine it runs on. Any other name makes
        // it ask before it touches files, which one test wants and the others avoid.
        report->SetHostName(here ? host : "elsewhere");
        report->SetDate("2015-03-01");
        report->SetAbsTime(KLT_GetAbsTime());
    }
    // Returns null if the window could not be filled. The window works on the fixture's report
    // through a plain pointer, so removals in the window change the tree that the tests inspect
    // through f, and the window must go before the fixture.
    std::unique_ptr<KLT_SizeResultsDlg> Open()
    {
        auto w = std::make_unique<KLT_SizeResultsDlg>(nullptr, nullptr, &config, &user, &params, report.get(), nullptr);
        if (!w->UpdateDialog())
            return nullptr;
        return w;
    }

    Home home;
    // The declaration order is the building order: user needs config and params, report needs all
    // three.
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    KLT_SizeConfigUser user{&config, &params};
    std::unique_ptr<KLT_SizeReport> report = std::make_unique<KLT_SizeReport>(&config, &user, &params);
    // Nodes of /data and /data/sub inside the report's tree, kept for comparison with the window's
    // current node; the fixture does not own them.
    KLT_SizeTree *data = nullptr;
    KLT_SizeTree *sub = nullptr;
};

// Reads the names, which stand in column 1, from top to bottom, so that a comparison checks the
// sorting as well as the content.
QStringList Names(KLT_SizeGuiModel *model)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->data(model->index(r, 1), Qt::DisplayRole).toString();
    return out;
}

// Selects the rows whose names (as given, raw) the view shows.
void SelectRows(QTreeView *view, const QStringList &names)
{
    // The view may show a name in another form than the one stored, for instance one with a line
    // break, so the wanted names go through the same conversion before they are compared with the
    // cells.
    QStringList shown;
    for (const QString &name : names)
        shown << KLT_ScreenName(name);
    view->clearSelection();
    QAbstractItemModel *model = view->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (shown.contains(model->data(model->index(r, 1), Qt::DisplayRole).toString())) {
            // The Rows flag widens the selection from the one cell to its whole row, and rows
            // chosen earlier in the loop stay selected.
            view->selectionModel()->select(model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            // The last match becomes the current row, which OpenDirectory can then work on;
            // NoUpdate keeps the selection as it is.
            view->selectionModel()->setCurrentIndex(model->index(r, 0), QItemSelectionModel::NoUpdate);
        }
}

// Waits until the window's classification has completed and been shown.
bool WaitForCategories(KLT_SizeResultsDlg *w)
{
    return QTest::qWaitFor(
        [w] {
            // Runs the window's periodic step by hand in each round, so the wait does not depend
            // on the window's own timer interval.
            w->TickNow();
            return w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE && w->GetClsView()->model()->rowCount() > 0;
        },
        kLongWait);
}

// Runs fn on the next modal dialog of type T once it shows, then closes it.
template <class T> void OnModal(std::function<void(T *)> fn, int result = QDialog::Rejected)
{
    // A modal dialog blocks the code that opens it, so this must be called before the action that
    // opens it. Several calls for different types can be pending together, as each waits for its
    // own type.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, result] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stops before fn runs, because fn may wait in an event loop of its own, where the
            // timer would otherwise fire again and answer the same dialog twice.
            timer->stop();
            timer->deleteLater();
            fn(d);
            // The dialog ends with the result given at the call; the default rejects it, which the
            // tests use as a cancel. What fn captures by reference must still exist at this point.
            d->done(result);
        }
    });
    timer->start();
}

// A real directory top holding sub/ (a.jpg 10, b.txt 20) and c.jpg 30, and a report of it made
// here and now (its files as the disk shows them); top's node (null when a file cannot be
// written), sub's in *sub.
KLT_SizeTree *DiskTop(KLT_SizeReport *report, const QString &top, KLT_SizeTree **sub)
{
    QDir().mkpath(top + "/sub");
    // Writes files of exactly the sizes that the tree records below, 60 bytes in all; a short
    // write ends the setup with null.
    for (auto [name, size] : {std::pair{"sub/a.jpg", 10}, std::pair{"sub/b.txt", 20}, std::pair{"c.jpg", 30}}) {
        QFile file(top + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
            return nullptr;
    }
    // Records a file with the modification time read back from the disk. Info alone would stamp
    // the present moment, which is close to the file's own time but not equal to it.
    auto seen = [&](KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *rel, const char *name, KLT_U64 size) {
        struct stat st = {};
        stat(QFile::encodeName(top + "/" + rel).constData(), &st);
        KLT_SizeEntryInfo info = Info(size);
        info.modificationTime = KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        w.AddFile(dir, name, std::strlen(name), info, size);
    };
    KLT_SizeTree *node = nullptr;
    {
        KLT_SizeTreeWriter w(report->GetSizeTree());
        QByteArray path = top.toUtf8();
        node = AddDir(w, report->GetSizeTree(), path.constData());
        *sub = AddDir(w, node, "sub");
        seen(w, *sub, "sub/a.jpg", "a.jpg", 10);
        seen(w, *sub, "sub/b.txt", "b.txt", 20);
        seen(w, node, "c.jpg", "c.jpg", 30);
    }
    report->SetTotalFiles(3);
    report->SetTotalSpace(60);
    char host[256] = {};
    KLT_GetHostName(host, sizeof host);
    // With this machine's name in the report, the window accepts it as made here and deletes
    // without the question about its origin.
    report->SetHostName(host);
    report->SetAbsTime(KLT_GetAbsTime());
    return node;
}

// A node of n files "f<i>" of size i + 1 below /big.
KLT_SizeTree *BigNode(KLT_SizeReport *report, KLT_U32 n)
{
    KLT_SizeTreeWriter w(report->GetSizeTree(), 1);
    KLT_SizeTree *big = AddDir(w, report->GetSizeTree(), "/big");
    for (KLT_U32 i = 0; i < n; ++i) {
        std::string name = "f" + std::to_string(i);
        // The sizes run from 1 to n without repeats, so the order by size is unambiguous: with n =
        // 3001 the first row is f3000 with 3001 bytes.
        AddFile(w, big, name.c_str(), i + 1);
    }
    return big;
}

// A progress source without a process behind it. The tests set its status directly, and start lets
// them choose the elapsed time; 0 leaves the dialog's time cell without text.
class Progress : public KLT_ProgressObjEx
{
public:
    KLT_U64 GetStartTime() override { return start; }
    KLT_U64 start = 0;
};

} // namespace

// Each slot builds its own fixture. The loader's static hooks and the file dialog hook are shared
// by the whole program, so a test that sets one puts it back before it ends; otherwise the next
// test would call into variables that no longer exist.
class ResultsWinTest : public QObject
{
    Q_OBJECT
private slots:
    void OpensAtFirstLevelWithSeveralEntries()
    {
        Fixture f;
        auto w = f.Open();
        QVERIFY(w);
        // The root holds the single entry /data, so the window opens one level down, where there
        // is something to choose from.
        QCOMPARE(w->GetCurrentNode(), f.data);
        QCOMPARE(w->windowTitle(), QString("Fixture Profile"));
        QVERIFY(w->GetToolButton("Up")->isEnabled());
        QVERIFY(!w->GetToolButton("Actions")->isEnabled());
        // Largest first; the directory without files is not listed.
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"sub", "c.jpg", "b.txt", "a.txt"}));
        QCOMPARE(w->GetStatusLabel()->text(), QString("5 Files, %1").arg(KLT_ScreenSize(150)));
        QCOMPARE(w->GetStatusText()->text(), QString("/data"));
        // The UserRole of the first column tells the kind of row: 1000 for the directory sub, 1001
        // for the file c.jpg.
        QCOMPARE(w->GetSizeView()->GetModel()->data(w->GetSizeView()->GetModel()->index(0, 0), Qt::UserRole).toInt(), 1000);
        QCOMPARE(w->GetSizeView()->GetModel()->data(w->GetSizeView()->GetModel()->index(1, 0), Qt::UserRole).toInt(), 1001);
    }

    void DescentUpAndStatus()
    {
        Fixture f;
        auto w = f.Open();
        SelectRows(w->GetSizeView(), {"sub"});
        w->OpenDirectory();
        QCOMPARE(w->GetCurrentNode(), f.sub);
        // A directory's own item is its entry in the parent's list. The root has no parent, which
        // is why the current item is null once the window gets there.
        QCOMPARE(w->GetCurrentItem(), f.sub->GetOwnItem());
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"e.txt", "d.jpg"}));
        QCOMPARE(w->GetStatusText()->text(), QString("/data/sub"));
        QCOMPARE(w->GetStatusLabel()->text(), QString("2 Files, %1").arg(KLT_ScreenSize(90)));
        w->GoUp();
        QCOMPARE(w->GetCurrentNode(), f.data);
        w->GoUp();
        QCOMPARE(w->GetCurrentNode(), f.report->GetSizeTree());
        QCOMPARE(w->GetCurrentItem(), nullptr);
        QVERIFY(!w->GetToolButton("Up")->isEnabled());
        QCOMPARE(w->GetStatusText()->text(), QString("Disk Space Analysis Results"));
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"/data"}));
        // Up at the root only refreshes.
        w->GoUp();
        QCOMPARE(w->GetCurrentNode(), f.report->GetSizeTree());
        // One file: the singular.
        {
            // Adds to the tree while the window is open. The window sees the new entries when it
            // next enters the directories, hence the way down again from /data.
            KLT_SizeTreeWriter wr(f.report->GetSizeTree());
            AddFile(wr, AddDir(wr, f.sub, "one"), "only.bin", 7);
        }
        w->OpenDirectory("/data");
        SelectRows(w->GetSizeView(), {"sub"});
        w->OpenDirectory();
        SelectRows(w->GetSizeView(), {"one"});
        w->OpenDirectory();
        QCOMPARE(w->GetStatusLabel()->text(), QString("1 File, %1").arg(KLT_ScreenSize(7)));
    }

    // The keys of a list of files: the window opens, and enters a directory, with a row current,
    // so that Enter enters it at once; Backspace goes back up to the row of the directory left;
    // letters typed move to a name; Delete and Shift+Delete ask the delete question with the
    // trash or the permanent delete chosen; every context menu entry marks an Alt key of its
    // own; Escape in the list closes the window.
    void KeysOfTheFileList()
    {
        Fixture f;
        auto w = f.Open();
        w->show();
        QTreeView *view = w->GetSizeView();
        // The window opens with the keyboard focus in its list.
        QCOMPARE(w->focusWidget(), static_cast<QWidget *>(view));
        // Gives the name of the current row, whichever column is the current one.
        auto current = [view] { return view->currentIndex().siblingAtColumn(1).data().toString(); };
        QCOMPARE(current(), QString("sub"));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(w->GetCurrentNode(), f.sub);
        // Entering a directory makes its first row current, here e.txt with 50 bytes ahead of
        // d.jpg with 40.
        QCOMPARE(current(), QString("e.txt"));
        QTest::keyClick(view, Qt::Key_Backspace);
        QCOMPARE(w->GetCurrentNode(), f.data);
        // The row of the directory just left is current again, so that Return and Backspace undo
        // each other.
        QCOMPARE(current(), QString("sub"));
        QTest::keyClicks(view, "c");
        QCOMPARE(current(), QString("c.jpg"));
        // Typing a letter moves the selection along with the current row: sub is no longer
        // selected.
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(DeleteKeyChoices(view), QStringList({"trash", "permanent"}));
        // Runs the file view's menu for a file and for a directory and the category view's menu,
        // by pointers to the window's event methods.
        for (auto [row, menu] : {std::pair{"c.jpg", &KLT_SizeResultsDlg::ContextMenuEvent},
                                 std::pair{"sub", &KLT_SizeResultsDlg::ContextMenuEvent},
                                 std::pair{"sub", &KLT_SizeResultsDlg::ContextMenuEventCls}}) {
            SelectRows(view, {row});
            QStringList rows;
            QString keys;
            // A context menu blocks until it is closed, so the capture is armed before the event
            // is handed over.
            CaptureMenu(&rows, &keys);
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
            // Calls the handler directly with a made-up event, so no real mouse position is
            // involved.
            QCOMPARE(((*w).*menu)(&event), 1);
            QVERIFY(rows.size() > 5);
            QCOMPARE(keys, QString());
        }
        QTest::keyClick(view, Qt::Key_Escape);
        // The window was shown above, so this proves that the key in the list closed it.
        QVERIFY(!w->isVisible());
    }

    void CategoriesOfTheCurrentDirectory()
    {
        Fixture f;
        auto w = f.Open();
        QVERIFY(WaitForCategories(w.get()));
        auto *model = w->GetClsView()->GetModel();
        // The files of sub count for /data too: TXT is a.txt, b.txt and e.txt with 80 bytes, JPG
        // is c.jpg and d.jpg with 70. The larger category comes first.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(), QString("TXT"));
        QCOMPARE(model->GetCategory(model->index(0, 0))->files, 3u);
        QCOMPARE(model->GetCategory(model->index(1, 0))->space, KLT_U64(70));
        QCOMPARE(w->GetClsStatus()->GetText(), QString("File Categories"));
        QCOMPARE(w->GetClsProgress()->value(), 100);
        // Changing the mode classifies again.
        w->GetClsCombo()->setCurrentIndex(1);
        QVERIFY(WaitForCategories(w.get()));
        // The largest file has 50 bytes, so the size mode puts all five files into one category.
        QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(), QString("Tiny Files (1 Byte ... 1 KB)"));
        // Navigating while the classifier runs stops it first (quiet under ThreadSanitizer).
        for (int i = 0; i < 20; ++i) {
            SelectRows(w->GetSizeView(), {"sub"});
            w->OpenDirectory();
            w->GoUp();
        }
        QVERIFY(WaitForCategories(w.get()));
        // Clipboard text of the selected categories, C locale.
        w->GetClsCombo()->setCurrentIndex(0);
        QVERIFY(WaitForCategories(w.get()));
        SelectRows(w->GetClsView(), {"TXT"});
        // The fields are name, files, bytes and share: 80 of 150 bytes is 53.3333 percent, with a
        // point whatever the user's locale.
        QCOMPARE(QString::fromStdString(w->BuildCategoriesText()), QString("TXT\t3\t80\t53.3333\n"));
        // Escape without a filter only clears the selection.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The handler is called directly, so the test needs neither a shown window nor the
        // keyboard focus.
        w->KeyPressEventCls(&escape);
        QVERIFY(w->GetClsView()->selectionModel()->selectedRows().isEmpty());
    }

    void FilterShowsExactlyTheMatchingFiles()
    {
        Fixture f;
        auto w = f.Open();
        QVERIFY(WaitForCategories(w.get()));
        SelectRows(w->GetClsView(), {"JPG"});
        w->ClsSetFilters();
        QCOMPARE(w->IsFilterActive(), 1);
        // The filter remembers how deep it was set, 1 for /data directly below the root. GoUp
        // compares with this level to decide whether to ask.
        QCOMPARE(w->GetFilterLevel(), 1);
        QVERIFY(w->GetClearButton()->isEnabled());
        QCOMPARE(w->GetClsStatus()->GetText(), QString("File Filter is Active"));
        // sub stays in the list because d.jpg inside it matches, and it ranks by its matching 40
        // bytes, ahead of c.jpg with 30.
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"sub", "c.jpg"}));
        QCOMPARE(w->GetStatusLabel()->text(), QString("2 Files, %1").arg(KLT_ScreenSize(70)));
        SelectRows(w->GetSizeView(), {"sub"});
        w->OpenDirectory();
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"d.jpg"}));
        // Going up within the filtered level asks nothing; past it, the question.
        Boxes boxes;
        w->GoUp();
        QVERIFY(boxes.seen.isEmpty());
        boxes.answer = QMessageBox::No;
        w->GoUp();
        QVERIFY(boxes.Saw("Message|You have requested to go up beyond the level where you have\nactivated the file filter."));
        // No keeps both the place and the filter; Yes, further down, goes up and drops the filter,
        // since it has no meaning above its level.
        QCOMPARE(w->GetCurrentNode(), f.data);
        QCOMPARE(w->IsFilterActive(), 1);
        boxes.answer = QMessageBox::Yes;
        w->GoUp();
        QCOMPARE(w->GetCurrentNode(), f.report->GetSizeTree());
        QCOMPARE(w->IsFilterActive(), 0);
        QVERIFY(!w->GetClearButton()->isEnabled());

        // Escape in the category view clears an active filter.
        w->OpenDirectory("/data");
        QVERIFY(WaitForCategories(w.get()));
        SelectRows(w->GetClsView(), {"TXT"});
        w->ClsSetFilters();
        // With the TXT filter, sub counts its e.txt alone, 50 bytes, and so still leads b.txt and
        // a.txt.
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"sub", "b.txt", "a.txt"}));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        w->KeyPressEventCls(&escape);
        QCOMPARE(w->IsFilterActive(), 0);
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"sub", "c.jpg", "b.txt", "a.txt"}));

        // A filter pass left before its end while a filter is shown clears the filter.
        SelectRows(w->GetClsView(), {"TXT"});
        w->ClsSetFilters();
        QCOMPARE(w->IsFilterActive(), 1);
        SelectRows(w->GetClsView(), {"JPG"});
        {
            // Holds the filter pass at a fixed point, so that it cannot finish before the dialog
            // is left.
            FilterHeld held;
            bool reached = false;
            OnModal<KLT_FilterProgressDlg>([&](KLT_FilterProgressDlg *d) {
                // The order matters: first make sure the pass has begun, then reject the dialog,
                // and let the pass go on last. Released earlier, the pass could complete and the
                // test would check an ordinary filter change.
                reached = held.Reached();
                d->reject();
                held.Release();
            });
            w->ClsSetFilters();
            // Without this check the test would also pass if the progress dialog had never come
            // up.
            QVERIFY(reached);
        }
        QCOMPARE(w->IsFilterActive(), 0);
        QCOMPARE(Names(w->GetSizeView()->GetModel()), QStringList({"sub", "c.jpg", "b.txt", "a.txt"}));
        QCOMPARE(w->GetStatusLabel()->text(), QString("5 Files, %1").arg(KLT_ScreenSize(150)));
    }

    void ReportFromElsewhereAsksOnceWithYesToAll()
    {
        // Passing false gives the report a host name other than this machine's.
        Fixture f(false);
        auto w = f.Open();
        Boxes boxes;
        boxes.answer = QMessageBox::No;
        QCOMPARE(w->CheckReportValid(), 0);
        QVERIFY(boxes.Saw("Warning|The report was created on a different computer (elsewhere) and\nthe currenttly"));
        boxes.answer = QMessageBox::YesToAll;
        QCOMPARE(w->CheckReportValid(), 1);
        // Forgets the boxes seen so far, so that the next check counts new questions alone.
        // YesToAll holds for this window from now on, which IsAskBeforeOperations then shows as 0.
        boxes.seen.clear();
        QCOMPARE(w->CheckReportValid(), 1);
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(w->IsAskBeforeOperations(), 0);
        // A report made here never asks.
        Fixture here;
        auto w2 = here.Open();
        QCOMPARE(w2->CheckReportValid(), 1);
        QVERIFY(boxes.seen.isEmpty());
    }

    void ClipboardTexts()
    {
        Fixture f;
        {
            // A further name of a hard-linked file: its row counts nothing, and so do its lines.
            KLT_SizeTreeWriter writer(f.report->GetSizeTree());
            KLT_SizeEntryInfo further = Info(50);
            // The entry keeps the size of 50, but the last argument of AddFile counts 0 bytes for
            // it, so the report's total stays at 150.
            further.extraLink = 1;
            QVERIFY(writer.AddFile(f.data, "e.link", 6, further, 0));
        }
        auto w = f.Open();
        Boxes boxes;
        // Opening may leave a row selected, so the selection is cleared to reach the message for
        // an empty one.
        w->GetSizeView()->clearSelection();
        w->CopyFileNamesToClipboard();
        QVERIFY(boxes.Saw("Select one or more items to copy to the clipboard."));
        SelectRows(w->GetSizeView(), {"sub", "a.txt"});
        QCOMPARE(QString::fromStdString(w->BuildNamesText()), QString("/data/sub\n/data/a.txt\n"));
        f.user.InitDefConfig(&f.config);
        // With this option the text carries plain byte counts, 90 and 10, which can be compared
        // without knowing the size format.
        QCOMPARE(f.user.SetAdvancedOption("Do Not Format Disk Space in Reports", 1), 1);
        QStringList lines = QString::fromStdString(w->BuildDetailsText()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // sub has d.jpg and e.txt: two files, 90 bytes, and 90 of 150 is 60.00%. For a.txt it is
        // 10 of 150, rounded to 6.67%.
        QVERIFY2(lines[0].startsWith("DIR\t/data/sub\t2\t90\t60.00%\t"), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith("\tNA"));
        QVERIFY(lines[1].startsWith("FILE\t/data/a.txt\t1\t10\t6.67%\t"));
        SelectRows(w->GetSizeView(), {"c.jpg"});
        // The owner is the last field of the line; c.jpg is the one file with an owner, while the
        // line of sub ends with NA.
        QVERIFY(QString::fromStdString(w->BuildDetailsText()).endsWith("\talice\n"));
        SelectRows(w->GetSizeView(), {"e.link"});
        const QString further = QString::fromStdString(w->BuildDetailsText());
        QVERIFY2(further.startsWith("FILE\t/data/e.link\t0\t0\t0.00%\t"), qPrintable(further));
    }

    void SqlExportsKeepNamesAndRefuseBadTables()
    {
        Fixture f;
        {
            KLT_SizeTreeWriter w(f.report->GetSizeTree());
            // A quote and a line break in one name: the export has to carry both through an SQL
            // statement without ending the string early or losing a character.
            AddFile(w, f.data, "it's\nnew.txt", 5);
        }
        auto w = f.Open();
        f.user.SetEnableOdbc(1);
        Boxes boxes;
        SelectRows(w->GetSizeView(), {"c.jpg", "it's\nnew.txt"});
        // The space makes this table name invalid, and it must be refused before anything is
        // written. The next attempt gives a valid name and passes.
        OnModal<KLT_EntryDlg>([](KLT_EntryDlg *d) { d->GetEdit(0)->setText("bad name"); }, QDialog::Accepted);
        w->ExportToDatabase();
        QVERIFY(boxes.Saw("Error|The table name is not valid."));
        OnModal<KLT_EntryDlg>([](KLT_EntryDlg *d) { d->GetEdit(0)->setText("items"); }, QDialog::Accepted);
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Message|2 Items Exported to SQL Database"), qPrintable(boxes.seen.join(";")));

        KLT_SqlTableExport check(nullptr, nullptr, nullptr);
        std::string error;
        QVERIFY(check.Connect("", "", "", &error));
        KLT_SqlStatement st(check.GetManager());
        // Sorting by id gives the rows in the order they were exported, c.jpg with 30 bytes before
        // the new file with 5.
        QVERIFY(st.Prepare("SELECT type, files, space, owner, name FROM items ORDER BY id") && st.Execute());
        QStringList rows;
        while (st.Fetch() == 1) {
            std::string type, owner, name;
            st.GetText(1, &type);
            st.GetText(4, &owner);
            st.GetText(5, &name);
            // The table stores names in an encoded form, so the text is decoded before it is
            // compared. A file without an owner shows as ---.
            rows << QString("%1|%2|%3|%4|%5").arg(QString::fromStdString(type)).arg(st.GetInt(2)).arg(st.GetInt(3))
                        .arg(QString::fromStdString(owner), QString::fromStdString(KLT_SqlDecodeText(name)));
        }
        QCOMPARE(rows, QStringList({"FILE|1|30|alice|/data/c.jpg", "FILE|1|5|---|/data/it's\nnew.txt"}));

        // Saving the report into the database twice: the second time it is there already.
        OnModal<KLT_SizeSaveReportDlg>([](KLT_SizeSaveReportDlg *d) { d->SelectFormat(4); }, QDialog::Accepted);
        w->SaveReport();
        // The first save must go through, otherwise the message expected below would not prove
        // that the second one was recognized as a repeat.
        QVERIFY(!boxes.Saw("already in the database"));
        OnModal<KLT_SizeSaveReportDlg>([](KLT_SizeSaveReportDlg *d) { d->SelectFormat(4); }, QDialog::Accepted);
        w->SaveReport();
        QVERIFY(boxes.Saw("Message|This report is already in the database."));
    }

    void SavingAndCategoryExportsWriteWholeFiles()
    {
        Fixture f;
        auto w = f.Open();
        QVERIFY(WaitForCategories(w.get()));
        Boxes boxes;
        // A cancelled save writes nothing.
        QString target = f.home.Path("saved.csv");
        // No result is given, so the dialog is rejected after its fields are filled in: the path
        // typed must not be used.
        OnModal<KLT_SizeSaveReportDlg>([&](KLT_SizeSaveReportDlg *d) {
            d->SelectFormat(2);
            d->GetPathEdit()->setText(target);
        });
        w->SaveReport();
        QVERIFY(!QFile::exists(target));
        OnModal<KLT_SizeSaveReportDlg>([&](KLT_SizeSaveReportDlg *d) {
            d->SelectFormat(2);
            d->GetPathEdit()->setText(target);
        }, QDialog::Accepted);
        w->SaveReport();
        QVERIFY2(QFile::exists(target), qPrintable(boxes.seen.join(";")));

        // The category table as CSV, under the name the user chose.
        QString csv = f.home.Path("categories.csv");
        QString offered;
        // Stands in for the file dialog: it notes the path the window proposes and answers with
        // the path the test wants.
        KLT_SetFileDialogHook([&](int, const QString &, const QString &path, const QString &) {
            offered = path;
            return csv;
        });
        QCOMPARE(w->ExportFileCategories(2), 1);
        // The hook refers to local variables of this test, so it is removed as soon as the export
        // returns.
        KLT_SetFileDialogHook({});
        // The proposed name lies in the test's home directory and carries the format's ending; the
        // file itself is written under the name returned by the hook.
        QVERIFY(offered.startsWith(f.home.dir.path() + "/"));
        QVERIFY(offered.endsWith(".csv"));
        QVERIFY(offered.contains(" File Categories "));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains("TXT"));
        QVERIFY(text.contains("JPG"));
        QVERIFY(boxes.Saw("Message|Operation Successfully Completed"));
    }

    void BadNamesAreRefusedBeforeAnyOperation()
    {
        Fixture f;
        {
            KLT_SizeTreeWriter w(f.report->GetSizeTree());
            // Names that, joined to /data, would lead out of it. A report can hold such names, so
            // the window has to check them before it builds a path for an operation.
            AddFile(w, f.data, "..", 5);
            AddFile(w, f.data, "x/../../etc", 5);
        }
        auto w = f.Open();
        KLT_ReportCapture capture;
        SelectRows(w->GetSizeView(), {".."});
        std::vector<KLT_SizeResultsDlg::SelectedRow> rows;
        // One bad name among the selected rows makes GetSelectedRows return 0, so the caller gets
        // no list to work on.
        QCOMPARE(w->GetSelectedRows(&rows), 0);
        SelectRows(w->GetSizeView(), {"x/../../etc"});
        QCOMPARE(w->GetSelectedRows(&rows), 0);
        QCOMPARE(capture.Count(5, "Cannot access item - x/../../etc"), size_t(1));
    }

    void RemovalAfterMoveLowersEveryAncestor()
    {
        Fixture f;
        auto w = f.Open();
        SelectRows(w->GetSizeView(), {"a.txt", "b.txt"});
        // The two arguments are, in this order, whether to take the files that match the filter
        // alone, and whether to look at the disk first. Here both are off, so the selected rows
        // leave the tree without a check.
        QCOMPARE(w->RemoveSelectedItems(0, 0), 1);
        // 150 - 10 - 20 leaves 120 bytes in three files. The same change must reach the node, its
        // entry in the parent's list, the root and the report's totals, since the window reads its
        // figures from all of them.
        QCOMPARE(f.data->GetTotalSpace(), KLT_U64(120));
        QCOMPARE(f.data->GetTotalFiles(), 3u);
        QCOMPARE(f.data->GetOwnItem()->GetSize(), KLT_U64(120));
        QCOMPARE(f.report->GetSizeTree()->GetTotalSpace(), KLT_U64(120));
        QCOMPARE(f.report->GetSizeTree()->GetTotalFiles(), 3u);
        QCOMPARE(f.report->GetTotalSpace(), KLT_U64(120));
        QCOMPARE(f.report->GetTotalFiles(), 3u);
        QCOMPARE(f.report->GetProcessedFiles(), 3u);
        // A directory takes its sub-tree and its directory count along.
        KLT_U32 dirs = f.report->GetSizeTree()->GetTotalDirs();
        // RemoveSelectedItems changes the tree and not the rows on screen, so the view is filled
        // again before the next selection.
        w->UpdateSizeView(0, 0);
        SelectRows(w->GetSizeView(), {"sub"});
        QCOMPARE(w->RemoveSelectedItems(0, 0), 1);
        QCOMPARE(f.report->GetSizeTree()->GetTotalDirs(), dirs - 1);
        // Of 120 bytes the 90 in sub go as well, which leaves c.jpg with 30.
        QCOMPARE(f.report->GetSizeTree()->GetTotalSpace(), KLT_U64(30));
    }

    // After a stopped or partly failed operation only what is gone from the disk leaves the
    // tree, however deep: a directory still there keeps the files left in it.
    void RemovalAfterAPartialOperationKeepsWhatIsStillThere()
    {
        Fixture f;
        // A report of a real directory /<home>/real: x (10 bytes), y (20), keep/ with z (5), w (7)
        // and deep/q (3).
        QString real = f.home.Path("real");
        QDir().mkpath(real + "/keep/deep");
        // The files on disk and the entries added to the tree below must agree, since the removal
        // compares the one with the other.
        for (auto [name, size] : {std::pair{"x", 10}, std::pair{"y", 20}, std::pair{"keep/z", 5}, std::pair{"keep/w", 7},
                                  std::pair{"keep/deep/q", 3}}) {
            QFile file(real + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'x'));
        }
        KLT_SizeReport report(&f.config, &f.user, &f.params);
        KLT_SizeTree *top = nullptr, *keep = nullptr, *deep = nullptr;
        {
            KLT_SizeTreeWriter w(report.GetSizeTree());
            QByteArray path = real.toUtf8();
            top = AddDir(w, report.GetSizeTree(), path.constData());
            AddFile(w, top, "x", 10);
            AddFile(w, top, "y", 20);
            keep = AddDir(w, top, "keep");
            AddFile(w, keep, "z", 5);
            AddFile(w, keep, "w", 7);
            deep = AddDir(w, keep, "deep");
            AddFile(w, deep, "q", 3);
            // A second entry at the top keeps the root from being skipped on opening, and shows
            // that the totals of an unrelated directory stay as they are. With it the report has
            // 45 + 1 = 46 bytes in six files.
            AddFile(w, AddDir(w, report.GetSizeTree(), "/other"), "o", 1);
        }
        report.SetTotalFiles(6);
        report.SetTotalSpace(46);
        KLT_SizeResultsDlg w(nullptr, nullptr, &f.config, &f.user, &f.params, &report, nullptr);
        QVERIFY(w.UpdateDialog());
        w.OpenDirectory(real.toUtf8().constData());
        QCOMPARE(w.GetCurrentNode(), top);
        // Plays the part of an operation that stopped half way: of the three things selected
        // below, x is untouched, y is gone, and keep has lost some of its files at two depths.
        for (const char *gone : {"y", "keep/w", "keep/deep/q"})
            QVERIFY(QFile::remove(real + "/" + gone));
        SelectRows(w.GetSizeView(), {"x", "y", "keep"});
        // The second argument is on, so each selected entry is looked up on the disk and a
        // directory is searched through instead of being dropped whole.
        QCOMPARE(w.RemoveSelectedItems(0, 1), 1);
        QCOMPARE(top->GetTotalFiles(), 2u);
        // What is left is x with 10 and keep/z with 5 bytes. The root adds the 1 byte of /other
        // and comes to 16.
        QCOMPARE(top->GetTotalSpace(), KLT_U64(15));
        QCOMPARE(keep->GetTotalFiles(), 1u);
        QCOMPARE(keep->GetTotalSpace(), KLT_U64(5));
        QCOMPARE(keep->GetOwnItem()->GetSize(), KLT_U64(5));
        // The directory deep still exists on the disk, so its node stays in the tree, though
        // without files.
        QCOMPARE(deep->GetTotalFiles(), 0u);
        QCOMPARE(report.GetSizeTree()->GetTotalSpace(), KLT_U64(16));
        QCOMPARE(report.GetTotalSpace(), KLT_U64(16));
        QCOMPARE(report.GetTotalFiles(), 3u);
        tagKLT_SIZE_LIST_ITEM *item = nullptr;
        // GetItem returns 1 when the name is in the directory's list and 0 when it is not.
        QCOMPARE(top->GetItem("x", &item), 1);
        QCOMPARE(top->GetItem("y", &item), 0);
        QCOMPARE(keep->GetItem("w", &item), 0);
        QCOMPARE(keep->GetItem("deep", &item), 1);
    }

    void DeleteThroughTheManagerAndItsDialogs()
    {
        Fixture f;
        KLT_SizeReport report(&f.config, &f.user, &f.params);
        KLT_SizeTree *sub = nullptr;
        const QString top = f.home.Path("top");
        KLT_SizeTree *node = DiskTop(&report, top, &sub);
        QVERIFY(node);
        {
            KLT_SizeTreeWriter w(report.GetSizeTree());
            AddFile(w, AddDir(w, report.GetSizeTree(), "/other"), "o", 1);
        }
        report.SetTotalFiles(4);
        report.SetTotalSpace(61);
        KLT_SizeResultsDlg w(nullptr, nullptr, &f.config, &f.user, &f.params, &report, nullptr);
        QVERIFY(w.UpdateDialog());
        w.OpenDirectory(top.toUtf8().constData());
        QVERIFY(WaitForCategories(&w));
        Boxes boxes;
        // A cancelled delete changes nothing.
        SelectRows(w.GetSizeView(), {"sub"});
        // An empty function with the default result: the delete question is simply rejected.
        OnModal<KLT_DeleteDlg>([](KLT_DeleteDlg *) {});
        w.DeleteFiles();
        QVERIFY(QFile::exists(top + "/sub/a.jpg"));
        QCOMPARE(node->GetTotalFiles(), 3u);
        // A filtered delete takes only the matching files, on disk and in the tree.
        SelectRows(w.GetClsView(), {"JPG"});
        w.ClsSetFilters();
        QCOMPARE(w.IsFilterActive(), 1);
        SelectRows(w.GetSizeView(), {"sub"});
        // Deletes for good, so that the test does not fill the trash of the machine it runs on.
        OnModal<KLT_DeleteDlg>([](KLT_DeleteDlg *d) { d->GetPermanentButton()->setChecked(true); }, QDialog::Accepted);
        OnModal<KLT_ProcessDlg>([](KLT_ProcessDlg *d) {
            // Waits until no Stop button is enabled any more, which marks the end of the work.
            // OnModal closes the dialog as soon as this function returns, and closing it earlier
            // would cut the delete short.
            QVERIFY(QTest::qWaitFor(
                [d] {
                    for (QPushButton *b : d->findChildren<QPushButton *>())
                        if (b->text() == "Stop" && b->isEnabled())
                            return false;
                    return true;
                },
                kLongWait));
        });
        w.DeleteFiles();
        // a.jpg matches the filter and b.txt does not, although the selected row was the directory
        // holding both.
        QVERIFY(!QFile::exists(top + "/sub/a.jpg"));
        QVERIFY(QFile::exists(top + "/sub/b.txt"));
        QCOMPARE(sub->GetTotalFiles(), 1u);
        QCOMPARE(sub->GetTotalSpace(), KLT_U64(20));
        QCOMPARE(node->GetTotalFiles(), 2u);
        // The report started with 61 bytes and loses the 10 of a.jpg; the 20 bytes of b.txt stay
        // in sub.
        QCOMPARE(report.GetTotalSpace(), KLT_U64(51));
    }

    // A delete run from the top files window takes what it removed out of the results window's
    // tree, and only that.
    void DeleteFromTheTopFilesWindowLeavesWhatIsLeft()
    {
        Fixture f;
        KLT_SizeReport report(&f.config, &f.user, &f.params);
        KLT_SizeTree *sub = nullptr;
        const QString top = f.home.Path("top");
        KLT_SizeTree *node = DiskTop(&report, top, &sub);
        QVERIFY(node);
        KLT_SizeResultsDlg w(nullptr, nullptr, &f.config, &f.user, &f.params, &report, nullptr);
        QVERIFY(w.UpdateDialog());
        w.OpenDirectory(top.toUtf8().constData());
        QVERIFY(WaitForCategories(&w));
        Boxes boxes;
        OnModal<KLT_SizeFilesDlg>([](KLT_SizeFilesDlg *d) {
            auto *files = d->findChild<QTreeWidget *>();
            QVERIFY(files);
            // The list of the top files window is filled from the event loop, so all three rows
            // are awaited before one is chosen.
            QTRY_COMPARE_WITH_TIMEOUT(files->topLevelItemCount(), 3, kLongWait);
            files->clearSelection();
            files->topLevelItem(0)->setSelected(true); // the largest: c.jpg
            files->setCurrentItem(files->topLevelItem(0));
            // Armed from inside the first dialog, because the delete question and the process
            // dialog open on top of it while DeleteFiles runs.
            OnModal<KLT_DeleteDlg>([](KLT_DeleteDlg *d) { d->GetPermanentButton()->setChecked(true); },
                                   QDialog::Accepted);
            OnModal<KLT_ProcessDlg>([](KLT_ProcessDlg *p) {
                // The Close button appears when the work is over, so waiting for it keeps the
                // dialog open until the file is gone.
                QTRY_VERIFY_WITH_TIMEOUT(p->GetCloseButton()->isVisible(), kLongWait);
            });
            d->DeleteFiles();
        });
        // Blocks until the armed function has closed the window. The results window then takes the
        // deleted file out of its tree, and the checks below follow at once without waiting.
        w.ViewTopFiles(nullptr, 1);
        QVERIFY(!QFile::exists(top + "/c.jpg"));
        QCOMPARE(node->GetTotalFiles(), 2u);
        QCOMPARE(sub->GetTotalFiles(), 2u);
        QCOMPARE(report.GetTotalFiles(), 2u);
        QCOMPARE(report.GetTotalSpace(), KLT_U64(30));
        // c.jpg was the only file directly in top, so sub is the one row left, with its two files
        // of 30 bytes together.
        QCOMPARE(Names(w.GetSizeView()->GetModel()), QStringList({"sub"}));
    }

    void FilteredRemovalKeepsUnmatchedFiles()
    {
        Fixture f;
        auto w = f.Open();
        KLT_SearchRuleFactory factory(&f.user, 1);
        KLT_SearchRule *rule = nullptr;
        QCOMPARE(w->GetFilterRules()->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID), 1);
        // The cast holds because the rule was made with KLT_RULE_TYPE_EXTENSION in the line
        // before; a rule of another type must not be cast this way.
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("jpg");
        // Rules have to be initialized after their data is set and before a filter uses them.
        QCOMPARE(w->GetFilterRules()->Init(nullptr, nullptr, nullptr), 1);
        KLT_SizeFilter filter(nullptr, nullptr, nullptr);
        // The filter runs on its own thread and writes its counts into the nodes of the tree. Wait
        // and StopProcess come before the counts are read, so that no thread is still writing
        // them.
        QCOMPARE(filter.SetFilter(f.report->GetUserList(), f.data, w->GetFilterRules()), 1);
        QVERIFY(filter.Wait(kLongWait) != KLT_WAIT_TIMEOUT);
        filter.StopProcess();
        // The matches are c.jpg in /data and d.jpg in sub; the count of a directory includes those
        // below it.
        QCOMPARE(f.data->GetFilterFiles(), 2u);
        SelectRows(w->GetSizeView(), {"sub", "a.txt"});
        // With the first argument on, the marks left by the filter decide. a.txt is selected but
        // does not match, so it stays, and sub loses d.jpg alone.
        QCOMPARE(w->RemoveSelectedItems(1, 0), 1);
        // d.jpg went; e.txt and a.txt (no match) stay.
        QCOMPARE(f.sub->GetTotalFiles(), 1u);
        QCOMPARE(f.sub->GetTotalSpace(), KLT_U64(50));
        QCOMPARE(f.sub->GetFilterFiles(), 0u);
        QCOMPARE(f.data->GetTotalFiles(), 4u);
        QCOMPARE(f.data->GetFilterFiles(), 1u);
        // Files and items are counted apart: sub has no match left, so c.jpg is the one entry of
        // /data that a filtered view would list.
        QCOMPARE(f.data->GetFilterItems(), 1u);
        QCOMPARE(f.report->GetTotalSpace(), KLT_U64(110));
    }

    // The rows kept are the first of the whole order (key, then name byte-wise) in every sorting mode,
    // whether a few, most or all of a directory with many equal keys are kept, sorted in one part
    // or in several merged. The key is what the row shows: further names of hard-linked files,
    // shown with no files and 0 Bytes, sort as such, not by their file's size.
    void LoaderKeepsTheFirstRowsOfTheFullOrder()
    {
        Fixture f;
        KLT_SizeTree *mix = nullptr;
        {
            KLT_SizeTreeWriter w(f.report->GetSizeTree(), 1);
            mix = AddDir(w, f.report->GetSizeTree(), "/mix");
            // Short names, names sharing their first eight bytes or more, names with bytes over 0x7f.
            const char *stems[] = {"f", "same-prefix-", "same-pre", "\xc3\xa9t\xc3\xa9-"};
            // 7919 and 400 have no common factor, so the numbers 0 to 399 each occur once, in
            // scrambled order: no two names are equal. The sizes take just eleven values, 0 to 50
            // in steps of 5, so about 36 files share each size and the name has to decide.
            for (KLT_U32 i = 0; i < 400; ++i)
                AddFile(w, mix, (stems[i % 4] + std::to_string(i * 7919 % 400)).c_str(), i % 11 * 5);
            // Directories with one to four files of 10 bytes, 10 to 40 bytes in all, so their
            // space ties with plain files while their file counts differ.
            for (KLT_U32 d = 0; d < 4; ++d) {
                KLT_SizeTree *sub = AddDir(w, mix, ("d" + std::to_string(d)).c_str());
                for (KLT_U32 i = 0; i <= d; ++i)
                    AddFile(w, sub, ("g" + std::to_string(i)).c_str(), 10);
            }
            for (KLT_U32 i = 0; i < 6; ++i) {
                // The stored size is far above all others here, though the row shows 0. A sort
                // that used the stored size would put these six first in mode 0.
                KLT_SizeEntryInfo further = Info(14213 + i);
                further.extraLink = 1;
                const std::string name = "linked" + std::to_string(i);
                QVERIFY(w.AddFile(mix, name.c_str(), name.size(), further, 0));
            }
        }
        KLT_SizeGuiModel shown(nullptr, nullptr);
        // The limit of 1000 is above the 410 entries, so no row is left out and the six linked
        // names are all checked.
        shown.SetRows(KLT_SizeViewLoader::BuildRows(mix, 0, 0, 1000, 1), mix->GetTotalSpace(), 0);
        for (int r = 0; r < shown.rowCount(); ++r)
            if (QString(shown.GetItem(shown.index(r, 0))->GetName()).startsWith("linked"))
                QCOMPARE(shown.index(r, 4).data().toString(), KLT_ScreenSize(0));
        // Modes 0 and 2 sort by space, 1 and 3 by number of files; 0 and 1 put the largest first,
        // 2 and 3 the smallest.
        for (KLT_U32 mode = 0; mode < 4; ++mode) {
            std::vector<std::pair<KLT_U64, std::string>> order;
            // Works out the expected order independently: all entries with their key and name, put
            // through one full sort, to be compared with the loader's partial and merged sorts.
            for (auto *item = mix->GetFirstItem(); item; item = item->GetNext()) {
                const KLT_SizeTree *sub = item->GetSubTree();
                const KLT_U64 files = sub ? sub->GetTotalFiles() : item->IsExtraLink() ? 0 : 1;
                const KLT_U64 space = sub ? sub->GetTotalSpace() : item->IsExtraLink() ? 0 : item->GetSize();
                order.emplace_back(mode % 2 ? files : space, item->GetName());
            }
            std::sort(order.begin(), order.end(), [mode](const auto &a, const auto &b) {
                if (a.first != b.first)
                    return mode < 2 ? a.first > b.first : a.first < b.first;
                // Comparing std::string treats bytes as unsigned, so names that begin with a byte
                // over 0x7f come after the plain ASCII ones. Names go upwards in every mode, even
                // where the key goes downwards.
                return a.second < b.second;
            });
            // The directory has 400 + 4 + 6 = 410 entries, so the limits cover a few, most,
            // exactly all and more than there are. One part and two must give the same rows.
            for (unsigned parts : {1u, 2u})
                for (KLT_U32 limit : {5u, 30u, 350u, 410u, 1000u}) {
                    auto rows = KLT_SizeViewLoader::BuildRows(mix, mode, 0, limit, parts);
                    QCOMPARE(rows.size(), std::min<size_t>(limit, order.size()));
                    for (size_t i = 0; i < rows.size(); ++i)
                        QVERIFY2(rows[i]->GetName() == order[i].second,
                                 qPrintable(QString("mode %1 parts %2 limit %3 row %4").arg(mode).arg(parts).arg(limit).arg(i)));
                }
        }
    }

    void LoaderDirectAndWorkerFills()
    {
        Fixture f;
        KLT_SizeTree *big = BigNode(f.report.get(), 3001);
        KLT_SizeGuiModel model(nullptr, nullptr);
        std::atomic<bool> worker_used{false};
        // The hook runs on the worker thread while the test reads the flag on the GUI thread, so
        // the flag is atomic.
        KLT_SizeViewLoader::s_workerStarted = [&](KLT_SizeViewLoader *) { worker_used = true; };
        {
            KLT_SizeViewLoader loader(nullptr, 118);
            // The threshold is inclusive: with 3001 entries and a threshold of 3001 the list is
            // still filled directly, without a worker.
            loader.SetDirectUpdateThreshold(3001);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QVERIFY(!worker_used);
            QCOMPARE(model.rowCount(), 3001);
        }
        {
            // The same node with the loader's default threshold, which is lower, goes through the
            // worker and must give the same rows.
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QVERIFY(worker_used);
            QCOMPARE(model.rowCount(), 3001);
            QCOMPARE(model.GetItem(model.index(0, 0))->GetSize(), KLT_U64(3001));
            QCOMPARE(loader.GetProcessStatus(), KLT_PROCESS_IDLE);
        }
        // The hook refers to a local variable, so it is cleared before this test ends.
        KLT_SizeViewLoader::s_workerStarted = {};
        // An empty node takes the direct path and lists nothing.
        KLT_SizeViewLoader loader(nullptr, 118);
        QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), f.sub->GetParentTree()->GetParentTree(), 0), 1);
    }

    // A worker fill leaves the GUI thread running its events; the dialog shows only for a fill
    // that has not ended when the dialog's delay is up.
    void LoaderDialogOnlyForAFillThatLasts()
    {
        Fixture f;
        KLT_SizeTree *big = BigNode(f.report.get(), 3500);
        KLT_SizeGuiModel model(nullptr, nullptr);
        // The delay is a static of the loader; the value found is kept here and put back at the
        // end for the tests that follow.
        const int delay = KLT_SizeViewLoader::s_dialogDelayMs;
        std::atomic<bool> gui_ran{false}, dialog{false};
        // The worker is held until the GUI thread has run an event or the dialog shows.
        KLT_SizeViewLoader::s_workerStarted = [&](KLT_SizeViewLoader *) {
            // If UpdateSizeView blocked the GUI thread, neither flag would ever be set and the
            // test would hang here instead of passing by luck.
            while (!gui_ran && !dialog)
                std::this_thread::yield();
        };
        KLT_SizeViewLoader::s_beforeLoaderDialog = [&](QWidget *, KLT_SizeViewLoader *) { dialog = true; };
        {
            KLT_SizeViewLoader::s_dialogDelayMs = 600000; // never within the test
            // A timer of 0 ms fires when events are next processed, and that can happen only
            // inside UpdateSizeView, since the test itself does not enter the event loop.
            QTimer::singleShot(0, [&] { gui_ran = true; });
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QVERIFY(gui_ran);
            QVERIFY(!dialog);
            QCOMPARE(model.rowCount(), 3500);
        }
        {
            // Held until the dialog shows: the fill outlasts a delay of 0.
            gui_ran = false;
            KLT_SizeViewLoader::s_dialogDelayMs = 0;
            // This time the dialog alone releases the worker, so the fill surely lasts longer than
            // the delay and the result does not depend on the speed of the machine.
            KLT_SizeViewLoader::s_workerStarted = [&](KLT_SizeViewLoader *) {
                while (!dialog)
                    std::this_thread::yield();
            };
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QVERIFY(dialog);
            QCOMPARE(model.rowCount(), 3500);
            QCOMPARE(loader.GetProcessStatus(), KLT_PROCESS_IDLE);
        }
        KLT_SizeViewLoader::s_dialogDelayMs = delay;
        KLT_SizeViewLoader::s_workerStarted = {};
        KLT_SizeViewLoader::s_beforeLoaderDialog = {};
    }

    void LoaderDisplayLimitAndCancel()
    {
        Fixture f;
        KLT_SizeTree *big = BigNode(f.report.get(), 25000);
        KLT_SizeGuiModel model(nullptr, nullptr);
        int asked = 0;
        // More entries than the default limit make the loader ask how many to show. The function
        // just reads the proposal, and the dialog is then rejected, which keeps the 10000 and does
        // not cancel the fill.
        OnModal<KLT_ViewLimitDlg>([&](KLT_ViewLimitDlg *d) {
            ++asked;
            QCOMPARE(d->GetSpinBox()->value(), 10000);
            QCOMPARE(d->GetSpinBox()->maximum(), 100000);
        });
        {
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QCOMPARE(asked, 1);
            QCOMPARE(model.rowCount(), 10000);
            // The limit cuts the list after sorting: the largest file, 25000 bytes, is first among
            // the 10000 shown.
            QCOMPARE(model.GetItem(model.index(0, 0))->GetSize(), KLT_U64(25000));
        }
        // A raised limit.
        OnModal<KLT_ViewLimitDlg>([&](KLT_ViewLimitDlg *d) { d->GetSpinBox()->setValue(20000); d->accept(); },
                                  QDialog::Accepted);
        {
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 1);
            QCOMPARE(model.rowCount(), 20000);
        }
        // Cancel: the worker is held until the stop comes; the result is 0.
        KLT_SizeViewLoader::s_workerStarted = [](KLT_SizeViewLoader *loader) {
            while (!loader->IsStopRequested())
                std::this_thread::yield();
        };
        // Called just before the loader's dialog runs, when a reject would come too early to end
        // it. The timer puts the reject into the dialog's own event loop, and with the dialog as
        // context it lapses if the dialog is gone.
        KLT_SizeViewLoader::s_beforeLoaderDialog = [](QWidget *dialog, KLT_SizeViewLoader *) {
            QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog *>(dialog)->reject(); });
        };
        // The question about the limit comes first in this run too and has to be answered before
        // the worker starts.
        OnModal<KLT_ViewLimitDlg>([](KLT_ViewLimitDlg *) {});
        {
            KLT_ReportCapture capture;
            KLT_SizeViewLoader loader(nullptr, 118);
            QCOMPARE(loader.UpdateSizeView(nullptr, &model, f.report.get(), big, 0), 0);
            QCOMPARE(capture.Count(5, "Cannot update file view"), size_t(1));
            // After a cancel the loader is idle again, as after a completed fill, so no thread is
            // left behind.
            QCOMPARE(loader.GetProcessStatus(), KLT_PROCESS_IDLE);
        }
        KLT_SizeViewLoader::s_workerStarted = {};
        KLT_SizeViewLoader::s_beforeLoaderDialog = {};
    }

    void LoaderProgressDialog()
    {
        Progress done;
        // The process has already ended when the dialog starts, so exec returns by itself with
        // Accepted.
        done.SetProcessStatus(KLT_PROCESS_READY);
        done.SetStatusString("Loading Report ...");
        KLT_SizeLoaderProgressDlg closes(nullptr, &done);
        QCOMPARE(closes.StartProcess(), 1);
        QCOMPARE(closes.exec(), int(QDialog::Accepted));
        QCOMPARE(closes.windowTitle(), QString("Ready"));
        QCOMPARE(closes.GetStatusTree()->topLevelItem(1)->text(1), QString("Total Files:"));
        QCOMPARE(closes.GetStatusTree()->topLevelItem(3)->text(2), QString());

        Progress errors;
        errors.SetProcessStatus(KLT_PROCESS_COMPLETED_WITH_ERRORS);
        KLT_SizeLoaderProgressDlg stays(nullptr, &errors);
        stays.StartProcess();
        // Reads the status once by hand in place of the dialog's timer, as no event loop runs
        // here.
        stays.PollNow();
        QVERIFY(stays.isVisible() == false);
        // After errors the dialog does not close by itself but offers Close, so that the user can
        // read them. The bar still stands at 100, because the process reached its end; a failed
        // one shows 0.
        QCOMPARE(stays.GetCloseButton()->text(), QString("Close"));
        QCOMPARE(stays.GetProgressBar()->value(), 100);

        Progress failed;
        failed.SetProcessStatus(KLT_PROCESS_FAILED);
        // Times count in units of 100 nanoseconds, so 20000000 is two seconds before now, which
        // the dialog shows as 00:00:02. The check looks at the start of the text alone.
        failed.start = KLT_GetAbsTime() - 20000000;
        KLT_SizeLoaderProgressDlg error(nullptr, &failed);
        error.StartProcess();
        error.PollNow();
        QCOMPARE(error.windowTitle(), QString("Error"));
        QCOMPARE(error.GetProgressBar()->value(), 0);
        QVERIFY(error.GetStatusTree()->topLevelItem(3)->text(2).startsWith("00:00:02"));
    }

    void ChartDialogsHoldOneSlicePerCategory()
    {
        Fixture f;
        auto w = f.Open();
        QVERIFY(WaitForCategories(w.get()));
        QAction pie("x");
        // The number in the action's data picks the chart. The three actions here have the same
        // text and open different charts.
        pie.setData(100u);
        // Starts at a value no chart can give, so the test fails if the dialog never opens.
        int slices = -1;
        OnModal<KLT_ChartDlg>([&](KLT_ChartDlg *d) { slices = static_cast<int>(d->GetPages()[0].slices.size()); });
        w->ChartsMenuTriggered(&pie);
        // The slices are the two extension categories of the fixture, TXT and JPG.
        QCOMPARE(slices, 2);
        QAction dirs("x");
        dirs.setData(116u);
        OnModal<KLT_ChartDlg>([&](KLT_ChartDlg *d) { slices = static_cast<int>(d->GetTabs()->count()); });
        w->ChartsMenuTriggered(&dirs);
        // In this chart the variable holds the number of tabs, not of slices.
        QCOMPARE(slices, 2);
        QAction bars("x");
        bars.setData(102u);
        bool is_bars = false;
        OnModal<KLT_ChartDlg>([&](KLT_ChartDlg *d) {
            // Checks the class of the dialog as well as the mark on its page, so a pie with the
            // right number of parts would not pass.
            is_bars = qobject_cast<KLT_BarsChartDlg *>(d) && d->GetPages()[0].bars;
            slices = static_cast<int>(d->GetPages()[0].slices.size());
        });
        w->ChartsMenuTriggered(&bars);
        QVERIFY(is_bars);
        QCOMPARE(slices, 7);
    }

    void SlidesPickAndShow()
    {
        Fixture f;
        auto w = f.Open();
        OnModal<KLT_SlidesSelectDlg>([](KLT_SlidesSelectDlg *d) {
            // Leaves the first two entries of the list checked, so the number of slides expected
            // below is known.
            for (int i = 2; i < d->GetList()->count(); ++i)
                d->GetList()->item(i)->setCheckState(Qt::Unchecked);
        }, QDialog::Accepted);
        int pages = -1;
        OnModal<KLT_SlidesView>([&](KLT_SlidesView *v) {
            pages = v->GetTabs()->count();
            // The view opens at slide 0, so one step leads to slide 1.
            v->NextSlide();
            QCOMPARE(v->GetCurrentSlide(), 1);
        });
        w->ViewSlides();
        // Extension and file type: two charts each.
        QCOMPARE(pages, 4);
    }
};

// The application object has to exist before any widget is made and has to outlive them, so it
// comes first; exec's result is the number of failed checks and becomes the exit code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ResultsWinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "resultswin_test.moc"
