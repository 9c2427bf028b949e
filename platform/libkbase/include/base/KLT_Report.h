// The report function: a thread-safe logger with per-level counters.
//
//   KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "Foo::Bar: failed - %s", why);
//
// Messages go to stderr (unless echo is off), to the log file when one is set, and to every
// registered listener (the GUI's message console, tests). Every line of a message goes through
// the text-line escaper (KLT_AppendTextLine): a line end, a Unicode line end, a control or a
// bidirectional formatting character that the arguments bring (a file name from a scanned
// disk) becomes U+FFFD, as does invalid UTF-8, so that a message never reads as two or as
// another. Only the line feeds of the format itself end lines; each line is a record of its
// own on stderr and in the log file, and the listeners get the lines joined by "\n".
#pragma once

#include "KLT_Types.h"

#include <mutex>
#include <string>
#include <vector>

typedef void (*KLT_ReportFunction)(KLT_U32 level, const char *format, ...) KLT_PRINTF_FORMAT(2, 3);

// Returns the function to call at once for a message from the given source and line.
KLT_ReportFunction KLT_GetReportFunction(const char *source, int line);

#define KLT_REPORT(level, ...) KLT_GetReportFunction(__FILE__, __LINE__)(level, __VA_ARGS__)

struct KLT_ReportMessage
{
    KLT_U32 level = 0;
    std::string source;
    int line = 0;
    std::string text;
    KLT_AbsTime time = 0;
};

// Receives every message; called on the reporting thread, under the logger's lock:
// keep it short and never report from inside it.
class KLT_ReportListener
{
public:
    virtual ~KLT_ReportListener() = default;
    virtual void OnReport(const KLT_ReportMessage &message) = 0;
};

void KLT_AddReportListener(KLT_ReportListener *listener);
void KLT_RemoveReportListener(KLT_ReportListener *listener);

// Messages counted per level since start or the last reset.
KLT_U32 KLT_GetReportCount(KLT_U32 level);
void KLT_ResetReportCounts();

// Appends messages to a log file (created 0600 when missing); null or empty closes it.
// Returns 0 when the file cannot be opened.
int KLT_SetReportLogFile(const char *path);
// Echo of messages to stderr, on by default.
void KLT_SetReportEcho(bool on);

// Collects the messages reported while it lives (tests, consoles).
class KLT_ReportCapture : public KLT_ReportListener
{
public:
    explicit KLT_ReportCapture(bool silence_stderr = true);
    ~KLT_ReportCapture() override;
    KLT_ReportCapture(const KLT_ReportCapture &) = delete;
    KLT_ReportCapture &operator=(const KLT_ReportCapture &) = delete;

    void OnReport(const KLT_ReportMessage &message) override;

    std::vector<KLT_ReportMessage> Messages() const;
    // Number of captured messages at the level whose text contains the fragment.
    size_t Count(KLT_U32 level, const char *fragment = "") const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<KLT_ReportMessage> m_messages;
    bool m_silenced;
};
