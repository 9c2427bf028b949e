// The main window's place across restarts of the real program under a real window manager: on
// an X display of its own (Xvfb) with openbox, the window is put somewhere by the window manager
// and comes back exactly there, frame and size, at each of five restarts in a fresh home; on
// screens smaller than the window or narrower than the one it was sized on, its frame lies
// wholly on the screen and a size that fits is kept. A window left maximised comes back on small
// screens under openbox and twm (which does not maximise) with its frame wholly on the screen,
// and so does its normal place once the user restores it; where that place fits, the restored
// window is back there, also at QT_SCALE_FACTOR=2, and a restart keeps it; at that scale too, a
// window put at the screen's top edge or inside it comes back there.
#include "x_desktop.h"

#include <QDir>

using namespace orv_xtest;

namespace {

// Frames within 1 pixel of each other, and windows of the same size.
bool SamePlace(const Placement &a, const Placement &b)
{
    auto near = [](int p, int q) { return std::abs(p - q) <= 1; };
    return near(a.frame.x(), b.frame.x()) && near(a.frame.y(), b.frame.y()) && a.inner.size() == b.inner.size();
}

} // namespace

class WmGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void RestartsKeepThePlace_data();
    void RestartsKeepThePlace();
    void FirstStartFitsASmallScreen();
    void KeptSizeOnNarrowerScreens();
    void MaximisedOnSmallScreensUnderOpenbox_data() { MaximisedRows("openbox"); }
    void MaximisedOnSmallScreensUnderOpenbox() { MaximisedOnSmallScreens(); }
    void MaximisedOnSmallScreensUnderTwm_data() { MaximisedRows("twm"); }
    void MaximisedOnSmallScreensUnderTwm() { MaximisedOnSmallScreens(); }
    void RestoredAtTheKeptPlace_data();
    void RestoredAtTheKeptPlace();
    void RestartsKeepThePlaceAtAScale_data();
    void RestartsKeepThePlaceAtAScale();

private:
    // The rows of a window left maximised, to start under the window manager `wm`.
    static void MaximisedRows(const char *wm);
    void MaximisedOnSmallScreens();
    // Starts the program on the desktop in the home; its main window once the window manager
    // shows it.
    // `scale`, when given, is the program's QT_SCALE_FACTOR.
    bool Start(Desktop *desktop, QProcess *program, xcb_window_t *window, const QString &scale = QString());
    // Closes the program's windows (its dialogs first) as the window manager's close button
    // does, and waits for it to end.
    bool Stop(Desktop *desktop, QProcess *program);
    // Waits until the window's frame lies wholly on the desktop's screen; where it is.
    std::optional<Placement> FitsTheScreen(Desktop *desktop, xcb_window_t window);
    // A fresh home for the program.
    void NewHome();

    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<QTemporaryDir> m_home, m_runtime;
};

void WmGeometryTest::initTestCase()
{
    m_desktop = std::make_unique<Desktop>(QSize(1600, 1000));
    QVERIFY2(m_desktop->Start(), "Xvfb and openbox do not start");
}

void WmGeometryTest::cleanupTestCase()
{
    m_desktop.reset();
}

void WmGeometryTest::NewHome()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QDir().mkpath(m_home->path());
    QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool WmGeometryTest::Start(Desktop *desktop, QProcess *program, xcb_window_t *window, const QString &scale)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "WAYLAND_DISPLAY"})
        env.remove(v);
    env.insert("HOME", m_home->path());
    env.insert("XDG_RUNTIME_DIR", m_runtime->path());
    env.insert("DISPLAY", desktop->Name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (!scale.isEmpty())
        env.insert("QT_SCALE_FACTOR", scale);
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->start(ORVMAIN_PROGRAM, {});
    if (!program->waitForStarted(-1))
        return false;
    XDisplay *x = desktop->X();
    return orv_xtest::WaitWhileRunning(*program, [&] {
        std::vector<xcb_window_t> windows = x->WindowsOf(program->processId());
        *window = windows.empty() ? 0 : windows.front();
        return *window && x->Where(*window);
    });
}

