// Hard-linked files in every window that hands a selection to the engines, on a backup of two
// snapshots made with cp -al (most files linked between them, one only in the older): a delete,
// a trash or a move says as deleted only the space that left the folder (du tells it), and how
// much other names keep; the window then counts each file under a name that is left, so that it
// totals as du does; a search of a snapshot finds every name in it, as find does.
#include "window_ops_fixture.h"

#include "KLT_FindDialog.h"
#include "KLT_Format.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchResultsDlg.h"

#include <QProcess>

using namespace orv_test;

namespace {

// The snapshots: daily.1 is the older, daily.0 the newer (whose names count the linked files).
constexpr int kBig = 40960, kMid = 24576, kOld = 4096, kNew = 8192;

void MakeBackup(const QString &backup)
{
    Write(backup + "/daily.1/img/big.img", QByteArray(kBig, 'b'));
    Write(backup + "/daily.1/img/mid.img", QByteArray(kMid, 'm'));
    Write(backup + "/daily.1/old.txt", QByteArray(kOld, 'o'));
    QProcess cp;
    cp.start("cp", {"-al", backup + "/daily.1", backup + "/daily.0"});
    QVERIFY(cp.waitForFinished(-1) && cp.exitCode() == 0);
    QVERIFY(QFile::remove(backup + "/daily.0/old.txt"));
    Write(backup + "/daily.0/new.txt", QByteArray(kNew, 'n'));
}

QString Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What du counts in the folder, its files' bytes (du -sb less the directories' own sizes).
qint64 Du(const QString &dir)
{
    qint64 total = Run("du", {"-sb", dir}).section('\t', 0, 0).toLongLong();
    for (const QString &size : Run("find", {dir, "-type", "d", "-printf", "%s\\n"}).split('\n', Qt::SkipEmptyParts))
        total -= size.toLongLong();
    return total;
}

// A size as the process dialog shows it.
QString ShownSize(qint64 bytes)
{
    char text[260];
    KLT_FormatSize(static_cast<KLT_U64>(bytes), text, sizeof text);
    return KLT_ScreenNumbers(text);
}

// The selections: a snapshot (in the windows that list directories) or the newer's two images.
struct Selection
{
    const char *name;
    QStringList paths; // below the backup
    bool dirs;
    qint64 held;       // the space of the files of the selection that other names keep
    int heldFiles;
};
const Selection kSelections[] = {
    {"the older snapshot", {"daily.1"}, true, kBig + kMid, 2},
    {"the newer snapshot", {"daily.0"}, true, kBig + kMid, 2},
    {"two linked images", {"daily.0/img/big.img", "daily.0/img/mid.img"}, false, kBig + kMid, 2},
};
const Op kLinkOps[] = {Op::Trash, Op::Permanent, Op::Move};
const char *const kWindowDirs[] = {"main", "results", "top", "cls"};

QString CaseDir(int selection, Op op)
{
    return QString("%1-%2").arg(selection).arg(kOpNames[static_cast<int>(op)]);
}

} // namespace

class LinkedNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void AnOperationSaysWhatLeftAndTheWindowTotalsAsDu_data();
    void AnOperationSaysWhatLeftAndTheWindowTotalsAsDu();
    void ASearchOfASnapshotFindsEveryNameInIt();

private:
    std::unique_ptr<Picture> m_picture;
    bool m_made = false;
};

void LinkedNamesTest::AnOperationSaysWhatLeftAndTheWindowTotalsAsDu_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("selection");
    QTest::addColumn<int>("op");
    const char *const windowNames[] = {"main window", "stored report's results window", "top files list",
                                       "classification results"};
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 3; ++s)
            for (Op op : kLinkOps)
                if (k < 2 || !kSelections[s].dirs)
                    QTest::addRow("%s, %s, %s", windowNames[k], kSelections[s].name, kOpNames[static_cast<int>(op)])
                        << k << s << static_cast<int>(op);
}

