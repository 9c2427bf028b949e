// The category views of the search and compression-preview results dialogs: the file list is
// complete when UpdateDialog returns, the categories follow, selecting categories (by rule, or
// by owner in the user mode) shows only their files, and the report's maximum bounds the list.
#include "gui_fixture.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_PZipManager.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_ResultCategoryPanel.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_Time.h"

#include <QComboBox>
#include <QLabel>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>

namespace {

// One row of test data that both fill helpers turn into a report entry. The numbers the tests
// expect are worked out from this table, so a changed row changes counts in several tests.
struct Hit
{
    const char *path;
    KLT_U64 size;
    const char *owner;
    int year;
};

// By extension these five rows make TXT 3, MP3 1 and JPG 1, with two.TXT in capitals to show that
// case does not split a category. By owner they make alice 2, bob 2 and carol 1; by year 2020 has
// 1, 2021 has 2 and 2022 has 2.
const Hit kHits[] = {
    {"/data/a/one.txt", 100, "alice", 2020},   {"/data/a/two.TXT", 300, "bob", 2021},
    {"/data/b/song.mp3", 5000, "alice", 2021}, {"/data/b/pic.jpg", 700, "bob", 2022},
    {"/data/c/notes.txt", 50, "carol", 2022},
};

// Gives one moment as all three dates of a file. The sum ignores leap days and adds 200 days,
// which lands in early July: for 2020 it is 18250 + 200 = 18450 days after 1970, or 7 July. That
// far from New Year, neither the missing leap days nor a time zone can move a file into another
// year.
tagKLT_FILE_DATE Dates(int year)
{
    KLT_U64 t = KLT_AbsTimeFromUnix(static_cast<KLT_I64>(year - 1970) * 365 * 86400 + 200 * 86400, 0);
    return {t, t, t};
}

// Adds the owner first, because the file pool takes a user's id and not a name. alice and bob come
// round twice, and the test still expects three owner categories. QVERIFY in a helper returns from
// the helper alone, so after a failure here the calling test goes on.
void FillSearch(KLT_SearchReport &report)
{
    for (const Hit &h : kHits) {
        KLT_UserInfo *user = nullptr;
        QVERIFY(report.GetUserList()->AddUser(h.owner, &user));
        tagKLT_FILE_DATE dates = Dates(h.year);
        QVERIFY(report.GetFilePool()->AddFile(h.path, h.size, user->GetUserId(), &dates, 0));
    }
}

// The preview report takes the owner's name directly, and its totals are raised by hand beside
// AddFile. A quarter of the size stands for the compressed size, in whole numbers: 5000 gives
// 1250, and 50 gives 12.
void FillPreview(KLT_PZipReport &report)
{
    for (const Hit &h : kHits) {
        tagKLT_FILE_DATE dates = Dates(h.year);
        QVERIFY(report.AddFile(h.path, h.size, h.size / 4, 0, &dates, 0, h.owner));
        report.AddTotalFiles();
        report.AddTotalSpace(h.size);
        report.AddCompressedSpace(h.size / 4);
    }
}

// Returns a set, so a comparison ignores the order of the rows and equal texts count once. Where
// the number of rows matters, the tests check topLevelItemCount as well.
QSet<QString> Column(QTreeWidget *view, int column)
{
    QSet<QString> out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(column);
    return out;
}

// Shows a dialog on a narrow screen. Its categories fill on its poll, which runs only in the event
// loop: as shown, before it, the list of files keeps its larger share beside the empty panel; once
// they fill, the panel widens for their names, to no more than half.
template <class Dialog>
void ShowNarrow(Dialog &dlg)
{
    QTreeWidget *files = dlg.GetView();
    KLT_ResultCategoryPanel *panel = dlg.GetCategoryPanel();
    auto widths = [&] {
        return QString("files %1 wide beside categories %2 wide").arg(files->width()).arg(panel->width());
    };
    dlg.resize(680, 400);
    dlg.show();
    // No event has been processed since show(), so the poll that fills the categories cannot have
    // run yet. Any call that enters the event loop above this line would make the check depend on
    // timing.
    QCOMPARE(panel->GetCategoryView()->topLevelItemCount(), 0);
    QVERIFY2(files->width() > panel->width(), qPrintable(widths()));
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTRY_VERIFY_WITH_TIMEOUT(panel->GetCategoryView()->topLevelItemCount() > 0, orv_test::kLongWait);
    // Equality is allowed here, unlike in the check before the fill, because the panel may grow to
    // exactly half.
    QVERIFY2(files->width() >= panel->width(), qPrintable(widths()));
}

// Replaces the selection by the rows whose first column is among the names; a name without a row
// selects nothing. The dialog refills its file list later from the event loop, so callers wait
// with a QTRY macro after this.
void Select(QTreeWidget *view, const QStringList &names)
{
    view->clearSelection();
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (names.contains(view->topLevelItem(i)->text(0)))
            view->topLevelItem(i)->setSelected(true);
}

} // namespace

