// A desktop of a test's own: an X display (Xvfb) managed by a window manager (openbox by
// default), and a connection to it through which the test sees where the window manager shows
// windows, measured with _NET_FRAME_EXTENTS, and asks it to move, maximise and close them as a
// user would.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace orv_xtest {

// The deadline of a wait for what the window manager does with a shown window: far beyond need,
// so that a loaded machine is slow, not red. The start of a process (the display, the window
// manager, the program) is waited for as long as the process runs (WaitWhileRunning).
constexpr int kLongWait = 120000;

// Polls `done` every 20 ms until it holds or kLongWait has passed.
template <class F> inline bool WaitFor(F done)
{
    QDeadlineTimer deadline(kLongWait);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Polls `done` every 20 ms for as long as `process` runs: a display, window manager or program
// that comes up slowly on a loaded machine is waited for however long it takes (the test's own
// time limit ends a hang); false once the process has ended without `done` holding.
template <class F> inline bool WaitWhileRunning(const QProcess &process, F done)
{
    while (!done()) {
        if (process.state() != QProcess::Running)
            return done();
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

inline QString Text(const Placement &p)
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
inline QString WhereText(XDisplay *x, xcb_window_t window)
{
    std::optional<Placement> p = x->Where(window);
    return p ? Text(*p) + QString(" %1x%2").arg(p->frame.width()).arg(p->frame.height()) : QString("not shown");
}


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
        if (!m_xvfb.waitForStarted(-1) || !WaitWhileRunning(m_xvfb, [this] { return m_xvfb.canReadLine(); }))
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
        return m_wm.waitForStarted(-1) && WaitWhileRunning(m_wm, [this] { return m_x->WindowManagerRunning(); });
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

// Runs this program once more on the desktop (DISPLAY, the xcb platform and a runtime directory
// of its own), with the environment's `marker` set to `value` and QT_SCALE_FACTOR to `scale`
// when given; true when it ends with 0. Its output goes with this program's.
inline bool RunOnDesktop(const Desktop &desktop, const char *marker, const QString &value, const QString &scale = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", desktop.Name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (!scale.isEmpty())
        env.insert("QT_SCALE_FACTOR", scale);
    env.insert(marker, value);
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QCoreApplication::applicationFilePath(), {});
    return program.waitForStarted(kLongWait) && program.waitForFinished(-1) &&
           program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

} // namespace orv_xtest
