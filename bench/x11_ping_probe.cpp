// Measures how long a process's GUI thread leaves X11 events unanswered: the process's top-level
// windows get a _NET_WM_PING every few milliseconds and each round trip is timed.
//   x11_ping_probe --pid PID [--interval-ms N] [--marks FILE] [--over-ms N]
// Runs until PID ends or the probe gets SIGINT/SIGTERM, then prints the longest unanswered time
// over the run and, with --marks, per phase: FILE holds "NAME START_NS END_NS" lines on
// CLOCK_MONOTONIC, read at the end. A ping's unanswered time is clipped to each phase it overlaps;
// a ping never answered counts up to the end (or to its window's destruction). Pings sent before
// the process's first reply (start-up) are reported apart and left out of the longest. --over-ms
// lists the longest stalls over N ms (default 50).
// Windows: mapped children of the root whose _NET_WM_PID is PID and whose WM_PROTOCOLS hold
// _NET_WM_PING (a bare X server, no window manager). Replies are sent to the root window with
// SubstructureRedirect and a notify mask (Qt sends StructureNotify); the probe selects both notify
// masks there (SubstructureNotify also reports windows mapped and destroyed). A window gets its
// next ping once the last one is answered.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// False once the process has ended (gone, or a zombie).
bool ProcessAlive(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

struct Ping
{
    xcb_window_t window;
    int64_t sent;
    int64_t answered; // -1 while unanswered
    bool startup;
    bool destroyed; // its window was destroyed unanswered (answered holds when)
};

struct Phase
{
    std::string name;
    int64_t start, end;
    double longestMs = 0;
};

class Probe
{
public:
    Probe(xcb_connection_t *c, xcb_window_t root, long pid) : m_c(c), m_root(root), m_pid(pid)
    {
        m_protocols = Atom("WM_PROTOCOLS");
        m_ping = Atom("_NET_WM_PING");
        m_wmPid = Atom("_NET_WM_PID");
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        m_start = NowNs();
        // Windows mapped before the probe started.
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
        if (tree) {
            xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                Consider(children[i]);
            free(tree);
        }
    }

    // Pings and listens until the process ends or a signal stops the probe.
    void Run(int interval_ms)
    {
        const int64_t interval = static_cast<int64_t>(interval_ms) * 1000000;
        int64_t next = NowNs();
        int64_t next_alive_check = next;
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        while (!g_stop) {
            int64_t now = NowNs();
            if (now >= next) {
                for (xcb_window_t w : m_windows)
                    if (m_pending.find(w) == m_pending.end())
                        Send(w, now);
                xcb_flush(m_c);
                next += interval;
                if (next < now)
                    next = now + interval;
            }
            if (now >= next_alive_check) {
                if (!ProcessAlive(m_pid))
                    break;
                next_alive_check = now + 20000000;
            }
            int64_t wait_ns = std::min(next, next_alive_check) - NowNs();
            int wait_ms = static_cast<int>(std::max<int64_t>(0, (wait_ns + 999999) / 1000000)); // no busy wait
            if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR)
                break;
            if (xcb_connection_has_error(m_c)) {
                std::fprintf(stderr, "x11_ping_probe: the X connection broke\n");
                break;
            }
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                Handle(e, NowNs());
                free(e);
            }
        }
        m_end = NowNs();
    }

    void Report(const char *marks_path, double over_ms)
    {
        std::vector<Phase> phases;
        if (marks_path) {
            std::ifstream marks(marks_path);
            Phase p;
            while (marks >> p.name >> p.start >> p.end)
                phases.push_back(p);
        }
        size_t answered = 0, startup = 0;
        double longest = 0, startup_ms = 0;
        int64_t longest_at = 0;
        std::vector<const Ping *> over;
        for (const Ping &p : m_pings) {
            int64_t end = p.answered >= 0 ? p.answered : m_end;
            double ms = static_cast<double>(end - p.sent) / 1e6;
            answered += p.answered >= 0 && !p.destroyed;
            if (p.startup) {
                ++startup;
                startup_ms = std::max(startup_ms, ms);
            } else if (ms > longest) {
                longest = ms;
                longest_at = p.sent;
            }
            if (!p.startup && ms > over_ms)
                over.push_back(&p);
            for (Phase &ph : phases) {
                int64_t clipped = std::min(end, ph.end) - std::max(p.sent, ph.start);
                if (clipped > 0)
                    ph.longestMs = std::max(ph.longestMs, static_cast<double>(clipped) / 1e6);
            }
        }
        std::printf("x11_ping_probe: pid=%ld windows=%zu pings=%zu answered=%zu startup_pings=%zu startup_ms=%.1f "
                    "longest_ms=%.1f longest_at_s=%.3f run_s=%.2f\n",
                    m_pid, m_seen, m_pings.size(), answered, startup, startup_ms, longest,
                    static_cast<double>(longest_at - m_start) / 1e9, static_cast<double>(m_end - m_start) / 1e9);
        for (const Phase &ph : phases)
            std::printf("x11_ping_probe phase=%s longest_ms=%.1f\n", ph.name.c_str(), ph.longestMs);
        // The longest twenty, longest first.
        auto unanswered_ns = [this](const Ping *p) { return (p->answered >= 0 ? p->answered : m_end) - p->sent; };
        std::sort(over.begin(), over.end(),
                  [&](const Ping *a, const Ping *b) { return unanswered_ns(a) > unanswered_ns(b); });
        if (over.size() > 20)
            over.resize(20);
        for (const Ping *p : over) {
            int64_t end = p->answered >= 0 ? p->answered : m_end;
            const char *in = "-";
            for (const Phase &ph : phases)
                if (p->sent < ph.end && end > ph.start)
                    in = ph.name.c_str();
            bool unanswered = p->answered < 0 || p->destroyed;
            std::printf("x11_ping_probe stall at_s=%.3f ms=%.1f%s phase=%s\n",
                        static_cast<double>(p->sent - m_start) / 1e9, static_cast<double>(end - p->sent) / 1e6,
                        unanswered ? " (unanswered)" : "", in);
        }
    }

