// The main window's results: category filters in every mode, result items (navigation,
// opening, properties, menus, clipboard, SQL export), file operations through their dialogs,
// and the category exports.
#include "KLT_CopyDlg.h"
#include "KLT_DeleteDlg.h"
#include "KLT_EntryDlg.h"
#include "KLT_FilePropDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_FileUser.h"
#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_HashDlg.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_InfoDlg.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Shell.h"
#include "KLT_Time.h"
#include "KLT_SaveReportBatchDlg.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_ResultsViews.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SqlManager.h"
#include "KLT_SqlStatement.h"
#include "KLT_StatusWidgets.h"
#include "KLT_ZipCommandDlg.h"
#include "VRM_Product.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QSet>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "gui_fixture.h"

using namespace orv_test;

namespace {

// Debian's interpreter (it has python3-openpyxl) when there is one.
QString Python()
{
    // The full path wins over a python3 that stands earlier in PATH, which may lack the module.
    // The bare name is left to QProcess, which looks it up in PATH.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Makes the missing parent directories, then the file; an mtime of 0 leaves the time of writing. A
// QVERIFY that fails in here marks the test as failed but returns only from this helper, so the
// caller goes on with its next line.
void WriteFile(const QString &path, qint64 size, time_t mtime = 0)
{
    // QFile::open makes no directories, so a path such as a/b/c/song.mp3 needs its parents first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Up to 4096 bytes are really written; above that the file is only stretched to its length, so
    // that a file of 2 GiB costs neither time nor disk space. Tests that need real content must
    // stay at or below the limit.
    if (size <= 4096)
        f.write(QByteArray(static_cast<int>(size), 'x'));
    else
        QVERIFY(f.resize(size)); // sparse
    // Closed before the times are set: bytes still buffered would be written at the close and
    // would renew the modification time.
    f.close();
    if (mtime) {
        // The first entry is the access time, the second the modification time; both get the same
        // whole second.
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        QVERIFY(utimes(QFile::encodeName(path).constData(), tv) == 0);
    }
}

// Waits until the categories of the current directory are counted and shown (they are counted
// again in the background after a scan, a change of mode or of directory).
void WaitForCategories(KLT_SizeGui *w)
{
    // Both conditions are needed: an idle classifier with an empty model has nothing to show yet.
    // A directory that yields no category at all would therefore run into the deadline, so call
    // this only where files are expected.
    QTRY_VERIFY_WITH_TIMEOUT(w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE &&
                                 w->GetClsView()->GetModel()->rowCount() > 0, kLongWait);
}

// Scans the inputs with the window until "Ready" and the categories are shown.
void Scan(KLT_SizeGui *w, const QStringList &inputs)
{
    // SetInputs clears the inputs of the default profile first, so each scan covers only the roots
    // given here, also when one window scans several times.
    SetInputs(w, inputs);
    w->AnalyzeDiskSpace();
    // The analysis starts from the event loop: started now, so that the wait for its end does not
    // see the last analysis's "Ready".
    QCoreApplication::sendPostedEvents(w, QEvent::MetaCall);
    // Shows that the posted start was really delivered; from here on the end of a run can only be
    // the end of this one.
    QVERIFY(w->IsRunning());
    // The work ends before the window says so: the status text follows with the window's poll. The
    // macro runs the event loop while it waits, so that the poll's timer can fire.
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    WaitForCategories(w);
}

// Modes are found by the data of the combo's items, not by their position, so the order of the
// entries may change. Returns once the categories of the new mode are shown; callers may read the
// rows at once.
void SetMode(KLT_SizeGui *w, KLT_U32 mode)
{
    QComboBox *combo = w->GetCategoryCombo();
    combo->setCurrentIndex(combo->findData(mode));
    WaitForCategories(w);
}

// Compares the whole display text, case included, and gives the first row that matches, or -1 when
// none does. Tests use the -1 themselves to show that an item has left the view.
int RowOf(QAbstractItemModel *model, int column, const QString &text)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, column).data().toString() == text)
            return r;
    return -1;
}

// Replaces the selection by the given rows. Each row is named by its first column and widened to
// the whole row by the Rows flag; an empty list just clears the selection.
void SelectRows(QTreeView *view, const QList<int> &rows)
{
    view->selectionModel()->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Operations may look at the current row as well as at the selection, so the first row given
    // becomes current. NoUpdate keeps this step from changing the selection just made.
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(view->model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

// Selects items of the results tree by the names in column 1. All names are looked up before
// anything is selected: a missing one fails the test here and leaves the selection as it was.
void SelectNames(KLT_SizeGui *w, const QStringList &names)
{
    QList<int> rows;
    for (const QString &n : names) {
        int r = RowOf(w->GetSizeView()->model(), 1, n);
        QVERIFY2(r >= 0, qPrintable(n));
        rows << r;
    }
    SelectRows(w->GetSizeView(), rows);
}

// Files marked by the filter below a node, by full path.
void Marked(KLT_SizeTree *node, const std::string &path, std::set<std::string> *out, KLT_U32 *files)
{
    // Walks the items depth first. A directory is one with a sub-tree and is entered, not counted;
    // each file raises the count, and those that carry the mark are also recorded. With an empty
    // start path the names are relative to the node, for example a/b/photo.png.
    for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
        std::string full = path.empty() ? it->GetName() : path + "/" + it->GetName();
        if (KLT_SizeTree *sub = it->GetSubTree()) {
            Marked(sub, full, out, files);
        } else {
            ++*files;
            if (it->GetFilterMark())
                out->insert(full);
        }
    }
}

// Counts the rows of a table of the SQL source (the embedded database of this home).
KLT_I64 Count(const char *table)
{
    // Opens a connection of its own and reads the first column of the first row; columns are
    // counted from 1. Any step that fails gives -1, which differs from the 0 of an empty table.
    // The table name goes into the statement as it is, so pass only fixed names.
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    char error[4096] = {};
    if (!db.Connect("", "", "", error, sizeof error))
        return -1;
    KLT_SqlStatement st(&db);
    if (!st.Prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str()) || !st.Execute() || st.Fetch() != 1)
        return -1;
    return st.GetInt(1);
}

} // namespace

// Records what the desktop is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Not owned: the list belongs to the test and has to be set before the first URL arrives,
    // since Open writes through it without a check.
    QStringList *out = nullptr;
public slots:
    // QDesktopServices calls this by its name, so it must stay a slot called Open. The encoded
    // form of a URL is plain ASCII, so the conversion loses nothing and names with special
    // characters can be compared exactly.
    void Open(const QUrl &url) { *out << QString::fromLatin1(url.toEncoded()); }
};

// Each slot is a case of its own that makes its own Home and window, in that order, so that the
// window is gone before its directory is removed. The hooks set by the fixtures, the gates, the
// clipboard and the default locale belong to the whole process: a case that changes one of them
// must not let it reach the next case.
class ResultsTest : public QObject
{
    Q_OBJECT
private slots:
    void EveryModeFiltersExactlyItsCategory();
    void CancelledOrFailedFilterLeavesNoFilter();
    void NavigationMenusAndKeys();
    void OpeningAsksBeforeRunningAndProperties();
    void ClipboardAndSqlExports();
    void CopiesOfAFurtherNameCountNothing();
    void FileOperationsThroughTheirDialogs();
    void MoveLowersTheTotalsUpToTheRoot();
    void StoppingARunningOperationAsksAndTheViewShowsWhatIsLeft();
    void ADirectorySwappedForALinkDuringADeleteLeavesTheView();
    void DeletingFromAnotherWindowLeavesTheViewWithWhatIsLeft();
    void FilesGoneBeforeADeleteFromTheClassificationLeaveTheMainView();
    void AMoveThatLeftFilesShowsThemInTheResultsAndTheMainWindow();
    void ReportOfAnotherHostOrDayAsks();
    void CategoryExportsAndBatch();
    void RuleSetEditor();
    void ClassifyThroughThePicker();
};