void LinkedNamesTest::AnOperationSaysWhatLeftAndTheWindowTotalsAsDu()
{
    QFETCH(int, window);
    QFETCH(int, selection);
    QFETCH(int, op);
    if (!m_made) {
        m_made = true;
        auto p = std::make_unique<Picture>();
        p->Analyse([&](const char *w, bool dirs) {
            for (int s = 0; s < 3; ++s)
                if (dirs || !kSelections[s].dirs)
                    for (Op o : kLinkOps)
                        MakeBackup(p->Dir(w, CaseDir(s, o) + "/backup"));
        });
        if (QTest::currentTestFailed())
            return;
        m_picture = std::move(p);
    }
    QVERIFY2(m_picture, "the picture was not made");
    Picture &p = *m_picture;
    Window &w = p.windows[window];
    const Selection &sel = kSelections[selection];
    const Op o = static_cast<Op>(op);
    const QString dir = p.Dir(kWindowDirs[window], CaseDir(selection, o));
    const QString backup = dir + "/backup";
    QStringList paths;
    for (const QString &rel : sel.paths)
        paths << backup + "/" + rel;
    const qint64 before = Du(dir);
    const QString dest = p.home.Path("dest/") + kWindowDirs[window] + "-" + CaseDir(selection, o);
    QVERIFY(QDir().mkpath(dest));
    w.show(QFileInfo(paths.first()).path());
    // The classification lists a file of several names under the name its walk met first.
    for (QString &path : paths)
        if (window == 3 && !w.lists(path))
            path.replace("/daily.0/", "/daily.1/");
    for (const QString &path : paths)
        QVERIFY2(w.lists(path), qPrintable(path));
    w.select(paths);
    ResultsRead read;
    Answer(o, dest);
    w.run(o);
    QCOMPARE(read.read, 1);
    for (const QString &path : paths)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    // The space said to be deleted is what left the folder; a move says what it moved, and of
    // that what other names keep in the folder.
    const qint64 left = before - Du(dir);
    const QString held = QString("Other names keep %1 files on the disk: %2").arg(sel.heldFiles).arg(ShownSize(sel.held));
    QVERIFY2(read.text.contains(held), qPrintable(read.text));
    if (o == Op::Move) {
        const qint64 moved = Du(dest);
        QVERIFY2(read.text.contains(QString(", %1 - ").arg(ShownSize(moved))), qPrintable(read.text));
        QCOMPARE(left, moved - sel.held);
    } else {
        QVERIFY2(read.text.contains(QString("Deleted: ")) && read.text.contains(QString(", %1 - ").arg(ShownSize(left))),
                 qPrintable(read.text));
        if (window != 3) // (the classification's rows give the space of the selection)
            QVERIFY2(read.rows.contains("Total Space=" + ShownSize(left)), qPrintable(read.rows.join(";")));
    }
    // The window's tree (that of the window the list came from, once it has taken what went)
    // totals as du does: the folder, each snapshot left, and all the window's folders.
    KLT_SizeReport *report = window == 0 || window == 3 ? p.main->GetSizeManager()->GetSizeReport() : p.stored.get();
    if (window == 2)
        p.results->RereadAfterOperation(p.top->GetRemovedInputs());
    if (window == 3)
        p.main->RereadAfterOperation(p.cls->GetRemovedInputs());
    KLT_SizeTree *node = nullptr;
    QVERIFY(report->GetDirectory(QFile::encodeName(dir).constData(), &node) && node);
    QCOMPARE(static_cast<qint64>(node->GetTotalSpace()), Du(dir));
    const QString newer = backup + "/daily.0";
    if (QFile::exists(newer)) { // the snapshot whose names come first counts each of its files
        QVERIFY(report->GetDirectory(QFile::encodeName(newer).constData(), &node) && node);
        QCOMPARE(static_cast<qint64>(node->GetTotalSpace()), Du(newer));
    }
    const QString all = p.Root() + "/" + kWindowDirs[window];
    QVERIFY(report->GetDirectory(QFile::encodeName(all).constData(), &node) && node);
    QCOMPARE(static_cast<qint64>(node->GetTotalSpace()), Du(all));
}

// A search of a snapshot, in the windows that search the tree, finds the files find lists there;
// the rows of the names that count no space say so.
void LinkedNamesTest::ASearchOfASnapshotFindsEveryNameInIt()
{
    m_picture.reset();
    Picture p;
    p.Analyse([&](const char *w, bool) { MakeBackup(p.Dir(w, "search/backup")); });
    if (QTest::currentTestFailed())
        return;
    for (int k = 0; k < 2; ++k) {
        Window &w = p.windows[k];
        const QString backup = p.Dir(kWindowDirs[k], "search/backup");
        for (const char *snapshot : {"daily.0", "daily.1"}) {
            const QString what = QString("%1, %2").arg(w.name, snapshot);
            QStringList found, sizes;
            OnDialog<KLT_FindDialog>([&found, &sizes](KLT_FindDialog *d) {
                d->GetNameEdit()->setText("*.img");
                d->accept();
                OnDialog<KLT_SearchResultsDlg>([&found, &sizes](KLT_SearchResultsDlg *r) {
                    QTreeWidget *view = r->GetView();
                    for (int i = 0; i < view->topLevelItemCount(); ++i) {
                        found << view->topLevelItem(i)->text(0);
                        sizes << view->topLevelItem(i)->text(1);
                    }
                    r->reject();
                });
            });
            w.show(backup);
            w.select({backup + "/" + snapshot});
            if (k == 0)
                p.main->SearchFiles();
            else
                p.results->SearchFiles();
            QStringList listed = Run("find", {backup + "/" + snapshot, "-name", "*.img"}).split('\n', Qt::SkipEmptyParts);
            listed.sort();
            found.sort();
            QCOMPARE(found, listed);
            // The older snapshot's images count under the newer's names.
            const bool further = std::strcmp(snapshot, "daily.1") == 0;
            for (const QString &size : sizes)
                QVERIFY2((size == "Counted under another name") == further, qPrintable(what + ": " + size));
        }
    }
}

QTEST_MAIN(LinkedNamesTest)
#include "linked_names_test.moc"
