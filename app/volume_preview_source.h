// The preview's view of one listed entry: its bytes read through the library's ReadEntryData.
// Every read holds the volume gate; the GUI thread only tries it.  All sources of one volume
// share a lease that the main window ends (under the gate) before the volume closes, so a
// preview worker that is still finishing a cancelled read never touches a closed volume.
#pragma once

#include <memory>

#include "preview_source.h"
#include "undelfs_loader.h"

namespace undelix::app {

struct VolumeLease {
    explicit VolumeLease(UndelfsHandle v) : volume(v) {}
    UndelfsHandle volume;
    bool open = true;  // read and written under the volume gate
};
using VolumeLeasePtr = std::shared_ptr<VolumeLease>;

// Ends the lease: waits for a running read, then no read reaches the volume again.
void EndLease(const VolumeLeasePtr& lease);

class VolumePreviewSource : public undelix::preview::PreviewSource {
public:
    VolumePreviewSource(VolumeLeasePtr lease, PItemData entry);
    qint64 size() const override { return size_; }
    qint64 read(qint64 offset, void* buf, qint64 len) override;
    qint64 tryRead(qint64 offset, void* buf, qint64 len) override;
    QString fileName() const override { return name_; }
    bool isDeleted() const override { return deleted_; }
    PItemData entry() const { return entry_; }

private:
    qint64 ReadLocked(qint64 offset, void* buf, qint64 len);

    VolumeLeasePtr lease_;
    PItemData entry_;
    qint64 size_;
    QString name_;
    bool deleted_;
};

}  // namespace undelix::app