// For each mode, each category is applied as the only filter, and three counts must agree: the
// files the category claims, the marks found by walking the tree, and the filter total kept by the
// node. The categories of a mode must also add up to the eight files, so that none is dropped or
// counted twice.
void ResultsTest::EveryModeFiltersExactlyItsCategory()
{
    Home home;
    QString root = home.Path("data");
    // The ages are taken from the present moment, so the files fall into the same date classes on
    // whatever day the test runs.
    time_t now = time(nullptr);
    // Extensions, all seven size classes (sparse), past and future dates.
    const struct
    {
        const char *name;
        // 64 bits wide, as the largest entry needs: 2ll << 30 is 2147483648, one more than a
        // signed 32-bit number holds. The ll suffix keeps the shift itself from overflowing.
        qint64 size;
        // Seconds since the epoch; the entry of readme lies five days ahead of now and covers
        // dates in the future.
        time_t mtime;
    } files[] = {
        {"a/notes.txt", 0, now - 3600},          {"a/b/photo.png", 700, now - 40 * 86400},
        {"a/b/c/song.mp3", 5000, now - 400 * 86400}, {"readme", 200 * 1024, now + 5 * 86400},
        {"big.iso", 20ll << 20, now - 2 * 86400}, {"huge.img", 200ll << 20, now - 9 * 86400},
        {"giant.bin", 2ll << 30, now - 3000 * 86400}, {"a/log.txt", 12, now - 86400 * 20},
    };
    for (const auto &f : files)
        WriteFile(root + "/" + f.name, f.size, f.mtime);
    // Only root may give a file away. For any other user all eight files keep one owner, and the
    // check for a second owner at the end is left out for the same reason.
    if (geteuid() == 0)
        QVERIFY(chown(QFile::encodeName(root + "/a/notes.txt").constData(), 65534, 65534) == 0);
    // Takes the write permission from this one file, so that the tree holds more than one set of
    // permissions.
    chmod(QFile::encodeName(root + "/a/log.txt").constData(), 0444);
    auto w = StartWindow();
    QVERIFY(w);
    // Two custom categories for mode 113.
    KLT_SearchRuleSet *custom = w->GetUserConfig()->GetCustomRules();
    // Starts from an empty set, so that the two lists added below are the only custom categories.
    custom->ClearAll();
    // The list named text serves only to create rules: each AddRule makes one through the factory
    // and hands it back in rule, where it is filled before custom takes it as a list of its own
    // under a name.
    KLT_SearchRuleFactory factory(w->GetUserConfig(), 1);
    KLT_SearchRuleList text(w->GetUserConfig());
    KLT_SearchRule *rule = nullptr;
    QVERIFY(text.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID));
    // The cast rests on the type passed to AddRule just before; change the two together.
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("txt");
    QVERIFY(custom->AddRuleList("Texts", &factory, rule));
    QVERIFY(text.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID));
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("png");
    QVERIFY(custom->AddRuleList("Pictures", &factory, rule));
    Boxes boxes;
    Scan(w.get(), {root});
    KLT_SizeTree *node = w->GetCurrentNode();
    // The total counts the files of all levels below the node, not only the two kinds of entries
    // shown in it.
    QVERIFY(node && node->GetTotalFiles() == 8);
    const KLT_U32 modes[] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 113, 115, 117, 118, 119, 121, 122, 123};
    for (KLT_U32 mode : modes) {
        SetMode(w.get(), mode);
        KLT_ClsModel *model = w->GetClsView()->GetModel();
        KLT_U32 sum = 0;
        for (int r = 0; r < model->rowCount(); ++r) {
            tagKLT_CLS_CATEGORY *cat = model->GetCategory(model->index(r, 0));
            QVERIFY(cat);
            sum += cat->files;
            // One category at a time: the counts below are compared with this category alone.
            SelectRows(w->GetClsView(), {r});
            // Runs the filter pass to its end before it returns, so the marks can be read right
            // after it without a wait.
            w->ClsSetFilters();
            QVERIFY2(w->IsFilterActive(), qPrintable(QString("%1 %2").arg(mode).arg(cat->name)));
            std::set<std::string> marked;
            KLT_U32 total = 0;
            Marked(node, "", &marked, &total);
            QCOMPARE(marked.size(), size_t(cat->files));
            QCOMPARE(node->GetFilterFiles(), cat->files);
            QCOMPARE(w->GetClsStatus()->GetText(), QString("File Filter is Active"));
            QVERIFY(w->GetClearFilterButton()->isEnabled());
            // By their rules, Texts takes a/notes.txt and a/log.txt and Pictures takes
            // a/b/photo.png, which leaves five of the eight files here. A file that a custom list
            // took must not be marked as unknown too.
            if (mode == 113 && QString(cat->name) == "Unknown Files")
                QVERIFY(!marked.count("a/notes.txt") && !marked.count("a/b/photo.png"));
            // Cleared before the next row, so that each pass starts without a filter and no mark
            // is carried over into the next count.
            w->ClsClearFilters();
            QVERIFY(!w->IsFilterActive());
        }
        QCOMPARE(sum, KLT_U32(8));
    }
    // Owners (root only: chown) give their own category.
    if (geteuid() == 0) {
        SetMode(w.get(), 103);
        QVERIFY(w->GetClsView()->GetModel()->rowCount() >= 2);
    }
}

// Checks that the window shows either a filter that ran to its end or none. A first pass succeeds,
// a second is cancelled, and a third shows that filtering still works afterwards.
void ResultsTest::CancelledOrFailedFilterLeavesNoFilter()
{
    Home home;
    QString root = MakeTree(home, "tree", 24, 3);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    SetMode(w.get(), 100);
    // The tree's 24 files take twelve extensions in turn, so files 0 and 12 are TXT and 1 and 13
    // are PNG: two files in each of the two categories.
    int txt = RowOf(w->GetClsView()->model(), 1, "TXT");
    int png = RowOf(w->GetClsView()->model(), 1, "PNG");
    QVERIFY(txt >= 0 && png >= 0);
    SelectRows(w->GetClsView(), {txt});
    w->ClsSetFilters();
    QVERIFY(w->IsFilterActive());
    QCOMPARE(w->GetFilterRules()->GetRuleCount(), 1u);
    // A second pass that the user cancels (held at the gate until then): the old filter is not
    // shown over new marks.
    SelectRows(w->GetClsView(), {txt, png});
    {
        // The gate is closed only inside this block. The pass before it and the one after it have
        // nobody to release them and would wait until something stopped them.
        FilterHeld held;
        bool reached = false;
        // Set up before ClsSetFilters, which does not return while its progress dialog is open.
        // The order inside matters: wait until the pass stands at the gate, cancel, and only then
        // release. Released first, a tree this small could be done before the cancel arrived.
        OnDialog<KLT_FilterProgressDlg>([&](KLT_FilterProgressDlg *d) {
            reached = held.Reached();
            d->reject();
            held.Release();
        });
        w->ClsSetFilters();
        // Without this the test could pass although the dialog came up too early or not at all,
        // and nothing was really interrupted.
        QVERIFY(reached);
    }
    QVERIFY(!w->IsFilterActive());
    QVERIFY(!w->GetClearFilterButton()->isEnabled());
    QCOMPARE(w->GetClsStatus()->GetText(), QString("File Categories"));
    QCOMPARE(w->GetFilterRules()->GetRuleCount(), 1u); // the new rules were never taken over
    // Double-clicking applies every selected category.
    SelectRows(w->GetClsView(), {txt, png});
    // The click lands on one row, yet both selected categories must be applied: two rules, and 2
    // TXT + 2 PNG = 4 files.
    w->ClsItemClicked(w->GetClsView()->model()->index(txt, 1));
    QVERIFY(w->IsFilterActive());
    QCOMPARE(w->GetFilterRules()->GetRuleCount(), 2u);
    QCOMPARE(w->GetCurrentNode()->GetFilterFiles(), 4u);
}