private:
    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_c, cookie, nullptr);
        xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return atom;
    }

    // Adds w to the pinged windows when it is a mapped top-level of the process that takes pings.
    void Consider(xcb_window_t w)
    {
        if (m_windows.count(w))
            return;
        xcb_get_window_attributes_cookie_t attr_cookie = xcb_get_window_attributes(m_c, w);
        xcb_get_property_cookie_t pid_cookie = xcb_get_property(m_c, 0, w, m_wmPid, XCB_ATOM_CARDINAL, 0, 1);
        xcb_get_property_cookie_t proto_cookie = xcb_get_property(m_c, 0, w, m_protocols, XCB_ATOM_ATOM, 0, 32);
        xcb_get_window_attributes_reply_t *attr = xcb_get_window_attributes_reply(m_c, attr_cookie, nullptr);
        xcb_get_property_reply_t *pid = xcb_get_property_reply(m_c, pid_cookie, nullptr);
        xcb_get_property_reply_t *proto = xcb_get_property_reply(m_c, proto_cookie, nullptr);
        bool mapped = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
        bool ours = pid && xcb_get_property_value_length(pid) == 4 &&
                    *static_cast<uint32_t *>(xcb_get_property_value(pid)) == static_cast<uint32_t>(m_pid);
        bool pings = false;
        if (proto && proto->format == 32) {
            auto *atoms = static_cast<xcb_atom_t *>(xcb_get_property_value(proto));
            int n = xcb_get_property_value_length(proto) / 4;
            pings = std::find(atoms, atoms + n, m_ping) != atoms + n;
        }
        free(attr);
        free(pid);
        free(proto);
        if (mapped && ours && pings) {
            m_windows.insert(w);
            ++m_seen;
        }
    }

    void Send(xcb_window_t w, int64_t now)
    {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = m_protocols;
        ev.data.data32[0] = m_ping;
        ev.data.data32[1] = static_cast<uint32_t>(m_pings.size() + 1); // the reply names its ping
        ev.data.data32[2] = w;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev));
        m_pending[w] = m_pings.size();
        m_pings.push_back({w, now, -1, !m_responsive, false});
    }

    void Handle(xcb_generic_event_t *e, int64_t now)
    {
        switch (e->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
            if (m->window != m_root || m->type != m_protocols || m->format != 32 || m->data.data32[0] != m_ping)
                return;
            size_t index = m->data.data32[1];
            if (index == 0 || index > m_pings.size() || m_pings[index - 1].window != m->data.data32[2])
                return;
            Ping &p = m_pings[index - 1];
            if (p.answered < 0) {
                p.answered = now;
                m_responsive = true;
                auto it = m_pending.find(p.window);
                if (it != m_pending.end() && it->second == index - 1)
                    m_pending.erase(it);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
            Consider(reinterpret_cast<xcb_map_notify_event_t *>(e)->window);
            break;
        case XCB_UNMAP_NOTIFY:
            // An unmapped window still answers the ping it has; it gets no more.
            m_windows.erase(reinterpret_cast<xcb_unmap_notify_event_t *>(e)->window);
            break;
        case XCB_DESTROY_NOTIFY: {
            // A destroyed window never answers: its ping counts up to the destruction.
            xcb_window_t w = reinterpret_cast<xcb_destroy_notify_event_t *>(e)->window;
            m_windows.erase(w);
            auto it = m_pending.find(w);
            if (it != m_pending.end()) {
                m_pings[it->second].answered = now;
                m_pings[it->second].destroyed = true;
                m_pending.erase(it);
            }
            break;
        }
        default:
            break;
        }
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    long m_pid;
    xcb_atom_t m_protocols = XCB_ATOM_NONE, m_ping = XCB_ATOM_NONE, m_wmPid = XCB_ATOM_NONE;
    std::set<xcb_window_t> m_windows; // pinged
    std::map<xcb_window_t, size_t> m_pending; // window -> index of its unanswered ping
    std::vector<Ping> m_pings;
    size_t m_seen = 0;
    bool m_responsive = false;
    int64_t m_start = 0, m_end = 0;
};

void OnSignal(int) { g_stop = 1; }

} // namespace

int main(int argc, char **argv)
{
    long pid = 0;
    int interval_ms = 5;
    double over_ms = 50;
    const char *marks = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pid") && i + 1 < argc)
            pid = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--interval-ms") && i + 1 < argc)
            interval_ms = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--marks") && i + 1 < argc)
            marks = argv[++i];
        else if (!std::strcmp(argv[i], "--over-ms") && i + 1 < argc)
            over_ms = std::atof(argv[++i]);
        else
            pid = 0, i = argc;
    }
    if (pid <= 0) {
        std::fprintf(stderr, "usage: %s --pid PID [--interval-ms N] [--marks FILE] [--over-ms N]\n", argv[0]);
        return 2;
    }
    int screen_number = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11_ping_probe: cannot connect to the X server\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    Probe probe(c, it.data->root, pid);
    probe.Run(interval_ms);
    probe.Report(marks, over_ms);
    xcb_disconnect(c);
    return 0;
}
