// The main window's place across restarts of the real program under a real window manager: on
// an X display of its own (Xvfb) with openbox, the window is put somewhere by the window manager
// and comes back exactly there, frame and size, at each of five restarts in a fresh home.
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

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

    // A window manager that follows the desktop conventions announces itself on the root.
    bool WindowManagerRunning() { return !Property(m_root, "_NET_SUPPORTING_WM_CHECK").empty(); }

    // The managed top-level windows of a process: its main window first, then its dialogs
    // (the windows that are transient for another).
    std::vector<xcb_window_t> WindowsOf(qint64 pid)
    {
        std::vector<xcb_window_t> mains, dialogs;
        for (quint32 w : Property(m_root, "_NET_CLIENT_LIST")) {
            std::vector<quint32> owner = Property(w, "_NET_WM_PID");
            if (owner.empty() || owner[0] != static_cast<quint32>(pid))
                continue;
            (Property(w, "WM_TRANSIENT_FOR").empty() ? mains : dialogs).push_back(w);
        }
        mains.insert(mains.end(), dialogs.begin(), dialogs.end());
        return mains;
    }

    // Where the window is, once it is shown inside the window manager's frame.
    std::optional<Placement> Where(xcb_window_t window)
    {
        std::vector<quint32> extents = Property(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (extents.size() != 4 || !viewable)
            return std::nullopt;
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
        xcb_translate_coordinates_reply_t *origin =
            xcb_translate_coordinates_reply(m_conn, xcb_translate_coordinates(m_conn, window, m_root, 0, 0), nullptr);
        std::optional<Placement> where;
        if (geometry && origin) {
            Placement p;
            p.inner = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
            p.frame = p.inner.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
            where = p;
        }
        free(geometry);
        free(origin);
        return where;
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

} // namespace

class WmGeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void RestartsKeepThePlace_data();
    void RestartsKeepThePlace();

private:
    // Starts the program in the home; its main window once the window manager shows it.
    bool Start(QProcess *program, xcb_window_t *window);
    // Closes the program's windows (its dialogs first) as the window manager's close button
    // does, and waits for it to end.
    bool Stop(QProcess *program);

    QProcess m_xvfb, m_wm;
    QTemporaryDir m_wmHome;
    QByteArray m_display;
    std::unique_ptr<XDisplay> m_x;
    std::unique_ptr<QTemporaryDir> m_home, m_runtime;
};

void WmGeometryTest::initTestCase()
{
    // The server picks a free display number itself and writes it out once it accepts clients.
    m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    QVERIFY2(m_xvfb.waitForStarted(kLongWait), "Xvfb does not start");
    QVERIFY(WaitFor([this] { return m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running; }));
    m_display = ":" + m_xvfb.readLine().trimmed();
    QVERIFY2(m_display.size() > 1, "Xvfb gave no display number");
    m_x = std::make_unique<XDisplay>(m_display);
    QVERIFY(m_x->IsOpen());
    // The window manager keeps whatever it writes in a home of its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.remove(v);
    env.insert("HOME", m_wmHome.path());
    env.insert("DISPLAY", m_display);
    m_wm.setProcessEnvironment(env);
    m_wm.start("openbox", {"--sm-disable"});
    QVERIFY2(m_wm.waitForStarted(kLongWait), "openbox does not start");
    QVERIFY2(WaitFor([this] { return m_x->WindowManagerRunning() || m_wm.state() != QProcess::Running; }) &&
                 m_x->WindowManagerRunning(),
             "openbox does not manage the display");
}

void WmGeometryTest::cleanupTestCase()
{
    m_x.reset();
    for (QProcess *p : {&m_wm, &m_xvfb}) {
        p->terminate();
        if (!p->waitForFinished(kLongWait))
            p->kill();
    }
}

bool WmGeometryTest::Start(QProcess *program, xcb_window_t *window)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "WAYLAND_DISPLAY"})
        env.remove(v);
    env.insert("HOME", m_home->path());
    env.insert("XDG_RUNTIME_DIR", m_runtime->path());
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->start(ORVMAIN_PROGRAM, {});
    if (!program->waitForStarted(kLongWait))
        return false;
    return WaitFor([&] {
        std::vector<xcb_window_t> windows = m_x->WindowsOf(program->processId());
        *window = windows.empty() ? 0 : windows.front();
        return (*window && m_x->Where(*window)) || program->state() != QProcess::Running;
    }) && *window && m_x->Where(*window);
}

bool WmGeometryTest::Stop(QProcess *program)
{
    QDeadlineTimer asked;
    WaitFor([&] {
        if (program->state() != QProcess::Running)
            return true;
        std::vector<xcb_window_t> windows = m_x->WindowsOf(program->processId());
        // A dialog (the first start's) is closed first; the main window is asked again now
        // and then, in case a dialog came up and held it.
        if (windows.size() > 1)
            m_x->Close(windows.back());
        else if (!windows.empty() && asked.hasExpired()) {
            m_x->Close(windows.front());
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

void WmGeometryTest::RestartsKeepThePlace_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::newRow("title bar near the top") << QRect(201, 115, 904, 666);
    QTest::newRow("top left corner") << QRect(0, 0, 870, 650);
}

void WmGeometryTest::RestartsKeepThePlace()
{
    QFETCH(QRect, frame);
    m_home = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QDir().mkpath(m_home->path());
    QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The first start in the fresh home: the window manager puts the window's frame there.
    Placement put;
    {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&program, &window), "the main window does not show");
        m_x->PutFrame(window, frame);
        QVERIFY2(WaitFor([&] {
                     std::optional<Placement> now = m_x->Where(window);
                     if (now && std::abs(now->frame.x() - frame.x()) <= 1 && std::abs(now->frame.y() - frame.y()) <= 1 &&
                         now->frame.size() == frame.size())
                         put = *now;
                     return put.inner.isValid();
                 }),
                 "the window manager does not move the window");
        QVERIFY(Stop(&program));
    }
    for (int restart = 1; restart <= 5; ++restart) {
        QProcess program;
        xcb_window_t window = 0;
        QVERIFY2(Start(&program, &window), "the main window does not show");
        std::optional<Placement> shown = m_x->Where(window);
        QVERIFY(shown);
        QVERIFY2(SamePlace(*shown, put),
                 qPrintable(QString("restart %1: %2, put at %3").arg(restart).arg(Text(*shown), Text(put))));
        QVERIFY(Stop(&program));
    }
}

QTEST_GUILESS_MAIN(WmGeometryTest)
#include "wm_geometry_test.moc"