// The steps build on each other: the directory, the current row and the filter that one step
// leaves are where the next begins. A step put in between has to leave them as it found them.
void ResultsTest::NavigationMenusAndKeys()
{
    Home home;
    QString root = home.Path("nav");
    WriteFile(root + "/one/two/three.txt", 10);
    WriteFile(root + "/top.txt", 5);
    WriteFile(root + "/b.png", 5);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    // Kept for comparison by address. The test scans only once, so the nodes stay the same objects
    // while the window moves between them.
    KLT_SizeTree *start = w->GetCurrentNode();
    // Double-click a directory: in; Go Up: back.
    int one = RowOf(w->GetSizeView()->model(), 1, "one");
    QVERIFY(one >= 0);
    w->ItemClicked(w->GetSizeView()->model()->index(one, 1));
    QVERIFY(w->GetCurrentNode() != start);
    QCOMPARE(QString(w->GetCurrentNode()->GetName()), QString("one"));
    // A filter set here makes going up ask; No stays, Yes clears and goes up.
    SetMode(w.get(), 100);
    // Which category is taken does not matter, as any active filter brings up the question.
    // SetMode has waited for the rows, so row 0 exists.
    SelectRows(w->GetClsView(), {0});
    w->ClsSetFilters();
    QVERIFY(w->IsFilterActive());
    // The answer is read when a box comes up, so it is set before the call that asks.
    boxes.answer = QMessageBox::No;
    w->GoUp();
    QVERIFY(boxes.Saw("go up beyond the level"));
    QCOMPARE(QString(w->GetCurrentNode()->GetName()), QString("one"));
    QVERIFY(w->IsFilterActive());
    boxes.answer = QMessageBox::Yes;
    w->GoUp();
    QVERIFY(!w->IsFilterActive());
    QCOMPARE(w->GetCurrentNode(), start);
    // Up to the top level: no item, Go Up off.
    w->GoUp();
    // The top is the node without a parent. It stands above the scanned root, which is its first
    // row, and no directory item belongs to it.
    QVERIFY(!w->GetCurrentNode()->GetParentTree());
    QVERIFY(!w->GetCurrentItem());
    w->GoUp(); // nothing above the top
    QVERIFY(!w->GetCurrentNode()->GetParentTree());
    w->ItemClicked(w->GetSizeView()->model()->index(0, 1));
    QCOMPARE(w->GetCurrentNode(), start);

    // A file manager's keys: Enter (the keypad's too) on a directory enters it, Backspace and
    // Alt+Left go up. A directory entered has its first row current, one gone back to the row
    // of the directory left: Enter takes either at once.
    QAbstractItemView *view = w->GetSizeView();
    // One sequence, not independent cases: each key acts on the directory and the current row that
    // the key before it left.
    const struct
    {
        const char *row; // the row made current first; null: none
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *now; // the directory shown after the key; null: the top
    } keys[] = {{"one", Qt::Key_Return, Qt::NoModifier, "one"},
                {nullptr, Qt::Key_Enter, Qt::KeypadModifier, "two"},
                {nullptr, Qt::Key_Backspace, Qt::NoModifier, "one"},
                {nullptr, Qt::Key_Return, Qt::NoModifier, "two"},
                {nullptr, Qt::Key_Backspace, Qt::NoModifier, "one"},
                {nullptr, Qt::Key_Left, Qt::AltModifier, nullptr}};
    // Only the first step picks a row. Entering "one" makes its first row, "two", current, so the
    // keypad's Enter goes on into "two"; Backspace returns to "one" with "two" current again, so
    // Return enters it once more. After another Backspace, Alt+Left leads back to the start.
    for (const auto &k : keys) {
        if (k.row)
            view->setCurrentIndex(view->model()->index(RowOf(view->model(), 1, k.row), 1));
        QTest::keyClick(view, k.key, k.modifiers);
        if (k.now)
            QCOMPARE(QString(w->GetCurrentNode()->GetName()), QString(k.now));
        else
            QCOMPARE(w->GetCurrentNode(), start);
    }
    // Going up has made the directory that was left the current row.
    QCOMPARE(view->currentIndex().siblingAtColumn(1).data().toString(), QString("one"));
    // Letters typed move to the next name that begins with them (each letter anew here).
    const int interval = QApplication::keyboardInputInterval();
    // With an interval of 0 no two letters join into one search text; otherwise "t" and "b" typed
    // quickly would look for a name that begins with "tb".
    QApplication::setKeyboardInputInterval(0);
    // The capital O finds "one": the search does not regard case.
    for (auto [typed, row] : {std::pair{"t", "top.txt"}, std::pair{"b", "b.png"}, std::pair{"O", "one"}}) {
        QTest::keyClicks(view, typed);
        QCOMPARE(view->currentIndex().siblingAtColumn(1).data().toString(), QString(row));
        // The selection has to move along with the current row, or the next operation would work
        // on the item left behind.
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    }
    // The interval belongs to the whole application and is put back for what follows.
    QApplication::setKeyboardInputInterval(interval);
    // Delete asks the delete question with the trash chosen, Shift+Delete with the permanent
    // delete; cancelled, nothing goes.
    SelectNames(w.get(), {"top.txt"});
    QCOMPARE(DeleteKeyChoices(view), QStringList({"trash", "permanent"}));
    QVERIFY(QFile::exists(root + "/top.txt"));

    // Context menus: a directory has two open entries, a file three; none without selection.
    // Each entry marks an Alt key of its own.
    QStringList dirMenu, fileMenu, none;
    QString dirKeys, fileKeys, clsKeys;
    SelectNames(w.get(), {"one"});
    // Called before the menu is shown, because showing it blocks until it is closed. The capture
    // looks for the popup from a timer, tries again while there is none, and closes the menu after
    // reading it.
    CaptureMenu(&dirMenu, &dirKeys);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    // Returns 1 when a menu was shown; without a selection it returns 0 and shows none, as checked
    // further down.
    QCOMPARE(w->ShowSizeViewMenu(&event), 1);
    QCOMPARE(dirKeys, QString());
    QCOMPARE(dirMenu.mid(0, 3), QStringList({"Open Directory ...", "Open Directory in Explorer ...", "-"}));
    // Separators count as rows here, and so do the entries of submenus. A new menu entry changes
    // this number.
    QCOMPARE(dirMenu.size(), 22);
    QCOMPARE(dirMenu.last(), QString("Delete ..."));
    SelectNames(w.get(), {"top.txt"});
    CaptureMenu(&fileMenu, &fileKeys);
    QCOMPARE(w->ShowSizeViewMenu(&event), 1);
    QCOMPARE(fileKeys, QString());
    QCOMPARE(fileMenu.mid(0, 4), QStringList({"Open File ...", "Open File With ...", "Open File Location in Explorer ...", "-"}));
    // Beyond the opening entries both menus are the same: the file menu without its first four
    // rows equals the directory menu without its first three. That makes 22 - 3 + 4 = 23 rows for
    // a file.
    QCOMPARE(fileMenu.mid(4), dirMenu.mid(3));
    w->GetSizeView()->selectionModel()->clearSelection();
    QCOMPARE(w->ShowSizeViewMenu(&event), 0);
    // The categories menu: states follow the categories and the filter (those of the directory
    // gone back to, once counted).
    WaitForCategories(w.get());
    QStringList clsMenu;
    CaptureMenu(&clsMenu, &clsKeys);
    QCOMPARE(w->ShowClsViewMenu(&event), 1);
    QCOMPARE(clsKeys, QString());
    // Two leading spaces mark the rows of a submenu, "(off)" a disabled entry. Clearing is off
    // because the filter set earlier was cleared on the way up.
    QCOMPARE(clsMenu, QStringList({"Export Reports ...", "-", "Export Categories", "  To HTML Report ...",
                                   "  To PDF Report ...", "  To Excel Report ...", "  To Text Report ...",
                                   "  To CSV Report ...", "  To XML Report ...", "  -", "  To SQL Database ...",
                                   "  Copy To Clipboard", "-", "Apply Selected Filters ...",
                                   "Clear Selected Filters (off)"}));
    // Escape clears the selection of the results tree.
    SelectNames(w.get(), {"top.txt", "b.png"});
    // Sent straight to the view and handled before sendEvent returns, so the selection can be
    // checked on the next line.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->GetSizeView(), &escape);
    QVERIFY(w->GetSizeView()->selectionModel()->selectedRows().isEmpty());
}

// All requests to open something are caught by a URL handler, so no application starts. The boxes
// are answered by the hook, which also shows whether the question came before the opening.
void ResultsTest::OpeningAsksBeforeRunningAndProperties()
{
    Home home;
    QString root = home.Path("open");
    WriteFile(root + "/doc.txt", 30);
    WriteFile(root + "/tool.sh", 10);
    WriteFile(root + "/prog", 10);
    // This file has no extension, so only its execute bits tell that it is a program. tool.sh is
    // the reverse case: it has no execute bits and is recognised by its name.
    chmod(QFile::encodeName(root + "/prog").constData(), 0755);
    WriteFile(root + "/sub/inner.txt", 7);
    QStringList opened;
    UrlRecorder recorder;
    recorder.out = &opened;
    // Takes over file URLs for the whole application; the recorder is a local of this test and is
    // not owned by Qt, so it has to be unregistered again below.
    QDesktopServices::setUrlHandler("file", &recorder, "Open");
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    SelectNames(w.get(), {"doc.txt"});
    w->OpenFile();
    QCOMPARE(opened, QStringList({QString::fromLatin1(KLT_FileUrl((root + "/doc.txt").toUtf8().constData()).toEncoded())}));
    // Programs and scripts ask first; No keeps them closed.
    for (const char *name : {"tool.sh", "prog"}) {
        opened.clear();
        boxes.seen.clear();
        boxes.answer = QMessageBox::No;
        SelectNames(w.get(), {name});
        w->OpenFile();
        QVERIFY(boxes.Saw("This is a program or a batch file.\nDo you want to execute it?"));
        QVERIFY(opened.isEmpty());
        // The same selection again, now confirmed: exactly one URL must arrive, as the list was
        // emptied before the refusal and the refusal added nothing.
        boxes.answer = QMessageBox::Yes;
        w->OpenFile();
        QCOMPARE(opened.size(), 1);
        boxes.seen.clear();
        w->OpenFileWith();
        // Comparing the whole list shows that there was this one box and no other. For programs
        // this command only gives a message, it does not offer to go on.
        QCOMPARE(boxes.seen, QStringList({"Message|This is a program or a batch file."}));
    }
    // Location entries open the folder (no file manager on the bus here).
    opened.clear();
    SelectNames(w.get(), {"doc.txt"});
    w->OpenFileLocation();
    QCOMPARE(opened.size(), 1);
    // The folder is opened and not the file: the scanned root is itself named "open".
    QVERIFY(opened[0].endsWith("/open"));
    QDesktopServices::unsetUrlHandler("file");

    // Properties of a file below the top level; disk properties at the top level.
    QString size;
    // Reads the value and closes the dialog, which lets the blocked ItemProperties below return.
    OnDialog<KLT_FilePropDlg>([&size](KLT_FilePropDlg *d) {
        size = d->GetValue("Size");
        d->reject();
    });
    SelectNames(w.get(), {"doc.txt"});
    w->ItemProperties();
    QVERIFY2(size.contains("30 Bytes"), qPrintable(size));
    w->GoUp();
    QString title;
    // The rows by their label, so the checks below do not depend on the order in which the dialog
    // lists them.
    QMap<QString, QString> facts;
    OnDialog<KLT_InfoDlg>([&](KLT_InfoDlg *d) {
        title = d->windowTitle();
        for (int i = 0; i < d->GetView()->topLevelItemCount(); ++i)
            facts[d->GetView()->topLevelItem(i)->text(0)] = d->GetView()->topLevelItem(i)->text(1);
        d->reject();
    });
    SelectRows(w->GetSizeView(), {0});
    // A default-constructed QLocale is the current default and is kept to be put back. No check
    // stands between the two setDefault calls, so a failure cannot leave German set for later
    // cases.
    QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    w->ItemProperties();
    QLocale::setDefault(old);
    QCOMPARE(title, root + " - Disk Properties");
    QVERIFY(facts.size() >= 10);
    // Its numbers as the screen shows numbers: grouped, in the user's locale.
    QString bytes = facts["Total Space Bytes"];
    bool number = false;
    // German groups digits with a point, so a total such as 1.234.567 must contain one and must
    // read back as a number in that locale. The bound of 999 makes sure that the number is long
    // enough to be grouped at all.
    QVERIFY2(bytes.contains('.') && QLocale(QLocale::German, QLocale::Germany).toULongLong(bytes, &number) > 999 && number,
             qPrintable(bytes));
    // In German the comma is the decimal sign: the formatted size shows a fraction.
    QVERIFY2(facts["Total Space"].contains(','), qPrintable(facts["Total Space"]));
}

