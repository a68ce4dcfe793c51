/*
 * Serves one listed entry's bytes to the preview through ReadEntryData, holding the volume gate
 * for each read. read waits for the gate, and tryRead returns ReadBusy when the gate is held. Once
 * EndLease clears the lease's open flag under that gate, every read returns ReadFailed. The size,
 * name and deleted flag are copied at construction and need no later library call.
 */
#include "volume_preview_source.h"

#include <mutex>

#include "volume_calls.h"
#include "volume_gate.h"

namespace undelix::app {

void EndLease(const VolumeLeasePtr& lease) {
    if (!lease) return;
    std::lock_guard lock(VolumeGate());
    lease->open = false;
}

VolumePreviewSource::VolumePreviewSource(VolumeLeasePtr lease, PItemData entry)
    : lease_(std::move(lease)), entry_(entry) {
    const int64_t size = entry->lStreamDataSize;  // packed field: copied before use
    // A negative stream size reads as 0.
    size_ = size < 0 ? 0 : size;
    name_ = Text(entry->strFullPath);
    deleted_ = entry->bisDeleted != 0;
}

qint64 VolumePreviewSource::ReadLocked(qint64 offset, void* buf, qint64 len) {
    const UndelfsApi* api = Api();
    if (!lease_ || !lease_->open || !api || !api->ReadEntryData) return ReadFailed;
    if (offset < 0 || len < 0) return ReadFailed;
    const int64_t got = api->ReadEntryData(lease_->volume, entry_, offset, buf, len);
    return got < 0 ? ReadFailed : got;
}

qint64 VolumePreviewSource::read(qint64 offset, void* buf, qint64 len) {
    std::lock_guard lock(VolumeGate());
    return ReadLocked(offset, buf, len);
}

qint64 VolumePreviewSource::tryRead(qint64 offset, void* buf, qint64 len) {
    std::unique_lock lock(VolumeGate(), std::try_to_lock);
    if (!lock.owns_lock()) return ReadBusy;
    return ReadLocked(offset, buf, len);
}

}  // namespace undelix::app
