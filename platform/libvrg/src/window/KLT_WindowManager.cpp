/*
 * Asks the X server, over Qt's own xcb connection, what the window manager supports and where a
 * window and its frame are, and watches a widget's native events for changes. The queries wait for
 * the server's reply, and each reply is freed here. Without an X11 connection they give fixed
 * answers: maximising counts as supported, margins and places come back empty. The watch only
 * reports, through a callback that runs before Qt handles the event.
 */
#include "KLT_WindowManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cmath>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The 0 asks the server to create an atom it does not know yet, so XCB_ATOM_NONE here means that
// the request failed, not that the name is unused.
xcb_atom_t Atom(xcb_connection_t *conn, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// Null without a GUI application or on a platform other than X11, such as Wayland.
xcb_connection_t *Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

// Answers true wherever the question cannot be put; otherwise the root window's list of supported
// hints decides, and the vertical maximised state stands for maximising as a whole.
bool KLT_WindowManagerMaximises()
{
    xcb_connection_t *conn = Connection();
    if (!conn)
        return true;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_atom_t supported = Atom(conn, "_NET_SUPPORTED"), vertical = Atom(conn, "_NET_WM_STATE_MAXIMIZED_VERT");
    if (!screen || supported == XCB_ATOM_NONE || vertical == XCB_ATOM_NONE)
        return true;
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    // A missing property comes back with format 0, so a window manager that announces nothing
    // counts as one that does not maximise.
    if (r && r->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        const int count = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == vertical;
    }
    std::free(r);
    return found;
}

QMargins KLT_WindowFrameExtents(const QWindow *window)
{
    // The handle is tested before winId() is called, as winId() would create the platform window.
    // Null margins mean "not known" to the callers.
    xcb_connection_t *conn = Connection();
    if (!conn || !window || !window->handle())
        return QMargins();
    const xcb_atom_t extents = Atom(conn, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE)
        return QMargins();
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, static_cast<xcb_window_t>(window->winId()), extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    QMargins margins;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        // left, right, top, bottom, in the display's pixels; at a fractional scale rounded up, so
        // that a window fitted inside a frame of these margins does not stick out by a pixel
        const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r));
        const qreal ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
        // At a ratio of 1.5, 37 pixels become 24.67 and then 25. The small subtraction keeps a
        // quotient that lands a hair above a whole number from gaining a pixel.
        auto scaled = [ratio](quint32 p) { return int(std::ceil(p / ratio - 1e-9)); };
        // QMargins takes left, top, right, bottom, hence the swapped middle indices.
        margins = QMargins(scaled(v[0]), scaled(v[2]), scaled(v[1]), scaled(v[3]));
    }
    std::free(r);
    return margins;
}

QRect KLT_WindowPlace(const QWindow *window)
{
    xcb_connection_t *conn = Connection();
    if (!conn || !window || !window->handle())
        return QRect();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    if (!screen)
        return QRect();
    // Both requests go out before either reply is awaited, which saves a round trip. The
    // geometry's own x and y are relative to the parent, often the window manager's frame, so the
    // origin is translated to the root window instead.
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(conn, id);
    const xcb_translate_coordinates_cookie_t origin = xcb_translate_coordinates(conn, id, screen->root, 0, 0);
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn, size, nullptr);
    xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(conn, origin, nullptr);
    QRect place;
    if (g && t) {
        const qreal ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
        auto scaled = [ratio](int p) { return int(std::lround(p / ratio)); };
        place = QRect(scaled(t->dst_x), scaled(t->dst_y), scaled(g->width), scaled(g->height));
    }
    std::free(g);
    std::free(t);
    return place;
}

KLT_WindowWatch::KLT_WindowWatch(const QWidget *widget, std::function<void(Change)> told)
    : m_widget(widget), m_told(std::move(told))
{
    // Needs the application object to exist. The widget is not owned and is read at each native
    // event, so it must outlive the watch.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

KLT_WindowWatch::~KLT_WindowWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool KLT_WindowWatch::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    // internalWinId() does not create a native window; it is 0 until there is one, and events are
    // passed over until then.
    const xcb_window_t window = static_cast<xcb_window_t>(m_widget->internalWinId());
    if (type != "xcb_generic_event_t" || !window)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client. Masking it lets the window manager's
    // synthetic configure reports count like the server's own.
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window == window)
            m_told(Place);
        break;
    case XCB_CLIENT_MESSAGE: {
        const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (client->window != window || client->format != 32)
            break;
        // Looked up at the first need and kept, so that later events cost no round trip.
        if (!m_protocolsAtom)
            if (xcb_connection_t *conn = Connection()) {
                m_protocolsAtom = Atom(conn, "WM_PROTOCOLS");
                m_deleteAtom = Atom(conn, "WM_DELETE_WINDOW");
            }
        // Other protocols, such as the window manager's ping, share this message type; the first
        // data word tells them apart.
        if (m_protocolsAtom && client->type == m_protocolsAtom && client->data.data32[0] == m_deleteAtom)
            m_told(CloseAsked);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (property->window != window)
            break;
        if (!m_extentsAtom)
            if (xcb_connection_t *conn = Connection())
                m_extentsAtom = Atom(conn, "_NET_FRAME_EXTENTS");
        if (m_extentsAtom && property->atom == m_extentsAtom)
            m_told(Frame);
        break;
    }
    default:
        break;
    }
    // False lets Qt handle the event as well, whatever was reported.
    return false;
}