void ResultsTest::ClipboardAndSqlExports()
{
    Home home;
    QString root = home.Path("clip");
    // A fixed time for all three files, so that their lines share one date and time. The sizes
    // 300, 100 and 600 add up to 1000, which gives round shares.
    time_t when = 1700000000;
    WriteFile(root + "/sub dir/x.bin", 300, when);
    WriteFile(root + "/it's.o'k", 100, when);
    WriteFile(root + QString::fromUtf8("/semi;colon.txt"), 600, when);
    auto w = StartWindow();
    QVERIFY(w);
    // With this option the lines hold plain byte counts, which can be compared exactly.
    w->GetUserConfig()->SetAdvancedOption("Do Not Format Disk Space in Reports", 1);
    Boxes boxes;
    Scan(w.get(), {root});
    SelectNames(w.get(), {"it's.o'k", "semi;colon.txt"});
    w->CopyToClipboard();
    QVERIFY(boxes.Saw("Selected information copied to the clipboard."));
    // The expected stamp is built with the product's own conversion and the user's date format, so
    // it fits whatever time zone and format the machine has.
    char day[260], hour[260];
    tagKLT_DATE d{};
    tagKLT_TIME t{};
    KLT_ConvertAbsTime(KLT_AbsTimeFromUnix(when, 0), &d, &t);
    VRM_BuildDateString(&d, w->GetUserConfig()->GetReportsDateFormat(), "-", day, sizeof day);
    VRM_BuildTimeString(&t, hour, sizeof hour);
    char share1[260], share2[260];
    // The shares are of the whole directory, including the 300 bytes in the sub-directory that is
    // not selected: 100 of 1000 is 10 percent, 600 of 1000 is 60.
    KLT_FormatPercent(100.0 * 100 / 1000, share1, sizeof share1);
    KLT_FormatPercent(100.0 * 600 / 1000, share2, sizeof share2);
    QString stamp = QString("%1 %2").arg(day, hour);
    // Rows in tree order (space descending): the 600-byte file first.
    QString expected = QString("FILE\t%1/semi;colon.txt\t1\t600\t%2\t%3\n").arg(root, share2, stamp) +
                       QString("FILE\t%1/it's.o'k\t1\t100\t%2\t%3\n").arg(root, share1, stamp);
    const QMimeData *data = QApplication::clipboard()->mimeData();
    QCOMPARE(QString::fromUtf8(data->data("text/plain")), expected);
    // Beside the text, the clipboard holds one URL for each selected file, for programs that paste
    // files.
    QCOMPARE(data->urls().size(), 2);

    // SQL: the embedded database of this home.
    w->GetUserConfig()->SetEnableOdbc(0);
    boxes.seen.clear();
    w->ExportToDatabase();
    QVERIFY(boxes.Saw("In order to enable database export"));
    w->GetUserConfig()->SetEnableOdbc(1);
    w->GetUserConfig()->SetOdbcDataSource("");
    // A blank, a second statement and a quote: the name becomes part of the SQL text, so each of
    // them must be refused with a message. OnDialog serves one dialog only, so it is set up anew
    // in each round.
    for (const char *bad : {"a b", "x;DROP TABLE t", "it's"}) {
        boxes.seen.clear();
        OnDialog<KLT_EntryDlg>([bad](KLT_EntryDlg *e) {
            e->GetEdit(0)->setText(bad);
            e->accept();
        });
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Error|The table name is not valid."), qPrintable(boxes.seen.join(";")));
    }
    // The second export goes into the table that the first one made and must add to it: 2 rows
    // after the first round, 4 after the second.
    for (int round = 1; round <= 2; ++round) {
        boxes.seen.clear();
        OnDialog<KLT_EntryDlg>([](KLT_EntryDlg *e) {
            e->GetEdit(0)->setText("items");
            e->accept();
        });
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Message|2 Items Exported to SQL Database"), qPrintable(boxes.seen.join(";")));
        QCOMPARE(Count("items"), KLT_I64(2 * round));
    }
    SelectNames(w.get(), {"it's.o'k"});
    boxes.seen.clear();
    OnDialog<KLT_EntryDlg>([](KLT_EntryDlg *e) {
        e->GetEdit(0)->setText("one_item");
        e->accept();
    });
    w->ExportToDatabase();
    QVERIFY(boxes.Saw("Message|1 Item Exported to SQL Database"));
    {
        // In a block of its own, so that the statement and then the connection are closed before
        // the window exports again.
        KLT_SqlManager db(nullptr, nullptr, nullptr);
        char error[4096] = {};
        QVERIFY(db.Connect("", "", "", error, sizeof error));
        KLT_SqlStatement st(&db);
        // The order of the columns fixes the numbers used below: type is 2, files 3, space 4,
        // owner 5 and name 6.
        QVERIFY(st.Prepare("SELECT id, type, files, space, owner, name FROM one_item"));
        QVERIFY(st.Execute());
        QCOMPARE(st.Fetch(), 1);
        std::string type, owner, name;
        QVERIFY(st.GetInt(1) > 0);
        st.GetText(2, &type);
        st.GetText(5, &owner);
        st.GetText(6, &name);
        QCOMPARE(QString::fromStdString(type), QString("FILE"));
        QCOMPARE(st.GetInt(3), KLT_I64(1));
        QCOMPARE(st.GetInt(4), KLT_I64(100));
        // The scan kept no owners, so the column holds the placeholder.
        QCOMPARE(QString::fromStdString(owner), QString("---"));
        // Texts are stored encoded, which is how the quotes in the name get through; they must be
        // decoded before they are compared.
        QCOMPARE(QString::fromStdString(KLT_SqlDecodeText(name)), root + "/it's.o'k");
    }
    // Categories: clipboard lines and the SQL table, a quote in a name kept.
    SetMode(w.get(), 100);
    // The category of "it's.o'k" is its extension in capitals, and the quote in it stays.
    int quoted = RowOf(w->GetClsView()->model(), 1, "O'K");
    int txt = RowOf(w->GetClsView()->model(), 1, "TXT");
    QVERIFY(quoted >= 0 && txt >= 0);
    SelectRows(w->GetClsView(), {quoted, txt});
    boxes.seen.clear();
    w->ClsCopyToClipboard();
    QVERIFY(boxes.Saw("Selected categories copied to the clipboard."));
    QStringList lines = QApplication::clipboard()->text().split('\n');
    // Two categories, each ended by a line break: the split leaves an empty third part.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.contains("O'K\t1\t100\t10.0000"));
    QVERIFY(lines.contains("TXT\t1\t600\t60.0000"));
    OnDialog<KLT_EntryDlg>([](KLT_EntryDlg *e) {
        e->GetEdit(0)->setText("cats");
        e->accept();
    });
    w->ClsExportToDatabase();
    QVERIFY(boxes.Saw("Selected categories exported to the SQL database."));
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    char error[4096] = {};
    QVERIFY(db.Connect("", "", "", error, sizeof error));
    KLT_SqlStatement st(&db);
    // Sorted by space, smallest first, so the first row is O'K with 100 bytes and not TXT with
    // 600.
    QVERIFY(st.Prepare("SELECT category, fcount, dspace FROM cats ORDER BY dspace"));
    QVERIFY(st.Execute());
    QCOMPARE(st.Fetch(), 1);
    std::string category;
    st.GetText(1, &category);
    QCOMPARE(QString::fromStdString(KLT_SqlDecodeText(category)), QString("O'K"));
}

// Two names of one file: the second, a further name, shows no files and 0 Bytes, and its line
// on the clipboard and its row in the database say the same, so that they add up to the folder.
void ResultsTest::CopiesOfAFurtherNameCountNothing()
{
    Home home;
    const QString root = home.Path("linked");
    WriteFile(root + "/a.bin", 300);
    // A hard link: both names lead to the same 300 bytes, which the disk holds once.
    QCOMPARE(::link(QFile::encodeName(root + "/a.bin").constData(), QFile::encodeName(root + "/b.bin").constData()), 0);
    auto w = StartWindow();
    QVERIFY(w);
    w->GetUserConfig()->SetAdvancedOption("Do Not Format Disk Space in Reports", 1);
    Boxes boxes;
    Scan(w.get(), {root});
    SelectNames(w.get(), {"a.bin", "b.bin"});
    w->CopyToClipboard();
    QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The two rows differ in space, by which the tree is ordered. Sorted by text, a.bin comes
    // first whatever that order is.
    lines.sort();
    QVERIFY2(lines[0].startsWith(QString("FILE\t%1/a.bin\t1\t300\t").arg(root)), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QString("FILE\t%1/b.bin\t0\t0\t").arg(root)), qPrintable(lines[1]));
    w->GetUserConfig()->SetEnableOdbc(1);
    w->GetUserConfig()->SetOdbcDataSource("");
    OnDialog<KLT_EntryDlg>([](KLT_EntryDlg *e) {
        e->GetEdit(0)->setText("linked");
        e->accept();
    });
    w->ExportToDatabase();
    QVERIFY2(boxes.Saw("Message|2 Items Exported to SQL Database"), qPrintable(boxes.seen.join(";")));
    KLT_SqlManager db(nullptr, nullptr, nullptr);
    char error[4096] = {};
    QVERIFY(db.Connect("", "", "", error, sizeof error));
    KLT_SqlStatement st(&db);
    // The further name adds 0 to both sums: 1 + 0 files and 300 + 0 bytes, the same as the
    // folder's total.
    QVERIFY(st.Prepare("SELECT SUM(files), SUM(space) FROM linked"));
    QVERIFY(st.Execute());
    QCOMPARE(st.Fetch(), 1);
    QCOMPARE(st.GetInt(1), KLT_I64(1));
    QCOMPARE(st.GetInt(2), KLT_I64(300));
}