// Each test builds its own report and dialog, so the tests share no state. A report is declared
// before its dialog, which receives a plain pointer to it, and is therefore destroyed after it.
class ResultClsGuiTest : public QObject
{
    Q_OBJECT
private slots:
    void SearchDialogCategoriesAndSelection()
    {
        orv_test::Home home;
        KLT_SearchReport report;
        FillSearch(report);
        KLT_SearchResultsDlg dlg(nullptr, nullptr, nullptr, nullptr, nullptr, &report, nullptr);
        QCOMPARE(dlg.UpdateDialog(), 1);
        QCOMPARE(dlg.GetView()->topLevelItemCount(), 5);
        KLT_ResultCategoryPanel *panel = dlg.GetCategoryPanel();
        ShowNarrow(dlg);
        // A failed check inside ShowNarrow leaves that helper only; without this test the slot
        // would go on with an unfilled panel and report misleading follow-up failures.
        if (QTest::currentTestFailed())
            return;
        QTreeWidget *cats = panel->GetCategoryView();
        QTRY_COMPARE_WITH_TIMEOUT(cats->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(Column(cats, 0), (QSet<QString>{"TXT", "MP3", "JPG"}));
        QCOMPARE(cats->headerItem()->text(0), QString("File Extension"));
        // The set compared above proves that a TXT row exists, so this loop cannot pass by finding
        // none. The 3 stands for one.txt, two.TXT and notes.txt.
        for (int i = 0; i < cats->topLevelItemCount(); ++i)
            if (cats->topLevelItem(i)->text(0) == "TXT")
                QCOMPARE(cats->topLevelItem(i)->text(1), QString("3"));

        // Two categories: their four files.
        Select(cats, {"TXT", "JPG"});
        // Three TXT files and one JPG make four; song.mp3 is the one left out.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 4, orv_test::kLongWait);
        QVERIFY(!Column(dlg.GetView(), 0).contains("/data/b/song.mp3"));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.GetSummary()->text().contains("Selected: 4 Files"), orv_test::kLongWait);

        // The user mode ("User" in the search's own words) selects by owner; a new mode drops
        // the selection first.
        QVERIFY(panel->SetMode(KLT_CLS_USER));
        // The full five rows must be back before the owner is selected, otherwise the two rows
        // awaited further down might come from a mix of the old and the new selection.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 5, orv_test::kLongWait);
        QTRY_COMPARE_WITH_TIMEOUT(cats->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(cats->headerItem()->text(0), QString("User"));
        Select(cats, {"bob"});
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 2, orv_test::kLongWait);
        // Column 2 of the file list holds the owner. As a set, the two rows of bob, two.TXT and
        // pic.jpg, give a single entry.
        QCOMPARE(Column(dlg.GetView(), 2), (QSet<QString>{"bob"}));
        cats->clearSelection();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 5, orv_test::kLongWait);

        // Modification years, from the times the hits keep.
        QVERIFY(panel->SetMode(KLT_CLS_MYEAR));
        QTRY_COMPARE_WITH_TIMEOUT(cats->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(Column(cats, 0), (QSet<QString>{"Last Modified 2020", "Last Modified 2021", "Last Modified 2022"}));
        Select(cats, {"Last Modified 2021"});
        // The set of paths is awaited rather than a row count, since two rows alone would not tell
        // the 2021 files from the two of another year.
        QTRY_COMPARE_WITH_TIMEOUT(Column(dlg.GetView(), 0), (QSet<QString>{"/data/a/two.TXT", "/data/b/song.mp3"}), orv_test::kLongWait);
        // Modes only the search names are offered ("Host"); the preview leaves them out.
        QVERIFY(panel->GetModeCombo()->findText("Categorize By Host") >= 0);
    }

    void SearchDialogKeepsToTheMaximum()
    {
        orv_test::Home home;
        KLT_SearchReport empty;
        KLT_SearchResultsDlg none(nullptr, nullptr, nullptr, nullptr, nullptr, &empty, nullptr);
        // A report without files makes UpdateDialog return 0, where a filled one returns 1.
        QCOMPARE(none.UpdateDialog(), 0);

        KLT_SearchReport report;
        FillSearch(report);
        // The maximum has to be in the report before UpdateDialog builds the list. It cuts the
        // rows to 2, while the summary still counts all 5 files found.
        report.SetMaxDisplayResult(2);
        KLT_SearchResultsDlg dlg(nullptr, nullptr, nullptr, nullptr, nullptr, &report, nullptr);
        QCOMPARE(dlg.UpdateDialog(), 1);
        QCOMPARE(dlg.GetView()->topLevelItemCount(), 2);
        QVERIFY(dlg.GetSummary()->text().contains("Files Found: 5"));
        QVERIFY(dlg.GetSummary()->text().contains("Shown: 2"));
    }

