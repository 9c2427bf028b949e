// The main window on a real X display (Xvfb, Qt's xcb platform) while every descriptor of the
// process is taken, as by a file operation that has run out of them: the process dialog shown
// then gets its window contents from the display and paints, and the window answers through the
// run's end. The display connection is the program's own (KLT_PrepareDisplayConnection before
// the application is made); the limit of open files is a desktop session's 1,024.
//
// Qt cannot start a thread without a descriptor (its event dispatcher's wake-up; GLib ends the
// program): the threads with which Qt paints large areas are started before the descriptors
// are taken, and the descriptors go back at the dialog's first paint, once its contents have
// come from the display.
//
// UBSan's vptr check (the address sanitizer trees) looks at a vtable it has not met before by
// writing it into a pipe: with every descriptor taken it calls a valid object's vptr invalid, on
// whichever thread of the window or the run meets a new type. There the first case cannot run.
#include "gui_fixture.h"

#include "KLT_CopyDlg.h"
#include "KLT_DisplayConnection.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeGuiView.h"

#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

using namespace orv_test;

namespace {

// Every descriptor the process may still open, held until released.
class AllDescriptors
{
public:
    ~AllDescriptors() { Release(); }
    void Take()
    {
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fds.push_back(fd);
    }
    void Release()
    {
        for (int fd : m_fds)
            close(fd);
        m_fds.clear();
    }
    bool Held() const { return !m_fds.empty(); }

private:
    std::vector<int> m_fds;
};

// Gives the descriptors back at a widget's first paint, noting that they were all held then.
struct FirstPaint : QObject
{
    explicit FirstPaint(AllDescriptors *taken) : m_taken(taken) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            heldThen = m_taken->Held();
            m_taken->Release();
        }
        return false;
    }
    bool painted = false;
    bool heldThen = false;

private:
    AllDescriptors *m_taken;
};

// Paints a large gradient: Qt starts the threads with which it fills such areas.
void StartPaintThreads()
{
    QImage image(2048, 2048, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 2048);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Qt::blue);
    for (int i = 0; i < 4; ++i)
        painter.fillRect(image.rect(), gradient);
}

} // namespace

class DescriptorsTest : public QObject
{
    Q_OBJECT
private slots:
    void ProcessDialogPaintsWithEveryDescriptorTaken();
    void ThousandsOfSelectedFilesAtTheUsualLimit();
};

void DescriptorsTest::ProcessDialogPaintsWithEveryDescriptorTaken()
{
#ifdef ORV_UBSAN_VPTR
    QSKIP("UBSan's vptr check needs free descriptors");
#endif
    Home home;
    const QString root = MakeTree(home, "tree", 24);
    const QString dest = home.Path("dest");
    QVERIFY(QDir().mkpath(dest));
    auto w = StartWindow();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    Boxes boxes;
    SetInputs(w.get(), {root});
    w->AnalyzeDiskSpace();
    QCoreApplication::sendPostedEvents(w.get(), QEvent::MetaCall);
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    QCOMPARE(w->GetSizeView()->model()->rowCount(), 24);
    w->GetSizeView()->selectAll();
    w->GetSizeView()->setCurrentIndex(w->GetSizeView()->model()->index(0, 1));

    OnDialog<KLT_CopyDlg>([dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        d->accept();
    });
    // Once the copy runs, it has taken every descriptor; the dialog is shown then.
    AllDescriptors taken;
    FirstPaint paint(&taken);
    bool endShown = false;
    StartPaintThreads();
    KLT_ProcessDlg::s_beforeRun = [&](KLT_ProcessDlg *dialog) {
        dialog->installEventFilter(&paint);
        taken.Take();
        auto *look = new QTimer(dialog);
        QObject::connect(look, &QTimer::timeout, dialog, [&, dialog, look] {
            if (!paint.painted || !dialog->GetCloseButton()->isVisible())
                return;
            look->stop();
            endShown = true;
            dialog->GetCloseButton()->click();
        });
        look->start(20);
    };
    QCOMPARE(w->DoCopy(0), 1);
    KLT_ProcessDlg::s_beforeRun = {};
    QVERIFY(paint.heldThen);
    QVERIFY(endShown);
    // The window goes on answering: a new directory's rows are shown and painted.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->GoUp();
    QCOMPARE(w->GetSizeView()->model()->rowCount(), 1);
}

// Two thousand files selected in the main view at the limit of 1,024 open files: a copy copies
// every one and the trash takes every one, each run's result stays until the user has read it,
// and the view shows afterwards what the disk holds. The window answers all along: the process
// dialog is closed from its own event loop once the run has ended.
void DescriptorsTest::ThousandsOfSelectedFilesAtTheUsualLimit()
{
    constexpr int kFiles = 2000;
    Home home;
    const QString root = MakeTree(home, "many", kFiles);
    const QString dest = home.Path("dest");
    QVERIFY(QDir().mkpath(dest));
    auto w = StartWindow();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    Boxes boxes;
    SetInputs(w.get(), {root});
    w->AnalyzeDiskSpace();
    QCoreApplication::sendPostedEvents(w.get(), QEvent::MetaCall);
    QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
    QTreeView *view = w->GetSizeView();
    QCOMPARE(view->model()->rowCount(), kFiles);
    const auto files = [](const QString &dir) { return int(QDir(dir).entryList(QDir::Files).size()); };
    const QString all = KLT_ScreenCount(kFiles);
    ResultsRead results;

    view->selectAll();
    OnDialog<KLT_CopyDlg>([dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        d->accept();
    });
    QCOMPARE(w->DoCopy(0), 1);
    QCOMPARE(results.read, 1);
    QVERIFY2(results.rows.contains("Total Files=" + all) && results.rows.contains("Errors=0"),
             qPrintable(results.rows.join(";")));
    QCOMPARE(files(dest + "/"), kFiles);
    QCOMPARE(view->model()->rowCount(), kFiles);

    view->selectAll();
    OnDialog<KLT_DeleteDlg>([](KLT_DeleteDlg *d) {
        QVERIFY(d->GetTrashButton()->isChecked());
        d->accept();
    });
    w->DeleteFiles();
    QCOMPARE(results.read, 2);
    QVERIFY2(results.rows.contains("Total Files=" + all) && results.rows.contains("Errors=0"),
             qPrintable(results.rows.join(";")));
    QCOMPARE(files(root), 0);
    QCOMPARE(files(home.Path(".local/share/Trash/files")), kFiles);
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(w->GetCurrentNode()->GetTotalFiles(), 0u);
    QVERIFY(boxes.seen.isEmpty());
}

int main(int argc, char **argv)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 1024) {
        limit.rlim_cur = 1024;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    KLT_PrepareDisplayConnection();
    QApplication app(argc, argv);
    DescriptorsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "descriptors_test.moc"