// One tree goes through all operations in turn. The read-only ones come first, while "keep" still
// has its three files; the delete follows, then the cases that are refused. Each dialog's handler
// is set up before the call that opens it, because that call blocks.
void ResultsTest::FileOperationsThroughTheirDialogs()
{
    Home home;
    QString root = home.Path("ops");
    WriteFile(root + "/keep/a.txt", 40);
    WriteFile(root + "/keep/b.txt", 41);
    WriteFile(root + "/keep/c.log", 42);
    WriteFile(root + "/gone.txt", 50);
    QDir().mkpath(home.Path("dest"));
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    // Lives to the end of the test and closes each process dialog. Its count keeps rising, so
    // later steps note it beforehand and expect one more; the rows are those of the dialog closed
    // last.
    ResultsRead results;

    // Copy: files land in the destination; the tree keeps them. The run's result stays until
    // the user closes it.
    SelectNames(w.get(), {"keep"});
    QString dest = home.Path("dest");
    OnDialog<KLT_CopyDlg>([dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        d->accept();
    });
    // The argument 0 copies. With 1, as in the test of the move, the same dialog moves the files
    // and the items leave the tree.
    QCOMPARE(w->DoCopy(0), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dest + "/keep/c.log"), kLongWait);
    QVERIFY(RowOf(w->GetSizeView()->model(), 1, "keep") >= 0);
    QCOMPARE(results.read, 1);
    QVERIFY2(results.rows.contains("Total Files=3") && results.rows.contains("Errors=0"), qPrintable(results.rows.join(";")));

    // Hash: one signature per file.
    int hashes = 0;
    // The handlers are nested in the order of the dialogs, so each starts to look for its dialog,
    // and its deadline starts to run, only when the one before has been accepted.
    OnDialog<KLT_HashDlg>([&hashes](KLT_HashDlg *d) {
        d->accept();
        // The hash run's process dialog stays open at the end until it is closed.
        OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
        OnDialog<KLT_HashResultsDlg>([&hashes](KLT_HashResultsDlg *r) {
            hashes = r->GetView()->topLevelItemCount();
            r->reject();
        });
    });
    SelectNames(w.get(), {"keep"});
    w->HashSignatures();
    QCOMPARE(hashes, 3);

    // Compare: only directories selected is refused; two files compare.
    boxes.seen.clear();
    SelectNames(w.get(), {"keep"});
    w->CompareFiles();
    QVERIFY(boxes.Saw("Please, select files to compare."));

    // Search: the pattern finds the two text files, each with its owner on the disk (the scan
    // kept no owners), as Top Files and Properties give it.
    int found = 0;
    QStringList owners;
    OnDialog<KLT_FindDialog>([&found, &owners](KLT_FindDialog *d) {
        d->GetNameEdit()->setText("*.txt");
        d->accept();
        OnDialog<KLT_SearchResultsDlg>([&found, &owners](KLT_SearchResultsDlg *r) {
            QTreeWidget *view = r->GetView();
            found = view->topLevelItemCount();
            // The column is found by its heading, so that it may move. If there were none, the
            // list would stay empty and the comparison below would fail.
            for (int column = 0; column < view->columnCount(); ++column)
                if (view->headerItem()->text(column) == "Owner")
                    for (int i = 0; i < found; ++i)
                        owners << view->topLevelItem(i)->text(column);
            r->reject();
        });
    });
    SelectNames(w.get(), {"keep"});
    w->SearchFiles();
    QCOMPARE(found, 2);
    char owner[64] = {};
    KLT_U32 detail = 0;
    // The expected owner is read from the disk. Both text files were made by this process, so one
    // lookup serves for both rows.
    QVERIFY(KLT_GetFileUser((root + "/keep/a.txt").toUtf8().constData(), owner, sizeof owner, &detail));
    QCOMPARE(owners, QStringList({owner, owner}));

    // Preview: the files are estimated.
    int previewed = 0;
    OnDialog<KLT_PZipCommandDlg>([&previewed](KLT_PZipCommandDlg *d) {
        d->accept();
        OnDialog<KLT_PZipResultsDlg>([&previewed](KLT_PZipResultsDlg *r) {
            previewed = r->GetView()->topLevelItemCount();
            r->reject();
        });
    });
    SelectNames(w.get(), {"keep"});
    w->ZipPreview();
    QCOMPARE(previewed, 3);

    // Compress and copy: the proposed archive, listed by unzip.
    QString archive;
    OnDialog<KLT_ZipCommandDlg>([&archive](KLT_ZipCommandDlg *d) {
        // The proposed path is read before the dialog is accepted, as it is the only place where
        // the test learns the archive's name.
        archive = d->GetDestEdit()->text() + "/" + d->GetFileEdit()->text();
        d->accept();
    });
    SelectNames(w.get(), {"keep"});
    int read = results.read;
    QCOMPARE(w->DoCompress(0), 1);
    QCOMPARE(results.read, read + 1);
    QVERIFY2(QFileInfo(archive).fileName().startsWith("Orvandi Results "), qPrintable(archive));
    // The proposal must lie in the private home, so that no archive is left in the real one.
    QVERIFY(archive.startsWith(home.dir.path()));
    QProcess unzip;
    unzip.start("unzip", {"-l", archive});
    QVERIFY(unzip.waitForFinished(-1));
    QVERIFY(QString::fromUtf8(unzip.readAllStandardOutput()).contains("keep/b.txt"));

    // Delete to the trash: the item leaves the tree, the trash keeps its record.
    OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) {
        QVERIFY(d->GetTrashButton()->isChecked());
        d->accept();
    });
    SelectNames(w.get(), {"gone.txt"});
    read = results.read;
    w->DeleteFiles();
    QCOMPARE(results.read, read + 1);
    QVERIFY(results.rows.contains("Total Files=1"));
    QVERIFY(!QFile::exists(root + "/gone.txt"));
    // With XDG_DATA_HOME unset, the trash lies in .local/share below the private HOME; each
    // trashed file has a record there named after it.
    QVERIFY(QFile::exists(home.Path(".local/share/Trash/info/gone.txt.trashinfo")));
    QCOMPARE(RowOf(w->GetSizeView()->model(), 1, "gone.txt"), -1);
    // Of the four files in the scan only the three in "keep" remain, and the total of the
    // directory shown is lowered without a new scan.
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 3u);

    // Nothing selected: asked to select; the top level refuses copy, move and delete.
    boxes.seen.clear();
    // No dialog handler is set up for the refused calls: a message box must come instead of the
    // dialog.
    w->GetSizeView()->selectionModel()->clearSelection();
    w->DoCopy(0);
    QVERIFY(boxes.Saw("Select one or more files or directories."));
    w->GoUp();
    boxes.seen.clear();
    // At the top level the only row is the scanned root itself, which must not be deleted.
    SelectRows(w->GetSizeView(), {0});
    w->DeleteFiles();
    QVERIFY(boxes.Saw("The operation is not allowed in the root location."));
    QVERIFY(QFile::exists(root + "/keep/a.txt"));
}

// Moves two files out of a directory three levels down and checks each level above it. The tree
// starts with 10 + 20 + 5 + 7 = 42 bytes in four files and must end with 12 bytes in two.
void ResultsTest::MoveLowersTheTotalsUpToTheRoot()
{
    Home home;
    QString root = home.Path("mv");
    WriteFile(root + "/l1/l2/l3/ten.bin", 10);
    WriteFile(root + "/l1/l2/l3/twenty.bin", 20);
    WriteFile(root + "/l1/l2/l3/stay.bin", 5);
    WriteFile(root + "/other.bin", 7);
    QDir().mkpath(home.Path("dest"));
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    ResultsRead results;
    // The nodes are held across the move: the totals must be corrected in these same nodes, not in
    // a tree built anew.
    KLT_SizeTree *top = w->GetCurrentNode();
    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    const KLT_U64 space = top->GetTotalSpace();
    const KLT_U64 reportSpace = report->GetTotalSpace(), reportFiles = report->GetTotalFiles();
    for (const char *dir : {"l1", "l2", "l3"}) {
        int r = RowOf(w->GetSizeView()->model(), 1, dir);
        QVERIFY(r >= 0);
        w->ItemClicked(w->GetSizeView()->model()->index(r, 1));
    }
    KLT_SizeTree *l3 = w->GetCurrentNode();
    KLT_SizeTree *l2 = l3->GetParentTree(), *l1 = l2->GetParentTree();
    // A directory's size is kept in two places, the totals of its node and the item that shows it
    // in its parent. Both have to fall by the 30 bytes moved, so the item's size is noted here.
    KLT_U64 l1Item = l1->GetOwnItem()->GetSize();
    SelectNames(w.get(), {"ten.bin", "twenty.bin"});
    QString dest = home.Path("dest");
    OnDialog<KLT_CopyDlg>([dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        d->accept();
    });
    QCOMPARE(w->DoCopy(1), 1);
    QVERIFY(QFile::exists(dest + "/twenty.bin"));
    // Only stay.bin with its 5 bytes is left here.
    QCOMPARE(l3->GetTotalSpace(), KLT_U64(5));
    QCOMPARE(l3->GetTotalFiles(), 1u);
    QCOMPARE(l3->GetOwnItem()->GetSize(), KLT_U64(5));
    QCOMPARE(l1->GetOwnItem()->GetSize(), l1Item - 30);
    QCOMPARE(l2->GetTotalFiles(), 1u);
    QCOMPARE(top->GetTotalSpace(), space - 30);
    QCOMPARE(top->GetTotalFiles(), 2u);
    // The report keeps totals of its own beside those of the nodes and must fall by the same 30
    // bytes and two files.
    QCOMPARE(report->GetTotalSpace(), reportSpace - 30);
    QCOMPARE(KLT_U64(report->GetTotalFiles()), reportFiles - 2);
    QCOMPARE(w->GetSizeView()->model()->rowCount(), 1);

    // A move that moves nothing (the file is back, the destination refuses it) keeps the item.
    if (geteuid() != 0) {
        // Without write permission on the directory, no entry can be taken out of it, so the
        // delete fails and the item must stay in the view. Root is not held back by permissions,
        // so the step is left out there.
        chmod(QFile::encodeName(root + "/l1/l2/l3").constData(), 0555);
        SelectNames(w.get(), {"stay.bin"});
        OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) { d->accept(); });
        w->DeleteFiles();
        QVERIFY(QFile::exists(root + "/l1/l2/l3/stay.bin"));
        QCOMPARE(RowOf(w->GetSizeView()->model(), 1, "stay.bin"), 0);
        // Given back, so that the temporary directory can be removed at the end.
        chmod(QFile::encodeName(root + "/l1/l2/l3").constData(), 0755);
    }
}