bool WmGeometryTest::Stop(Desktop *desktop, QProcess *program)
{
    XDisplay *x = desktop->X();
    QDeadlineTimer asked;
    WaitFor([&] {
        if (program->state() != QProcess::Running)
            return true;
        std::vector<xcb_window_t> windows = x->WindowsOf(program->processId());
        // A dialog (the first start's) is closed first; the main window is asked again now
        // and then, in case a dialog came up and held it.
        if (windows.size() > 1)
            x->Close(windows.back());
        else if (!windows.empty() && asked.hasExpired()) {
            x->Close(windows.front());
            asked.setRemainingTime(2000);
        }
        return false;
    });
    if (program->state() == QProcess::Running) {
        program->kill();
        program->waitForFinished(kLongWait);
        return false;
    }
    return program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0;
}

std::optional<Placement> WmGeometryTest::FitsTheScreen(Desktop *desktop, xcb_window_t window)
{
    std::optional<Placement> now;
    WaitFor([&] {
        now = desktop->X()->Where(window);
        return now && desktop->Screen().contains(now->frame);
    });
    return now && desktop->Screen().contains(now->frame) ? now : std::nullopt;
}

void WmGeometryTest::RestartsKeepThePlace_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::newRow("title bar near the top") << QRect(201, 115, 904, 666);
    QTest::newRow("top left corner") << QRect(0, 0, 870, 650);
}

void WmGeometryTest::RestartsKeepThePlace()
{
    QFETCH(QRect, frame);
    NewHome();
    Desktop *desktop = m_desktop.get();
    XDisplay *x = desktop->X();

    // The first start in the fresh home: the window manager puts the window's frame there.
    Placement put;
    {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(desktop, &program, &window), "the main window does not show");
        x->PutFrame(window, frame);
        QVERIFY2(WaitFor([&] {
                     std::optional<Placement> now = x->Where(window);
                     if (now && std::abs(now->frame.x() - frame.x()) <= 1 && std::abs(now->frame.y() - frame.y()) <= 1 &&
                         now->frame.size() == frame.size())
                         put = *now;
                     return put.inner.isValid();
                 }),
                 "the window manager does not move the window");
        QVERIFY(Stop(desktop, &program));
    }
    for (int restart = 1; restart <= 5; ++restart) {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(desktop, &program, &window), "the main window does not show");
        std::optional<Placement> shown = x->Where(window);
        QVERIFY(shown);
        QVERIFY2(SamePlace(*shown, put),
                 qPrintable(QString("restart %1: %2, put at %3").arg(restart).arg(Text(*shown), Text(put))));
        QVERIFY(Stop(desktop, &program));
    }
}

void WmGeometryTest::FirstStartFitsASmallScreen()
{
    // A screen smaller than the window's default size: the whole frame on it, title bar and
    // status bar.
    NewHome();
    Desktop desktop(QSize(800, 600));
    QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
    QProcess program;
    xcb_window_t window = 0;
    QVERIFY2(Start(&desktop, &program, &window), "the main window does not show");
    std::optional<Placement> shown = FitsTheScreen(&desktop, window);
    QVERIFY2(shown, qPrintable("off the 800x600 screen: " + WhereText(desktop.X(), window)));
    QVERIFY(Stop(&desktop, &program));
}

void WmGeometryTest::KeptSizeOnNarrowerScreens()
{
    // The window sized by the user on a wide screen; Qt refuses that record on a screen more
    // than a quarter narrower. There the size is kept when it fits, else the window fits the
    // screen.
    NewHome();
    Placement put;
    {
        Desktop wide(QSize(1920, 1080));
        QVERIFY2(wide.Start(), "Xvfb and openbox do not start");
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&wide, &program, &window), "the main window does not show");
        const QRect frame(610, 140, 1100, 740);
        wide.X()->PutFrame(window, frame);
        QVERIFY2(WaitFor([&] {
                     std::optional<Placement> now = wide.X()->Where(window);
                     if (now && now->frame == frame)
                         put = *now;
                     return put.inner.isValid();
                 }),
                 "the window manager does not move the window");
        QVERIFY(Stop(&wide, &program));
    }
    for (QSize screen : {QSize(1366, 768), QSize(800, 600)}) {
        Desktop desktop(screen);
        QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&desktop, &program, &window), "the main window does not show");
        std::optional<Placement> shown = FitsTheScreen(&desktop, window);
        const QString where = QString("%1x%2: %3").arg(screen.width()).arg(screen.height()).arg(WhereText(desktop.X(), window));
        QVERIFY2(shown, qPrintable("off the screen, " + where));
        if (screen.width() >= put.frame.width() && screen.height() >= put.frame.height())
            QVERIFY2(shown->inner.size() == put.inner.size(), qPrintable("the kept size is lost, " + where));
        QVERIFY(Stop(&desktop, &program));
    }
}

