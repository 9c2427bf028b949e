// The report function: formats a message, counts it per level and hands it to the sinks.
#include "KLT_Report.h"
#include "KLT_OutputFormat.h"
#include "KLT_Time.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr KLT_U32 kLevels = 16;

struct ReportState
{
    std::mutex lock;
    std::vector<KLT_ReportListener *> listeners;
    std::FILE *file = nullptr;
    bool echo = true;
    int silenced = 0; // captures that asked for a quiet stderr
    std::atomic<KLT_U32> counts[kLevels] = {};
};

ReportState &State()
{
    static ReportState *state = new ReportState(); // lives until exit; reports may come late
    return *state;
}

thread_local const char *t_source = "";
thread_local int t_line = 0;

const char *LevelName(KLT_U32 level)
{
    switch (level) {
    case KLT_LOG_ERROR:
        return "error";
    case KLT_LOG_INFO:
        return "info";
    case KLT_LOG_NOTICE:
        return "notice";
    default:
        return "message";
    }
}

// The formatted text.
std::string FormatText(const char *format, va_list args)
{
    char buffer[1024];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    if (n >= static_cast<int>(sizeof buffer)) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(buffer, static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// The message as lines that stay lines: the line feeds of the format (the caller's own text)
// end lines, and every line goes through the text-line escaper, so that no text from the
// arguments (a file name from a scanned disk) ends a line or reads as another. Lines are
// joined by "\n"; a line feed that ends the format ends the message.
std::string MessageText(const char *format, va_list args)
{
    std::string text;
    if (!std::strchr(format, '\n')) {
        KLT_AppendTextLine(text, FormatText(format, args).c_str());
        return text;
    }
    // Formatted twice with the format's line feeds marked differently: the arguments give the
    // same bytes both times, so where the two differ the format had a line feed.
    std::string marked1(format), marked2(format);
    std::replace(marked1.begin(), marked1.end(), '\n', '\x01');
    std::replace(marked2.begin(), marked2.end(), '\n', '\x02');
    va_list again;
    va_copy(again, args);
    const std::string first = FormatText(marked1.c_str(), args);
    const std::string second = FormatText(marked2.c_str(), again);
    va_end(again);
    std::string line;
    for (size_t i = 0; i < first.size(); ++i) {
        if (first.size() == second.size() && first[i] != second[i]) {
            KLT_AppendTextLine(text, line.c_str());
            text += '\n';
            line.clear();
        } else {
            line += first[i];
        }
    }
    KLT_AppendTextLine(text, line.c_str());
    if (line.empty() && !text.empty())
        text.pop_back();
    return text;
}

void Report(KLT_U32 level, const char *format, ...) KLT_PRINTF_FORMAT(2, 3);

void Report(KLT_U32 level, const char *format, ...)
{
    KLT_ReportMessage message;
    message.level = level;
    message.source = t_source ? t_source : "";
    message.line = t_line;
    message.time = KLT_GetAbsTime();
    if (format) {
        va_list args;
        va_start(args, format);
        message.text = MessageText(format, args);
        va_end(args);
    }

    ReportState &state = State();
    state.counts[std::min(level, kLevels - 1)].fetch_add(1, std::memory_order_relaxed);

    std::lock_guard<std::mutex> guard(state.lock);
    // One record per line, each with its level (and in the file its time and source).
    for (size_t at = 0; at <= message.text.size();) {
        size_t end = message.text.find('\n', at);
        if (end == std::string::npos)
            end = message.text.size();
        const int length = static_cast<int>(end - at);
        const char *line = message.text.c_str() + at;
        if (state.echo && state.silenced == 0)
            std::fprintf(stderr, "%s: %.*s\n", LevelName(level), length, line);
        if (state.file)
            std::fprintf(state.file, "%" PRIu64 " %s %s:%d %.*s\n", message.time, LevelName(level),
                         message.source.c_str(), message.line, length, line);
        at = end + 1;
    }
    if (state.file)
        std::fflush(state.file);
    for (KLT_ReportListener *listener : state.listeners)
        listener->OnReport(message);
}

} // namespace

KLT_ReportFunction KLT_GetReportFunction(const char *source, int line)
{
    t_source = source;
    t_line = line;
    return &Report;
}

void KLT_AddReportListener(KLT_ReportListener *listener)
{
    ReportState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.listeners.push_back(listener);
}

void KLT_RemoveReportListener(KLT_ReportListener *listener)
{
    ReportState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto &l = state.listeners;
    l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

KLT_U32 KLT_GetReportCount(KLT_U32 level)
{
    return State().counts[std::min(level, kLevels - 1)].load(std::memory_order_relaxed);
}

void KLT_ResetReportCounts()
{
    for (auto &c : State().counts)
        c.store(0, std::memory_order_relaxed);
}

int KLT_SetReportLogFile(const char *path)
{
    ReportState &state = State();
    std::FILE *file = nullptr;
    if (path && *path) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        file = ::fdopen(fd, "a");
        if (!file) {
            ::close(fd);
            return 0;
        }
    }
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.file)
        std::fclose(state.file);
    state.file = file;
    return 1;
}

void KLT_SetReportEcho(bool on)
{
    ReportState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.echo = on;
}

KLT_ReportCapture::KLT_ReportCapture(bool silence_stderr) : m_silenced(silence_stderr)
{
    ReportState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.listeners.push_back(this);
    if (m_silenced)
        ++state.silenced;
}

KLT_ReportCapture::~KLT_ReportCapture()
{
    ReportState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto &l = state.listeners;
    l.erase(std::remove(l.begin(), l.end(), static_cast<KLT_ReportListener *>(this)), l.end());
    if (m_silenced)
        --state.silenced;
}

void KLT_ReportCapture::OnReport(const KLT_ReportMessage &message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(message);
}

std::vector<KLT_ReportMessage> KLT_ReportCapture::Messages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

size_t KLT_ReportCapture::Count(KLT_U32 level, const char *fragment) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(std::count_if(m_messages.begin(), m_messages.end(), [&](const KLT_ReportMessage &m) {
        return m.level == level && m.text.find(fragment ? fragment : "") != std::string::npos;
    }));
}

void KLT_ReportCapture::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.clear();
}