// Esc and the frame's close on a running delete ask as Stop does; No goes on, Yes stops it, and
// the view then shows the files that are left. A stopped classification says nothing of files
// it has not looked at. Each run is held at the scan gate after the first batch of its walk.
void ResultsTest::StoppingARunningOperationAsksAndTheViewShowsWhatIsLeft()
{
    Home home;
    QString root = home.Path("stop");
    // With the gate closed, the walk hands over its first 512 files and waits. At most these are
    // deleted, so at least 88 of the 600 are left when the run is stopped, however fast the
    // machine is.
    const int files = 600; // more than the walk's first batch (512)
    for (const char *dir : {"esc", "close"})
        for (int i = 0; i < files; ++i)
            WriteFile(QString("%1/%2/f%3").arg(root, dir).arg(i, 4, 10, QChar('0')), 1);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    ResultsRead read;
    const QString question = QString("Warning|") + KLT_ProcessDlg::kStopQuestion;
    // Counts what the disk holds, while the next helper counts what the window's tree says; the
    // test compares the two.
    auto left = [&root](const QString &dir) { return int(QDir(root + "/" + dir).entryList(QDir::Files).size()); };
    auto filesOf = [&w](const QString &dir) {
        tagKLT_SIZE_LIST_ITEM *item = nullptr;
        return w->GetCurrentNode()->GetItem(dir.toUtf8().constData(), &item) ? item->GetSubTree()->GetTotalFiles() : 0u;
    };
    const std::pair<QString, std::function<void(KLT_ProcessDlg *)>> ways[] = {
        {"esc", [](KLT_ProcessDlg *d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close", [](KLT_ProcessDlg *d) { d->close(); }},
    };
    for (const auto &[dir, act] : ways) {
        boxes.seen.clear();
        // Made only after the analysis above has ended, since a closed gate holds that scan as
        // well. At the end of each round it opens the gate again.
        ScanHeld held;
        bool open_after_no = false;
        OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) {
            d->GetPermanentButton()->setChecked(true);
            d->accept();
        });
        // The two names come from a structured binding, which cannot be captured by name before
        // C++20; hence the copies.
        OnDialog<KLT_ProcessDlg>([&, act = act, dir = dir](KLT_ProcessDlg *d) {
            QVERIFY(held.Reached());
            QTRY_VERIFY_WITH_TIMEOUT(left(dir) < files, kLongWait); // deleting has begun
            boxes.answer = QMessageBox::No;
            // The question is answered by the hook within this call, so the dialog's state can be
            // read on the next line.
            act(d);
            open_after_no = d->isVisible();
            boxes.answer = QMessageBox::Yes;
            // The stop ends a walk that is held at the gate, so nothing needs to be released here.
            act(d);
        });
        SelectNames(w.get(), {dir});
        w->DeleteFiles();
        // One question for each attempt and no other box, for instance none about files that were
        // not deleted.
        QCOMPARE(boxes.seen, QStringList({question, question}));
        QVERIFY(open_after_no);
        QVERIFY2(left(dir) > 0 && left(dir) < files, qPrintable(QString::number(left(dir))));
        QCOMPARE(filesOf(dir), KLT_U32(left(dir)));
    }
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), KLT_U32(left("esc") + left("close")));
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), KLT_U32(left("esc") + left("close")));

    boxes.seen.clear();
    // A new gate for the classification; those of the loop are gone. The answer is still Yes from
    // the last round, so Esc stops the run at once.
    ScanHeld held;
    Shown<KLT_ClsResultsDlg> results(true); // partial results, when the stop left some
    OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
        auto *plugins = d->findChild<QTreeWidget *>();
        QVERIFY(plugins && plugins->topLevelItemCount() > 0);
        plugins->setCurrentItem(plugins->topLevelItem(0));
        d->accept();
        OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *p) {
            QVERIFY(held.Reached());
            QTest::keyClick(p, Qt::Key_Escape);
            CloseWhenEnded(p);
        });
    });
    SelectNames(w.get(), {"esc"});
    w->ClassifyFiles();
    // The question is the only box: a run that was stopped must not report that the directory has
    // no files.
    QCOMPARE(boxes.seen, QStringList({question}));
}

// A sub-directory of a delete's selection is swapped for a link to a copy outside the tree while
// the delete is held; once it is stopped, the view and the report hold the files really left in
// the selection, not the swapped directory, and the copy is untouched.
void ResultsTest::ADirectorySwappedForALinkDuringADeleteLeavesTheView()
{
    Home home;
    QString root = home.Path("swap"), outside = home.Path("outside");
    // Of the 2400 files in the selection only the first batch can be deleted before the swap, so
    // both sub-directories still exist when one of them is renamed.
    const int files = 1200; // more than the walk's first batch
    for (const char *dir : {"sel/a", "sel/b"})
        for (int i = 0; i < files; ++i)
            WriteFile(QString("%1/%2/f%3").arg(root, dir).arg(i, 4, 10, QChar('0')), 1);
    for (int i = 0; i < files; ++i)
        WriteFile(QString("%1/a/f%2").arg(outside).arg(i, 4, 10, QChar('0')), 1);
    WriteFile(root + "/keep", 1);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    ResultsRead results;
    // The files below dir, no link followed.
    auto left = [](const QString &dir) {
        int n = 0;
        for (QDirIterator it(dir, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    };
    // Closed after the scan, and not released: the stop below ends the delete while it is held.
    ScanHeld held;
    OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) {
        d->GetPermanentButton()->setChecked(true);
        d->accept();
    });
    OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *d) {
        QVERIFY(held.Reached());
        QTRY_VERIFY_WITH_TIMEOUT(left(root + "/sel") < 2 * files, kLongWait); // deleting has begun
        // The rename stays inside the private home, so it is one step on one file system. The link
        // then takes the old name, and a delete that followed it would reach the files outside.
        QVERIFY(QDir().rename(root + "/sel/a", home.Path("moved")));
        QVERIFY(QFile::link(outside + "/a", root + "/sel/a"));
        boxes.answer = QMessageBox::Yes;
        QTest::keyClick(d, Qt::Key_Escape);
    });
    SelectNames(w.get(), {"sel"});
    w->DeleteFiles();
    // No file behind the link may be gone.
    QCOMPARE(left(outside), files);
    QFileInfo link(root + "/sel/a");
    QVERIFY(link.isSymLink());
    // sel/a is now a link and counts nothing, so this is what remains in sel/b: 1200 when the
    // first batch came from sel/a, fewer when it came from sel/b.
    const int really = left(root + "/sel");
    QVERIFY2(really > 0 && really <= files, qPrintable(QString::number(really)));
    tagKLT_SIZE_LIST_ITEM *sel = nullptr, *a = nullptr;
    QVERIFY(w->GetCurrentNode()->GetItem("sel", &sel));
    // The directory the scan knew is no longer there, so its node must go, although something else
    // now has its name.
    QVERIFY(!sel->GetSubTree()->GetItem("a", &a));
    QCOMPARE(sel->GetSubTree()->GetTotalFiles(), KLT_U32(really));
    // The one file more is "keep", which lies beside the selection.
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), KLT_U32(really + 1));
}