void WmGeometryTest::MaximisedRows(const char *wm)
{
    QTest::addColumn<QString>("wm");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("keptThere"); // maximised on that screen, else on a large one
    for (QSize screen : {QSize(1024, 600), QSize(800, 600), QSize(640, 480)})
        for (bool there : {false, true})
            QTest::addRow("%s %dx%d, kept %s", wm, screen.width(), screen.height(), there ? "there" : "on a large screen")
                << QString(wm) << screen << there;
}

void WmGeometryTest::MaximisedOnSmallScreens()
{
    // The window left maximised under openbox, on a large screen with its normal size larger
    // than the small screens', or on the small screen itself.
    QFETCH(QString, wm);
    QFETCH(QSize, screen);
    QFETCH(bool, keptThere);
    NewHome();
    QSize normal; // the window's size before it was maximised there
    {
        std::unique_ptr<Desktop> own = keptThere ? std::make_unique<Desktop>(screen) : nullptr;
        Desktop *first = keptThere ? own.get() : m_desktop.get();
        QVERIFY2(!keptThere || own->Start(), "Xvfb and openbox do not start");
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(first, &program, &window), "the main window does not show");
        if (!keptThere) {
            first->X()->PutFrame(window, QRect(100, 50, 1300, 900));
            QVERIFY2(WaitFor([&] {
                         std::optional<Placement> now = first->X()->Where(window);
                         return now && now->frame.size() == QSize(1300, 900);
                     }),
                     "the window manager does not size the window");
        }
        if (keptThere) {
            std::optional<Placement> shown = FitsTheScreen(first, window);
            QVERIFY2(shown, qPrintable("off the screen at the first start: " + WhereText(first->X(), window)));
            normal = shown->inner.size();
        }
        first->X()->Maximise(window, true);
        QVERIFY2(WaitFor([&] { return first->X()->Maximised(window); }), "the window manager does not maximise the window");
        QVERIFY(Stop(first, &program));
    }
    Desktop desktop(screen, wm);
    QVERIFY2(desktop.Start(), qPrintable("Xvfb and " + wm + " do not start"));
    QProcess program;
    xcb_window_t window = 0;
    QVERIFY2(Start(&desktop, &program, &window), "the main window does not show");
    const QString size = QString("%1x%2 under %3: ").arg(screen.width()).arg(screen.height()).arg(wm);
    QVERIFY2(FitsTheScreen(&desktop, window), qPrintable("maximised off the screen, " + size + WhereText(desktop.X(), window)));
    if (wm == "openbox") {
        // Restored by the user: the normal place fits the screen too.
        QVERIFY2(WaitFor([&] { return desktop.X()->Maximised(window); }), "not shown maximised");
        desktop.X()->Maximise(window, false);
        QVERIFY2(WaitFor([&] { return !desktop.X()->Maximised(window); }), "the window manager does not restore the window");
        std::optional<Placement> restored = FitsTheScreen(&desktop, window);
        QVERIFY2(restored, qPrintable("restored off the screen, " + size + WhereText(desktop.X(), window)));
        // Maximised where it had a size that fits: restored, it has that size again.
        if (keptThere)
            QVERIFY2(WaitFor([&] {
                         std::optional<Placement> now = desktop.X()->Where(window);
                         return now && now->inner.size() == normal;
                     }),
                     qPrintable(QString("restored at another size than %1x%2, ").arg(normal.width()).arg(normal.height()) + size +
                                WhereText(desktop.X(), window)));
    }
    QVERIFY(Stop(&desktop, &program));
}

void WmGeometryTest::RestoredAtTheKeptPlace_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");
    for (QString scale : {"1", "2"})
        for (QSize screen : {QSize(1024, 600), QSize(640, 480)})
            QTest::addRow("%dx%d, scale %s", screen.width(), screen.height(), qPrintable(scale)) << screen << scale;
}