    void PreviewDialogCategoriesWithCompressedSpace()
    {
        orv_test::Home home;
        KLT_PZipReport empty;
        KLT_PZipResultsDlg none(nullptr, nullptr, nullptr, nullptr, &empty, nullptr);
        QCOMPARE(none.UpdateDialog(), 0);

        KLT_PZipReport report;
        FillPreview(report);
        KLT_PZipResultsDlg dlg(nullptr, nullptr, nullptr, nullptr, &report, nullptr);
        QCOMPARE(dlg.UpdateDialog(), 1);
        QCOMPARE(dlg.GetView()->topLevelItemCount(), 5);
        KLT_ResultCategoryPanel *panel = dlg.GetCategoryPanel();
        ShowNarrow(dlg);
        if (QTest::currentTestFailed())
            return;
        QTreeWidget *cats = panel->GetCategoryView();
        QTRY_COMPARE_WITH_TIMEOUT(cats->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(cats->headerItem()->text(3), QString("Compressed"));
        // UserRole carries the plain number behind the formatted size, so the check does not
        // depend on how sizes are written. The one MP3 has 5000 bytes, and FillPreview gave it
        // 5000 / 4 = 1250.
        for (int i = 0; i < cats->topLevelItemCount(); ++i)
            if (cats->topLevelItem(i)->text(0) == "MP3")
                QCOMPARE(cats->topLevelItem(i)->data(3, Qt::UserRole).toULongLong(), 1250ull);
        Select(cats, {"MP3"});
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 1, orv_test::kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.GetSummary()->text().contains("Selected: 1 Files"), orv_test::kLongWait);

        QVERIFY(panel->SetMode(KLT_CLS_USER));
        QTRY_COMPARE_WITH_TIMEOUT(cats->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(cats->headerItem()->text(0), QString("User Name"));
        Select(cats, {"alice", "carol"});
        // alice owns one.txt and song.mp3, carol owns notes.txt: three rows.
        QTRY_COMPARE_WITH_TIMEOUT(dlg.GetView()->topLevelItemCount(), 3, orv_test::kLongWait);
        QCOMPARE(panel->GetModeCombo()->findText("Categorize By Host"), -1);

        // A long category name shows whole: the panel takes room from the file list.
        KLT_PZipReport medium;
        tagKLT_FILE_DATE dates = Dates(2022);
        QVERIFY(medium.AddFile("/data/disk.iso", 200000, 1000, 0, &dates, 0, "alice"));
        medium.AddTotalFiles();
        medium.AddTotalSpace(200000);
        KLT_PZipResultsDlg shown(nullptr, nullptr, nullptr, nullptr, &medium, nullptr);
        // Here the window is shown and its mode set before UpdateDialog fills it, so the panel has
        // to find room for the name while already visible.
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        QVERIFY(shown.GetCategoryPanel()->SetMode(KLT_CLS_SIZE));
        QCOMPARE(shown.UpdateDialog(), 1);
        QTreeWidget *sizes = shown.GetCategoryPanel()->GetCategoryView();
        // One file of 200000 bytes lies between 100 KB and 10 MB, so the size mode yields a single
        // category, whose name is long enough to need a wide column.
        QTRY_COMPARE_WITH_TIMEOUT(sizes->topLevelItemCount(), 1, orv_test::kLongWait);
        QCOMPARE(sizes->topLevelItem(0)->text(0), QString("Medium-Sized Files (100 KB ... 10 MB)"));
        // Lets pending layout events run, so that the widths read below are the settled ones.
        QCoreApplication::processEvents();
        // Qt's item views draw text with the focus frame margin plus one pixel on both sides.
        // Without that allowance a column as wide as the bare text would pass and still cut the
        // name short.
        const int margins = 2 * (sizes->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, sizes) + 1);
        QVERIFY2(sizes->columnWidth(0) >= sizes->fontMetrics().horizontalAdvance(sizes->topLevelItem(0)->text(0)) + margins,
                 qPrintable(QString::number(sizes->columnWidth(0))));
        // The other side of the bargain: however long the name is, the file list keeps at least a
        // third of the window.
        QVERIFY(shown.GetView()->width() >= shown.width() / 3);
    }
};

QTEST_MAIN(ResultClsGuiTest)
#include "resultcls_gui_test.moc"
