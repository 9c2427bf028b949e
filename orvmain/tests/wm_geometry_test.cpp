// The main window's place across restarts of the real program under a real window manager: on
// an X display of its own (Xvfb) with openbox, the window is put somewhere by the window manager
// and comes back exactly there, frame and size, at each of five restarts in a fresh home; on
// screens smaller than the window or narrower than the one it was sized on, its frame lies
// wholly on the screen and a size that fits is kept. A window left maximised comes back on small
// screens under openbox and twm (which does not maximise) with its frame wholly on the screen,
// and so does its normal place once the user restores it; where that place fits, the restored
// window is back there, also at QT_SCALE_FACTOR=2, and a restart keeps it; at that scale too, a
// window put at the screen's top edge or inside it comes back there.
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The deadline of every wait for the display, the window manager and the program: far beyond
// need, so that a loaded machine is slow, not red.
constexpr int kLongWait = 120000;

// Polls `done` every 20 ms until it holds or kLongWait has passed.
template <class F> bool WaitFor(F done)
{
    QDeadlineTimer deadline(kLongWait);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Where a managed window is: the window inside its frame, in root coordinates, and the frame.
struct Placement
{
    QRect inner;
    QRect frame;
};

// A connection to the display and the few requests the test makes of it and of its window
// manager.
class XDisplay
{
public:
    explicit XDisplay(const QByteArray &name)
    {
        m_conn = xcb_connect(name.constData(), nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~XDisplay() { xcb_disconnect(m_conn); }
    bool IsOpen() const { return m_root != 0; }

    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, std::strlen(name), name), nullptr);
        xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return atom;
    }

    // The 32-bit items of a window property (empty when it is not set).
    std::vector<quint32> Property(xcb_window_t window, const char *name)
    {
        std::vector<quint32> items;
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (r && r->format == 32) {
            auto *values = static_cast<const quint32 *>(xcb_get_property_value(r));
            items.assign(values, values + xcb_get_property_value_length(r) / 4);
        }
        free(r);
        return items;
    }

    // The window's parent and children (no parent when the window is gone).
    xcb_window_t Parent(xcb_window_t window, std::vector<xcb_window_t> *children = nullptr)
    {
        xcb_query_tree_reply_t *r = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr);
        xcb_window_t parent = r ? r->parent : 0;
        if (r && children) {
            const xcb_window_t *c = xcb_query_tree_children(r);
            children->assign(c, c + xcb_query_tree_children_length(r));
        }
        free(r);
        return parent;
    }

    // A window manager runs once it frames a window: a small one of the test's own is mapped
    // until it has a parent other than the root. The probe asks for its place as the user's
    // (USPosition): twm lets the user place a new window that asks for none and holds the whole
    // server meanwhile, so that a probe mapped once twm had come up hung the test.
    bool WindowManagerRunning()
    {
        if (!m_probe && !m_managed) {
            m_probe = xcb_generate_id(m_conn);
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_probe, m_root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            quint32 hints[18] = {1 | 2, 0, 0, 10, 10}; // USPosition | USSize, x, y, width, height
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_probe, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
            xcb_map_window(m_conn, m_probe);
            xcb_flush(m_conn);
        }
        if (m_managed)
            return true;
        const xcb_window_t parent = Parent(m_probe);
        if (!parent || parent == m_root)
            return false;
        xcb_destroy_window(m_conn, m_probe);
        xcb_flush(m_conn);
        m_managed = true;
        return true;
    }

    // The top-level windows of a process that the window manager shows: its main window first,
    // then its dialogs (the windows that are transient for another). A window manager that
    // lists its clients tells them; under one that does not, they are found among the frames'
    // children.
    std::vector<xcb_window_t> WindowsOf(qint64 pid)
    {
        std::vector<xcb_window_t> mains, dialogs, candidates;
        std::vector<quint32> listed = Property(m_root, "_NET_CLIENT_LIST");
        if (!listed.empty())
            candidates.assign(listed.begin(), listed.end());
        else {
            std::vector<xcb_window_t> frames, children;
            Parent(m_root, &frames);
            for (xcb_window_t frame : frames) {
                Parent(frame, &children);
                candidates.insert(candidates.end(), children.begin(), children.end());
            }
        }
        for (xcb_window_t w : candidates) {
            std::vector<quint32> owner = Property(w, "_NET_WM_PID");
            if (owner.empty() || owner[0] != static_cast<quint32>(pid) || !Viewable(w))
                continue;
            (Property(w, "WM_TRANSIENT_FOR").empty() ? mains : dialogs).push_back(w);
        }
        mains.insert(mains.end(), dialogs.begin(), dialogs.end());
        return mains;
    }

    bool Viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable;
    }

    // A window's rectangle in root coordinates, its border included (empty when it is gone).
    QRect Outer(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
        xcb_translate_coordinates_reply_t *origin =
            xcb_translate_coordinates_reply(m_conn, xcb_translate_coordinates(m_conn, window, m_root, 0, 0), nullptr);
        QRect outer;
        if (geometry && origin) {
            const int border = geometry->border_width;
            outer = QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                          geometry->height + 2 * border);
        }
        free(geometry);
        free(origin);
        return outer;
    }

    // Where the window is, once it is shown inside the window manager's frame: the frame as
    // the window manager tells it, else the top-level window that holds the window.
    std::optional<Placement> Where(xcb_window_t window)
    {
        std::vector<quint32> extents = Property(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        if (!Viewable(window))
            return std::nullopt;
        Placement p;
        p.inner = Outer(window);
        if (extents.size() == 4)
            p.frame = p.inner.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
        else if (Property(m_root, "_NET_SUPPORTING_WM_CHECK").empty()) {
            xcb_window_t top = window;
            for (xcb_window_t parent = Parent(top); parent && parent != m_root; parent = Parent(top))
                top = parent;
            if (top != window)
                p.frame = Outer(top);
        }
        if (!p.inner.isValid() || !p.frame.isValid())
            return std::nullopt;
        return p;
    }

    // Whether the window manager shows the window maximised.
    bool Maximised(xcb_window_t window)
    {
        const std::vector<quint32> state = Property(window, "_NET_WM_STATE");
        const xcb_atom_t vertical = Atom("_NET_WM_STATE_MAXIMIZED_VERT"), horizontal = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        return std::find(state.begin(), state.end(), vertical) != state.end() &&
               std::find(state.begin(), state.end(), horizontal) != state.end();
    }

    // Asks the window manager to maximise the window or to restore it, as its title bar's
    // button does.
    void Maximise(xcb_window_t window, bool on)
    {
        const quint32 add = 1, remove = 0, pager = 2;
        SendToRoot(window, "_NET_WM_STATE",
                   {on ? add : remove, Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), pager});
    }

    // Asks the window manager to move and size the window's frame, as a pager or a user does.
    void PutFrame(xcb_window_t window, const QRect &frame)
    {
        const quint32 northWest = 1, x = 1u << 8, y = 1u << 9, width = 1u << 10, height = 1u << 11, pager = 2u << 12;
        // The size asked for is the window's own, without the frame.
        std::optional<Placement> now = Where(window);
        const QSize border = now ? now->frame.size() - now->inner.size() : QSize();
        SendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                   {northWest | x | y | width | height | pager, quint32(frame.x()), quint32(frame.y()),
                    quint32(frame.width() - border.width()), quint32(frame.height() - border.height())});
    }

    // Asks the window to close, as the window manager's close button does.
    void Close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_conn);
    }