void WmGeometryTest::RestoredAtTheKeptPlace()
{
    // The window left maximised under openbox on a small screen, where its normal place fits:
    // at the next start the user restores it, and it is back at that place with that size;
    // started once more, it is there again.
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    NewHome();
    Desktop desktop(screen);
    QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
    XDisplay *x = desktop.X();
    const QString size = QString("%1x%2 at scale %3").arg(screen.width()).arg(screen.height()).arg(scale);
    Placement normal;
    {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&desktop, &program, &window, scale), "the main window does not show");
        std::optional<Placement> shown = FitsTheScreen(&desktop, window);
        QVERIFY2(shown, qPrintable("off the screen at the first start, " + size + ": " + WhereText(x, window)));
        normal = *shown;
        x->Maximise(window, true);
        QVERIFY2(WaitFor([&] { return x->Maximised(window); }), "the window manager does not maximise the window");
        QVERIFY(Stop(&desktop, &program));
    }
    auto atNormal = [&](xcb_window_t window) {
        return WaitFor([&] {
            std::optional<Placement> now = x->Where(window);
            return now && !x->Maximised(window) && SamePlace(*now, normal);
        });
    };
    {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&desktop, &program, &window, scale), "the main window does not show");
        QVERIFY2(WaitFor([&] { return x->Maximised(window); }),
                 qPrintable("not shown maximised, " + size + ": " + WhereText(x, window)));
        x->Maximise(window, false);
        QVERIFY2(atNormal(window), qPrintable("restored at " + WhereText(x, window) + ", not at its normal place " +
                                              Text(normal) + ", " + size));
        QVERIFY(Stop(&desktop, &program));
    }
    QProcess program;
    xcb_window_t window = 0;
    QVERIFY2(Start(&desktop, &program, &window, scale), "the main window does not show");
    QVERIFY2(atNormal(window), qPrintable("restarted at " + WhereText(x, window) + ", not where it was restored " +
                                          Text(normal) + ", " + size));
    QVERIFY(Stop(&desktop, &program));
}

void WmGeometryTest::RestartsKeepThePlaceAtAScale_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QRect>("frame");
    for (QString scale : {"1", "2"}) {
        QTest::addRow("title bar at the top, scale %s", qPrintable(scale)) << scale << QRect(0, 0, 1800, 1300);
        QTest::addRow("inside the screen, scale %s", qPrintable(scale)) << scale << QRect(300, 150, 1800, 1300);
    }
}

void WmGeometryTest::RestartsKeepThePlaceAtAScale()
{
    // The window put by the window manager on a screen large enough for its least size at
    // QT_SCALE_FACTOR=2 too: at each restart it is back there, within the pixel that the
    // scale's rounding may move it.
    QFETCH(QString, scale);
    QFETCH(QRect, frame);
    NewHome();
    Desktop desktop(QSize(2560, 1600));
    QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
    XDisplay *x = desktop.X();
    auto near = [](const QRect &a, const QRect &b) {
        return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1 && std::abs(a.width() - b.width()) <= 1 &&
               std::abs(a.height() - b.height()) <= 1;
    };
    Placement put;
    {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&desktop, &program, &window, scale), "the main window does not show");
        x->PutFrame(window, frame);
        QVERIFY2(WaitFor([&] {
                     std::optional<Placement> now = x->Where(window);
                     if (now && near(now->frame, frame))
                         put = *now;
                     return put.inner.isValid();
                 }),
                 qPrintable("the window manager does not move the window: " + WhereText(x, window)));
        QVERIFY(Stop(&desktop, &program));
    }
    for (int restart = 1; restart <= 2; ++restart) {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&desktop, &program, &window, scale), "the main window does not show");
        std::optional<Placement> shown = x->Where(window);
        QVERIFY(shown);
        QVERIFY2(SamePlace(*shown, put), qPrintable(QString("restart %1 at scale %2: %3, put at %4")
                                                        .arg(restart)
                                                        .arg(scale, Text(*shown), Text(put))));
        QVERIFY(Stop(&desktop, &program));
    }
}

QTEST_GUILESS_MAIN(WmGeometryTest)
#include "wm_geometry_test.moc"
