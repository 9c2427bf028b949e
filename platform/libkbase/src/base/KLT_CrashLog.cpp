#include "KLT_CrashLog.h"

#include "KLT_Text.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Everything the handler uses is prepared in advance: it only calls async-signal-safe functions
// (open, write, close, backtrace_symbols_fd, raise) on static storage.
char g_path[4096];
char g_altStack[1 << 16];
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void PutText(int fd, const char *text)
{
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

void PutNumber(int fd, unsigned long long value)
{
    char digits[24];
    int pos = sizeof(digits);
    digits[--pos] = 0;
    do {
        digits[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && pos > 0);
    PutText(fd, digits + pos);
}

void OnFatalSignal(int signal)
{
    int fd = open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        PutText(fd, "Crash: signal ");
        PutNumber(fd, static_cast<unsigned long long>(signal));
        PutText(fd, " (");
        PutText(fd, sigabbrev_np(signal) ? sigabbrev_np(signal) : "?");
        PutText(fd, "), process ");
        PutNumber(fd, static_cast<unsigned long long>(getpid()));
        PutText(fd, ", Unix time ");
        PutNumber(fd, static_cast<unsigned long long>(now.tv_sec));
        PutText(fd, "\nBacktrace:\n");
        void *frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        PutText(fd, "\n");
        close(fd);
    }
    // The handler was installed with SA_RESETHAND: the default action ends the process.
    raise(signal);
}

} // namespace

int KLT_CrashLog::Init(const char *path)
{
    if (!path || !*path || std::strlen(path) >= sizeof(g_path))
        return 0;
    KLT_StrCopy(m_path, path, sizeof(m_path));
    // Loads the unwinder now: the first backtrace call may allocate, which a handler must not.
    void *warm[2];
    backtrace(warm, 2);

    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    KLT_StrCopy(g_path, path, sizeof(g_path));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    sigaltstack(&stack, nullptr); // lets a stack overflow still be logged on this thread

    struct sigaction action{};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        if (sigaction(signal, &action, nullptr) != 0)
            return 0;
    m_ready.Set();
    return 1;
}