// A delete run from the classification results or the top files window takes what it removed
// out of the main view and the report, and only that.
void ResultsTest::DeletingFromAnotherWindowLeavesTheViewWithWhatIsLeft()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    // Shared by both windows: waits for rows, selects the first, sets up the answers to the
    // delete's dialogs and runs it. The window is closed through the event queue, so that this
    // handler has returned before the dialog ends.
    auto del = [](QWidget *window, QAbstractItemView *view, const std::function<void()> &run) {
        QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() > 0, kLongWait);
        view->setCurrentIndex(view->model()->index(0, 0));
        view->selectionModel()->select(view->currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) { d->accept(); });
        OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
        run();
        QMetaObject::invokeMethod(window, "reject", Qt::QueuedConnection);
    };
    const struct
    {
        const char *name;
        std::function<void(KLT_SizeGui *)> open;
    } windows[] = {
        {"cls",
         [&](KLT_SizeGui *g) {
             OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
                 d->GetView()->setCurrentItem(d->GetView()->topLevelItem(0));
                 d->Accept();
                 OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *p) {
                     CloseWhenEnded(p);
                     OnDialog<KLT_ClsResultsDlg>(
                         [&](KLT_ClsResultsDlg *r) { del(r, r->GetView(), [r] { r->DeleteFiles(); }); });
                 });
             });
             g->ClassifyFiles();
         }},
        {"top",
         [&](KLT_SizeGui *g) {
             OnDialog<KLT_SizeFilesDlg>([&](KLT_SizeFilesDlg *d) {
                 del(d, d->findChild<QTreeWidget *>(), [d] { d->DeleteFiles(); });
             });
             g->ViewTopFiles(nullptr, 1);
         }},
    };
    // The picker's classification and the delete each show a process dialog. Comparing its two
    // counts below shows that each of them came to its end and was closed.
    ResultsRead results; // each run's result stays until it is closed
    for (const auto &window : windows) {
        // A tree of its own for each window. Scan replaces the inputs, so the totals are those of
        // this tree only.
        QString root = MakeTree(home, window.name, 24);
        Scan(w.get(), {root});
        QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), KLT_U32(24));
        window.open(w.get());
        QCOMPARE(results.read, results.shown);
        // Counted on the disk, because how many files the first row stands for depends on the
        // window: a class may hold several, the list of top files has one a row.
        const KLT_U32 left = QDir(root).entryList(QDir::Files).size();
        // Something must have been deleted, but not everything; either extreme would let the
        // comparisons below pass without showing much.
        QVERIFY2(left > 0 && left < 24, window.name);
        QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), left);
        QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), left);
        // The tree has no sub-directories, so each file left is one row.
        QCOMPARE(w->GetSizeView()->model()->rowCount(), int(left));
    }
}

// Files of a class removed by another program once the class is selected, before its delete
// runs: the run logs them, and the main view shows what the disk holds, without them too.
void ResultsTest::FilesGoneBeforeADeleteFromTheClassificationLeaveTheMainView()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    const QString root = home.Path("notes");
    for (int i = 0; i < 5; ++i)
        WriteFile(QString("%1/note%2.txt").arg(root).arg(i), 100 + i);
    Scan(w.get(), {root});
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 5u);
    ResultsRead results;
    OnDialog<KLT_PluginSelectDlg>([&](KLT_PluginSelectDlg *d) {
        d->GetView()->setCurrentItem(d->GetView()->topLevelItem(0));
        d->Accept();
        OnDialog<KLT_ProcessDlg>([&](KLT_ProcessDlg *p) {
            CloseWhenEnded(p);
            OnDialog<KLT_ClsResultsDlg>([&](KLT_ClsResultsDlg *r) {
                QAbstractItemView *view = r->GetView();
                // All five files have the same extension, so they make one group, and selecting
                // row 0 selects them all.
                QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount() == 1, kLongWait); // one group holds them all
                view->setCurrentIndex(view->model()->index(0, 0));
                view->selectionModel()->select(view->currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                // The delete question is the right moment: the selection is already made and the
                // run has not begun. Two files go here, which leaves three for the run itself.
                OnDialog<KLT_DeleteDlg>([&](KLT_DeleteDlg *d) {
                    QVERIFY(QFile::remove(root + "/note0.txt") && QFile::remove(root + "/note1.txt"));
                    d->accept();
                });
                OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
                r->DeleteFiles();
                QMetaObject::invokeMethod(r, "reject", Qt::QueuedConnection);
            });
        });
    });
    w->ClassifyFiles();
    QCOMPARE(results.read, results.shown);
    QCOMPARE(QDir(root).entryList(QDir::Files).size(), 0);
    // The two files that the run did not delete itself must leave the tree as well; taking out
    // only its own three would leave 2 here.
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 0u);
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), 0u);
    QCOMPARE(w->GetSizeView()->model()->rowCount(), 0);
}

// A move from a results window that left files where they were (their targets are newer,
// "Overwrite Older Files"): the results window lists the directory with the files left, and the
// main window, whose analysis it is too, shows what the disk holds as well.
void ResultsTest::AMoveThatLeftFilesShowsThemInTheResultsAndTheMainWindow()
{
    Home home;
    const QString root = home.Path("home"), dest = home.Path("dest");
    // Only the order of the two times matters: the files waiting in the destination are newer than
    // those to be moved.
    const time_t old = 1000000000, newer = 2000000000;
    for (int i = 0; i < 4; ++i)
        WriteFile(QString("%1/Pictures/phone/p%2.jpg").arg(root).arg(i), 10, old);
    WriteFile(root + "/Pictures/other.jpg", 10, old);
    WriteFile(root + "/keep.txt", 10, old);
    for (int i = 0; i < 2; ++i)
        WriteFile(QString("%1/phone/p%2.jpg").arg(dest).arg(i), 10, newer);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    // Noted before the scan, because the report is saved in the background after the analysis; one
    // more than this means that it is stored.
    const KLT_U32 stored = w->GetReportManager()->GetReportCount();
    Scan(w.get(), {root});
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport() && w->GetReportManager()->GetReportCount() == stored + 1, kLongWait);
    // Four pictures in "phone", one beside it, and keep.txt.
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 6u);
    // The report just stored is the last of the index.
    KLT_SizeReportInfo *info = w->GetReportManager()->GetReportIndex()->GetTail()->GetValue();
    // A second copy of the same analysis, read from the store. The main window keeps its own, so
    // the move has to be carried over to both.
    KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QVERIFY(w->LoadReport(info->GetReportId(), info->GetTotalFiles(), &report));
    // Used without being run as a modal dialog, so the test calls its methods directly. It works
    // on the report above, which is declared first and so outlives it.
    KLT_SizeResultsDlg results(nullptr, w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &report, nullptr);
    QVERIFY(results.UpdateDialog());
    QCOMPARE(results.OpenDirectory("Pictures"), 1);
    SelectRows(results.GetSizeView(), {RowOf(results.GetSizeView()->model(), 1, "phone")});
    OnDialog<KLT_CopyDlg>([dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        // The choice is found by its text; its position in the list may change.
        auto *existing = d->findChild<QComboBox *>();
        existing->setCurrentIndex(existing->findText("Overwrite Older Files"));
        d->accept();
    });
    ResultsRead read;
    results.MoveFiles();
    QCOMPARE(read.read, 1);
    // p0 and p1 meet newer files in the destination and stay, p2 and p3 are moved.
    QVERIFY(QFile::exists(dest + "/phone/p3.jpg") && QFile::exists(root + "/Pictures/phone/p0.jpg"));
    const int phone = RowOf(results.GetSizeView()->model(), 1, "phone");
    QVERIFY(phone >= 0);
    // Column 3 holds the number of files as the screen formats it: the two that stayed.
    QCOMPARE(results.GetSizeView()->model()->index(phone, 3).data().toString(), KLT_ScreenCount(2));
    // Of the six files two have left: p0, p1, other.jpg and keep.txt remain.
    QCOMPARE(report.GetTotalFiles(), 4u);
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 4u);
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), 4u);
    const int pictures = RowOf(w->GetSizeView()->model(), 1, "Pictures");
    QVERIFY(pictures >= 0);
    // The main window stands one level higher, where the row of Pictures counts p0, p1 and
    // other.jpg.
    QCOMPARE(w->GetSizeView()->model()->index(pictures, 3).data().toString(), KLT_ScreenCount(3));
}

void ResultsTest::ReportOfAnotherHostOrDayAsks()
{
    Home home;
    QString root = MakeTree(home, "host", 4);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    // A report made just now on this machine raises no question. The clock that Home stops keeps
    // midnight from falling in between.
    QCOMPARE(w->CheckReportCurrent(), 1);
    QVERIFY(boxes.seen.isEmpty());
    report->SetHostName("elsewhere");
    boxes.answer = QMessageBox::No;
    QCOMPARE(w->CheckReportCurrent(), 0);
    // The full text is compared, so that the host's name and the line breaks are covered. After No
    // the method returns 0, and the operation must not go on.
    QCOMPARE(boxes.seen, QStringList({"Warning|The report was created on a different host computer (elsewhere) and\nthe "
                                      "currenttly displayed files and directories may be not available.\nAre you sure "
                                      "you want to perform the selected operation?"}));
    boxes.seen.clear();
    boxes.answer = QMessageBox::Yes;
    report->SetDate("2001-01-01");
    // Three days back, at 10000000 units a second. The product is 2592000000000, far beyond 32
    // bits, hence the ull suffixes.
    report->SetAbsTime(KLT_GetAbsTime() - 3 * 86400ull * 10000000ull);
    QCOMPARE(w->CheckReportCurrent(), 1);
    // The host name is still the foreign one, so both questions come, first the host's and then
    // the date's; the second is asked only because the first was answered with Yes.
    QCOMPARE(boxes.seen.size(), 2);
    QVERIFY(boxes.seen[1].contains("a different date (2001-01-01)"));
}