private:
    void SendToRoot(xcb_window_t window, const char *type, std::initializer_list<quint32> data)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom(type);
        int i = 0;
        for (quint32 d : data)
            event.data.data32[i++] = d;
        xcb_send_event(m_conn, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_conn);
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_probe = 0;
    bool m_managed = false;
};

// Frames within 1 pixel of each other, and windows of the same size.
bool SamePlace(const Placement &a, const Placement &b)
{
    auto near = [](int p, int q) { return std::abs(p - q) <= 1; };
    return near(a.frame.x(), b.frame.x()) && near(a.frame.y(), b.frame.y()) && a.inner.size() == b.inner.size();
}

QString Text(const Placement &p)
{
    return QString("window %1,%2 %3x%4, frame %5,%6")
        .arg(p.inner.x())
        .arg(p.inner.y())
        .arg(p.inner.width())
        .arg(p.inner.height())
        .arg(p.frame.x())
        .arg(p.frame.y());
}

// Where the window is, in words ("not shown" when it is not).
QString WhereText(XDisplay *x, xcb_window_t window)
{
    std::optional<Placement> p = x->Where(window);
    return p ? Text(*p) + QString(" %1x%2").arg(p->frame.width()).arg(p->frame.height()) : QString("not shown");
}

} // namespace

// An X display of its own (Xvfb) of one screen size, managed by openbox or another window
// manager.
class Desktop
{
public:
    explicit Desktop(const QSize &screen, const QString &wm = "openbox") : m_screen(screen), m_wmName(wm) {}
    ~Desktop()
    {
        m_x.reset();
        for (QProcess *p : {&m_wm, &m_xvfb}) {
            p->terminate();
            if (!p->waitForFinished(kLongWait))
                p->kill();
        }
    }

    // Starts the server and the window manager; false when either does not come up.
    bool Start()
    {
        // The server picks a free display number itself and writes it out once it accepts clients.
        const QString size = QString("%1x%2x24").arg(m_screen.width()).arg(m_screen.height());
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(kLongWait) ||
            !WaitFor([this] { return m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running; }))
            return false;
        m_display = ":" + m_xvfb.readLine().trimmed();
        if (m_display.size() < 2)
            return false;
        m_x = std::make_unique<XDisplay>(m_display);
        if (!m_x->IsOpen())
            return false;
        // The window manager keeps whatever it writes in a home of its own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.remove(v);
        env.insert("HOME", m_wmHome.path());
        env.insert("DISPLAY", m_display);
        m_wm.setProcessEnvironment(env);
        m_wm.start(m_wmName, m_wmName == "openbox" ? QStringList{"--sm-disable"} : QStringList{});
        return m_wm.waitForStarted(kLongWait) &&
               WaitFor([this] { return m_x->WindowManagerRunning() || m_wm.state() != QProcess::Running; }) &&
               m_x->WindowManagerRunning();
    }

    XDisplay *X() const { return m_x.get(); }
    const QByteArray &Name() const { return m_display; }
    QRect Screen() const { return QRect(QPoint(), m_screen); }

private:
    QSize m_screen;
    QString m_wmName;
    QProcess m_xvfb, m_wm;
    QTemporaryDir m_wmHome;
    QByteArray m_display;
    std::unique_ptr<XDisplay> m_x;
};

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
    if (!program->waitForStarted(kLongWait))
        return false;
    XDisplay *x = desktop->X();
    return WaitFor([&] {
        std::vector<xcb_window_t> windows = x->WindowsOf(program->processId());
        *window = windows.empty() ? 0 : windows.front();
        return (*window && x->Where(*window)) || program->state() != QProcess::Running;
    }) && *window && x->Where(*window);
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
