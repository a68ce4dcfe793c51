// The one thread that does volume work for the windows.  Jobs run in the order they were
// posted; each library call inside a job holds the volume gate.  Results go back to the GUI
// thread by a queued call on a receiver, which Qt drops if the receiver is gone.
#pragma once

#include <atomic>
#include <functional>

#include <QObject>
#include <QThreadPool>

namespace undelix::app {

class VolumeWorker : public QObject {
    Q_OBJECT
public:
    static VolumeWorker& Instance();

    // Runs `job` on the worker thread.
    void Post(std::function<void()> job);

    // Whether a job is queued or running.
    bool Busy() const { return pending_.load() > 0; }

    // Waits until every job has run (end of the program, tests).
    void WaitIdle();

signals:
    void BusyChanged(bool busy);

private:
    VolumeWorker();
    QThreadPool pool_;
    std::atomic<int> pending_{0};
};

// Queues `fn` to run on the GUI thread in the context of `receiver`.
template <typename F>
void Deliver(QObject* receiver, F&& fn) {
    QMetaObject::invokeMethod(receiver, std::forward<F>(fn), Qt::QueuedConnection);
}

}  // namespace undelix::app
