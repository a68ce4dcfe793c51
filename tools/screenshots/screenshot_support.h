// What the *-screenshots tools share: waiting for the program to reach a state while its event
// loop runs, and letting the last paints through before a picture is taken.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace undelix::tools {

// Runs the event loop until `done` holds; false when `ms` pass first.  The short sleeps leave
// the worker threads the CPU.
inline bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QApplication::processEvents();
    return true;
}

// Queued updates, layouts and deferred paints of the last step, before a window is grabbed.
inline void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

}  // namespace undelix::tools