void ResultsTest::CategoryExportsAndBatch()
{
    Home home;
    QString root = MakeTree(home, "cats", 12);
    // Characters that have a meaning in HTML and XML, in a name that Linux allows.
    WriteFile(home.Path("cats/quote\"<b>.zzz"), 30);
    auto w = StartWindow();
    QVERIFY(w);
    // Custom categories, one named to leave the directory.
    KLT_SearchRuleSet *custom = w->GetUserConfig()->GetCustomRules();
    // The names of the two lists become file names in the batch export below: "../x" would climb
    // out of the directory, and "-rf" would read as an option on a command line.
    custom->ClearAll();
    KLT_SearchRuleFactory factory(w->GetUserConfig(), 1);
    KLT_SearchRuleList holder(w->GetUserConfig());
    KLT_SearchRule *rule = nullptr;
    QVERIFY(holder.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID));
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("txt");
    QVERIFY(custom->AddRuleList("../x", &factory, rule));
    QVERIFY(holder.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID));
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("png");
    QVERIFY(custom->AddRuleList("-rf", &factory, rule));
    Boxes boxes;
    Scan(w.get(), {root});
    SetMode(w.get(), 100);
    struct Format
    {
        KLT_U32 code;
        const char *ext;
    } formats[] = {{0, "html"}, {6, "pdf"}, {9, "xlsx"}, {1, "txt"}, {2, "csv"}, {5, "xml"}};
    for (const Format &f : formats) {
        QString proposed;
        // Takes the name that the dialog proposes and accepts it unchanged. The call goes by name
        // because QFileDialog keeps accept protected.
        OnDialog<QFileDialog>([&proposed](QFileDialog *d) {
            proposed = d->selectedFiles().value(0);
            QMetaObject::invokeMethod(d, "accept");
        });
        boxes.seen.clear();
        QCOMPARE(w->ClsExportCategories(f.code), 1);
        QVERIFY(boxes.Saw("Operation Successfully Completed"));
        QVERIFY2(QFileInfo(proposed).fileName().startsWith("Orvandi File Categories "), qPrintable(proposed));
        QVERIFY(proposed.endsWith(QString(".") + f.ext));
        QVERIFY(proposed.startsWith(home.dir.path() + "/"));
        const QString &path = proposed;
        QByteArray text;
        // The text of a PDF or an Excel file cannot be searched in its raw bytes, so tools extract
        // it first; the other formats are read as they are.
        if (f.code == 6) {
            QProcess p;
            p.start("pdftotext", {path, "-"});
            QVERIFY(p.waitForFinished(-1));
            text = p.readAllStandardOutput();
        } else if (f.code == 9) {
            QProcess p;
            p.start(Python(), {"-c", "import openpyxl,sys\nfor ws in openpyxl.load_workbook(sys.argv[1]).worksheets:\n"
                                      "  [print(c.value) for r in ws.iter_rows() for c in r]",
                                path});
            QVERIFY(p.waitForFinished(-1));
            // The error output is added so that a missing module shows up in the message of the
            // failed check.
            text = p.readAllStandardOutput() + p.readAllStandardError();
        } else {
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            text = in.readAll();
        }
        QVERIFY2(text.contains("TXT") && text.contains("PNG"), qPrintable(QString(f.ext) + " " + QString::fromUtf8(text.left(400))));
        if (f.code == 0 || f.code == 5) {
            QVERIFY(!text.contains("<b>.zzz")); // escaped
            QProcess py;
            py.start(Python(), {"-c", f.code == 5 ? "import sys,xml.dom.minidom as m; m.parse(sys.argv[1])"
                                                   : "import sys,html.parser as h; h.HTMLParser().feed(open(sys.argv[1]).read())",
                                 path});
            QVERIFY(py.waitForFinished(-1));
            // Python ends with a code other than 0 when a parser raises an error. For XML this
            // proves that the report is well-formed; the HTML parser forgives much and mainly
            // shows that the file can be read as text.
            QCOMPARE(py.exitCode(), 0);
        }
    }
    // Batch export of the custom categories: one file each, all inside the directory.
    SetMode(w.get(), 113);
    QString out = home.Path("batch");
    QDir().mkpath(out);
    QList<int> all;
    for (int r = 0; r < w->GetClsView()->model()->rowCount(); ++r)
        all << r;
    SelectRows(w->GetClsView(), all);
    OnDialog<KLT_SaveReportBatchDlg>([out](KLT_SaveReportBatchDlg *d) {
        // 2 is the code that stood for CSV in the list of formats above.
        d->GetFormatCombo()->setCurrentIndex(d->GetFormatCombo()->findData(2u));
        d->GetDirectoryEdit()->setText(out);
        d->accept();
    });
    w->BatchExportReports();
    QStringList written = QDir(out).entryList(QDir::Files);
    // Two files for the two custom lists.
    QCOMPARE(written.size(), 2);
    for (const QString &name : written)
        QVERIFY2(!name.startsWith("-") && !name.contains("/"), qPrintable(name));
    // Joined to the directory as it stands, the name "../x" would have ended up here, one level
    // above the batch directory.
    QVERIFY(QDir(home.Path(".")).entryList({"x*"}).isEmpty());
    // The batch must not leave the window with a filter that the user did not set.
    QVERIFY(!w->IsFilterActive());
}

// Works on a rule set of its own without a scan: the set is loaded into the dialog, changed there
// and written back with UpdateSet.
void ResultsTest::RuleSetEditor()
{
    Home home;
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    KLT_SearchRuleSet set(w->GetUserConfig());
    KLT_SearchRulesSetDlg dialog(w.get(), w->GetProductConfig(), w->GetUserConfig(), nullptr, "Custom File Filters",
                                 "Custom Filter");
    QCOMPARE(dialog.FillDialog(&set), 1);
    QCOMPARE(dialog.AddList("Logs"), 1);
    QCOMPARE(dialog.AddList("Logs"), 0); // taken
    // A rule through the editor's fields.
    KLT_SearchRuleEditDlg edit(&dialog, w->GetUserConfig(), nullptr);
    edit.GetTypeCombo()->setCurrentIndex(edit.GetTypeCombo()->findData(KLT_RULE_TYPE_EXTENSION));
    // One field with two extensions separated by a blank; they become one rule with two entries,
    // as the count at the end shows.
    QVERIFY(edit.SetFieldText("ExtData", "log txt"));
    QString message;
    // Gives null and fills the message when the fields make no valid rule, so the pointer is
    // checked before it goes to the dialog.
    KLT_SearchRule *rule = edit.TakeRule(&message);
    QVERIFY2(rule, qPrintable(message));
    QCOMPARE(dialog.AddRule(rule), 1);
    dialog.GetLogicCombo()->setCurrentIndex(1);
    // The rule was added to the list made last, "Logs"; the attempt to use its name again added
    // none.
    QCOMPARE(dialog.GetRuleView()->topLevelItemCount(), 1);
    // An empty list is refused on OK.
    QCOMPARE(dialog.AddList("Empty"), 1);
    dialog.accept();
    QVERIFY(boxes.Saw("has no rules"));
    // The dialog has not been closed: after the refusal its result is still 0.
    QCOMPARE(dialog.result(), 0);
    // Writes back what the dialog holds, independently of the refused OK.
    QCOMPARE(dialog.UpdateSet(&set), 1);
    KLT_SearchRuleList *logs = nullptr;
    QVERIFY(set.GetRuleList("Logs", &logs));
    QCOMPARE(logs->GetRuleCount(), 1u);
    auto *ext = dynamic_cast<KLT_SearchRuleExt *>(logs->GetRuleList()->GetHead()->GetValue());
    QVERIFY(ext);
    QCOMPARE(ext->GetExtCount(), 2u);
}

void ResultsTest::ClassifyThroughThePicker()
{
    Home home;
    QString root = home.Path("cls");
    WriteFile(root + "/full/song.mp3", 300);
    WriteFile(root + "/full/photo.jpg", 200);
    QDir().mkpath(root + "/empty");
    WriteFile(root + "/top.txt", 5);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    Scan(w.get(), {root});
    // Classifies one directory with the first entry of the picker and tells whether a results
    // window came.
    auto classify = [&](const QString &dir, bool results) {
        bool shown = false;
        OnDialog<KLT_PluginSelectDlg>([&shown, results](KLT_PluginSelectDlg *d) {
            auto *plugins = d->findChild<QTreeWidget *>();
            QVERIFY(plugins && plugins->topLevelItemCount() > 0);
            plugins->setCurrentItem(plugins->topLevelItem(0));
            d->accept();
            OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
            // The handler is set up only where results are expected. One that waited in vain would
            // go on looking after this call has returned, with a reference to a local that is
            // gone.
            if (results)
                OnDialog<KLT_ClsResultsDlg>([&shown](KLT_ClsResultsDlg *r) {
                    shown = true;
                    r->reject();
                });
        });
        SelectNames(w.get(), {dir});
        w->ClassifyFiles();
        return shown;
    };
    QVERIFY(classify("full", true));
    // Files gone from the disk since the scan: the run finds none.
    QVERIFY(QFile::remove(root + "/full/song.mp3") && QFile::remove(root + "/full/photo.jpg"));
    boxes.seen.clear();
    // Nothing was scanned again, so the tree still lists both files; that they are missing comes
    // out only when the run looks at the disk.
    QVERIFY(!classify("full", false));
    QVERIFY2(boxes.Saw("Message|There are no files in the specified directory."), qPrintable(boxes.seen.join(";")));
}

// The application object has to exist before any window and outlive the test. The number of failed
// checks that qExec returns becomes the exit code, so 0 means that all passed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ResultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mainresults_test.moc"
