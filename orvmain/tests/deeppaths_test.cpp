// A file below a path of more than 8,000 bytes (40 levels of 200-byte names), scanned by the
// main window: the main window, the results window and the top directories act on its whole
// path (clipboard, hash through the file-operation engine, properties) and show the path
// shortened in the middle.
#include "KLT_FilePropDlg.h"
#include "KLT_HashDlg.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_PathLabel.h"
#include "KLT_PixmapFactory.h"
#include "KLT_ProcessDlg.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_ResultsViews.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui_fixture.h"

using namespace orv_test;

namespace {

constexpr int kLevels = 40;

std::string LevelName(int level)
{
    return "L" + std::to_string(level) + std::string(197, 'x');
}

// The tree below a home: top.bin beside the first level, big.bin below the last. Made and
// removed level by level through descriptors: its paths are longer than the kernel takes.
struct DeepTree
{
    explicit DeepTree(const Home &home) : root(home.Path("deep").toStdString())
    {
        ::mkdir(root.c_str(), 0700);
        fds.push_back(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Write(fds.back(), "top.bin", 1000);
        deepest = root;
        for (int level = 1; level <= kLevels; ++level) {
            ::mkdirat(fds.back(), LevelName(level).c_str(), 0700);
            fds.push_back(::openat(fds.back(), LevelName(level).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            deepest += "/" + LevelName(level);
        }
        Write(fds.back(), "big.bin", 5000);
    }
    ~DeepTree()
    {
        ::unlinkat(fds.back(), "big.bin", 0);
        for (int level = kLevels; level >= 1; --level) {
            ::close(fds[static_cast<size_t>(level)]);
            ::unlinkat(fds[static_cast<size_t>(level) - 1], LevelName(level).c_str(), AT_REMOVEDIR);
        }
        ::unlinkat(fds[0], "top.bin", 0);
        ::close(fds[0]);
    }
    static void Write(int dir, const char *name, int size)
    {
        int fd = ::openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        std::string bytes(static_cast<size_t>(size), 'd');
        QVERIFY(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    QString Big() const { return QString::fromStdString(deepest + "/big.bin"); }

    std::string root, deepest;
    std::vector<int> fds;
};

int RowOf(QAbstractItemModel *model, const QString &name)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 1).data().toString() == name)
            return r;
    return -1;
}

// Selects the row of that name and makes it current.
void SelectName(QTreeView *view, const QString &name)
{
    int row = RowOf(view->model(), name);
    QVERIFY2(row >= 0, qPrintable(name));
    view->selectionModel()->clearSelection();
    view->selectionModel()->select(view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0), QItemSelectionModel::NoUpdate);
}

// Hashes through the dialogs of the real engine; the path of each hashed file.
QStringList Hash(const std::function<void()> &run)
{
    QStringList paths;
    OnDialog<KLT_HashDlg>([&paths](KLT_HashDlg *d) {
        d->accept();
        OnDialog<KLT_ProcessDlg>(CloseWhenEnded);
        OnDialog<KLT_HashResultsDlg>([&paths](KLT_HashResultsDlg *r) {
            for (int i = 0; i < r->GetView()->topLevelItemCount(); ++i)
                paths << r->GetView()->topLevelItem(i)->text(0);
            r->reject();
        });
    });
    run();
    return paths;
}

// The Location and Size of the next properties dialog.
QString Location(const std::function<void()> &run)
{
    QString location = "(no dialog)";
    OnDialog<KLT_FilePropDlg>([&location](KLT_FilePropDlg *d) {
        location = d->GetValue("Location") + "|" + d->GetValue("Size");
        d->reject();
    });
    run();
    return location;
}

// A path label shows the start and the end of its path around an ellipsis.
void ShownInTheMiddle(QLabel *label, const std::string &path)
{
    auto *shown = qobject_cast<KLT_PathLabel *>(label);
    QVERIFY(shown);
    QCOMPARE(shown->text(), QString::fromStdString(path));
    QCoreApplication::processEvents();
    QString text = shown->GetShownText();
    QVERIFY2(text.contains(QChar(0x2026)) && text.startsWith("/") && text.endsWith("xxx"), qPrintable(text));
}

} // namespace

class DeepPathsTest : public QObject
{
    Q_OBJECT
public slots:
    // The desktop's handler of file addresses while the test runs.
    void Open(const QUrl &url) { m_opened << url.toLocalFile(); }

private slots:
    void TheWholePathReachesEveryOperation();

private:
    QStringList m_opened;
};

void DeepPathsTest::TheWholePathReachesEveryOperation()
{
    Home home;
    DeepTree tree(home);
    QVERIFY(tree.deepest.size() > 8000);
    auto w = StartWindow();
    QVERIFY(w);
    Boxes boxes;
    SetInputs(w.get(), {QString::fromStdString(tree.root)});
    w->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    QCOMPARE(w->GetSizeManager()->GetSizeReport()->GetTotalFiles(), 2u);

    // The main window: down to the deepest directory.
    QCOMPARE(QString::fromStdString(w->GetCurrentNode()->GetFullPath()), QString::fromStdString(tree.root));
    for (int level = 1; level <= kLevels; ++level)
        QCOMPARE(w->OpenDirectory(LevelName(level).c_str()), 1);
    ShownInTheMiddle(w->GetMessageLabel(), tree.deepest);
    SelectName(w->GetSizeView(), "big.bin");
    w->CopyToClipboard();
    QVERIFY2(boxes.Saw("Selected information copied to the clipboard."), qPrintable(boxes.seen.join(";")));
    const QMimeData *data = QApplication::clipboard()->mimeData();
    QVERIFY(QString::fromUtf8(data->data("text/plain")).startsWith("FILE\t" + tree.Big() + "\t1\t"));
    QCOMPARE(data->urls().size(), 1);
    QCOMPARE(data->urls()[0].toLocalFile(), tree.Big());
    QCOMPARE(Hash([&] { w->HashSignatures(); }), QStringList{tree.Big()});
    QString location = Location([&] { w->ItemProperties(); });
    QVERIFY2(location.startsWith(QString::fromStdString(tree.deepest) + "|"), qPrintable(location.left(40)));
    QVERIFY(location.contains("5,000 Bytes") || location.contains("5000 Bytes"));
    // The desktop opens the deepest directory, for the file's location and for the directory's.
    QDesktopServices::setUrlHandler("file", this, "Open");
    w->OpenFileLocation();
    w->GetSizeView()->selectionModel()->clearSelection();
    w->OpenDirLocation();
    QCOMPARE(m_opened, QStringList({QString::fromStdString(tree.deepest), QString::fromStdString(tree.deepest)}));
    m_opened.clear();

    // The results window over the same report.
    KLT_SizeResultsDlg results(nullptr, w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                               w->GetSizeManager()->GetSizeReport(), nullptr);
    QCOMPARE(results.UpdateDialog(), 1);
    results.show();
    for (int level = 1; level <= kLevels; ++level)
        QCOMPARE(results.OpenDirectory(LevelName(level).c_str()), 1);
    ShownInTheMiddle(results.GetStatusText(), tree.deepest);
    SelectName(results.GetSizeView(), "big.bin");
    QCOMPARE(QString::fromStdString(results.BuildNamesText()), tree.Big() + "\n");
    QCOMPARE(Hash([&] { results.HashSignatures(); }), QStringList{tree.Big()});
    location = Location([&] { results.FileProperties(); });
    QVERIFY2(location.startsWith(QString::fromStdString(tree.deepest) + "|"), qPrintable(location.left(40)));

    // The top directories: the deepest one opens its properties.
    KLT_SizeDirsDlg dirs(nullptr, w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    QCOMPARE(dirs.Init(w->GetSizeManager()->GetSizeReport(), nullptr), 1);
    QVERIFY(QTest::qWaitFor([&] { return dirs.GetTimerId() == -1 && dirs.GetMaxCombo()->isEnabled(); }, kLongWait));
    QTreeWidgetItem *deepest = nullptr;
    for (int i = 0; i < dirs.GetView()->topLevelItemCount(); ++i)
        if (dirs.GetView()->topLevelItem(i)->text(1) == QString::fromStdString(tree.deepest))
            deepest = dirs.GetView()->topLevelItem(i);
    QVERIFY(deepest);
    dirs.GetView()->setCurrentItem(deepest);
    deepest->setSelected(true);
    std::string parent = tree.deepest.substr(0, tree.deepest.rfind('/'));
    location = Location([&] { dirs.ViewProperties(); });
    QVERIFY2(location.startsWith(QString::fromStdString(parent) + "|"), qPrintable(location.left(40)));

    // The top files: the deepest file's location opens.
    KLT_PixmapFactory pixmaps(w->GetProductConfig());
    KLT_SizeFilesDlg files(nullptr, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &pixmaps, nullptr);
    QCOMPARE(files.Init(w->GetSizeManager()->GetSizeReport(), nullptr, 0, nullptr), 1);
    QVERIFY(QTest::qWaitFor([&] { return files.GetTimerId() == -1 && files.GetMaxCombo()->isEnabled(); }, kLongWait));
    QTreeWidgetItem *big = nullptr;
    for (int i = 0; i < files.GetView()->topLevelItemCount(); ++i)
        if (files.GetView()->topLevelItem(i)->text(1) == tree.Big())
            big = files.GetView()->topLevelItem(i);
    QVERIFY(big);
    files.GetView()->setCurrentItem(big);
    big->setSelected(true);
    files.OpenFileLocation();
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(m_opened, QStringList{QString::fromStdString(tree.deepest)});
}

QTEST_MAIN(DeepPathsTest)
#include "deeppaths_test.moc"
