/*
 * Runs a function on a second thread and returns only once it has ended; where a Qt application
 * exists, the caller meanwhile handles events other than user input.
 */
#include "KLT_RunOffGui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

void KLT_RunOffGuiThread(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done.store(true, std::memory_order_release);
    });
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done.load(std::memory_order_acquire))
                loop.quit();
        });
        poll.start();
        // Work that has already ended needs no loop; otherwise the poll ends it.
        if (!done.load(std::memory_order_acquire))
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    thread.join();
}
