/*
 * Runs posted jobs on one never-expiring pool thread and counts queued and running jobs.
 * BusyChanged(true) fires as the count leaves zero.
 */
#include "volume_worker.h"

namespace undelix::app {

VolumeWorker& VolumeWorker::Instance() {
    static VolumeWorker* worker = new VolumeWorker;  // lives as long as the process
    return *worker;
}

VolumeWorker::VolumeWorker() {
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
}

void VolumeWorker::Post(std::function<void()> job) {
    if (pending_.fetch_add(1) == 0) emit BusyChanged(true);
    pool_.start([this, job = std::move(job)] {
        job();
        // Busy() is re-read on delivery, since another job may have been posted by then.
        if (pending_.fetch_sub(1) == 1) Deliver(this, [this] { emit BusyChanged(Busy()); });
    });
}

void VolumeWorker::WaitIdle() { pool_.waitForDone(); }

}  // namespace undelix::app
