// CommonVolume's pass over free space: lays out the clusters, runs the scan with the volume's
// progress callback (alone, or carried by the deep scan's pass over the same clusters), and
// hangs what it found under the third base entry.
#include <unordered_set>

#include "carve/carved_tree.h"
#include "carve/free_space_scan.h"
#include "common_volume.h"
#include "log.h"

namespace undelix {

void CommonVolume::BeginSharedPass() {
    FSharedPass.reset();
    FSharedPassReading = false;
    if (!FCarveWithDeepScan || !source_) return;
    std::string why;
    auto layout = carve::LayoutOf(*source_, why);
    if (!layout) {
        Log("carve: " + source_->Describe() + ": " + why);
        return;
    }
    FSharedPass = std::make_unique<carve::FreeSpacePass>(*source_, std::move(*layout), carve::FreeSpacePass::kCacheShared);
    FSharedPassReading = true;
}

void CommonVolume::SharedPassAt(uint64_t offset) {
    if (!FSharedPassReading) return;
    // The deep scan has read what lies before `offset`: the search looks at it now, while the
    // blocks are kept, and keeps those from `offset` on for the deep scan's next stretch.
    FSharedPass->HoldFrom(offset);
    FSharedPass->RunTo(FSharedPass->ClusterFrom(offset), nullptr);
}

void CommonVolume::EndSharedPass(bool stopped) {
    if (!FSharedPassReading) return;
    FSharedPassReading = false;
    if (stopped) {
        FSharedPass->Stop();
    } else {
        // What the deep scan did not reach (the clusters after its last stretch), with the
        // search's own progress.
        FSharedPass->HoldFrom(UINT64_MAX);
        FSharedPass->RunTo(FSharedPass->Layout().End(), [this](uint64_t done, uint64_t total) {
            DoSlowDown();
            return ReportProgress(UNDELFS_PROGRESS_CARVE, int64_t(done), int64_t(total));
        });
    }
    FSharedPass->Blocks().Release(UINT64_MAX);
}

int32_t CommonVolume::CarveFreeSpace() {
    carved_.reset();
    if (!source_) return UNDELFS_ERR_OPEN_VOLUME;
    // A deep scan that ended without saying so (it threw) leaves the search to finish here.
    EndSharedPass(false);
    std::vector<int64_t> listed;
    ListedDeletedFirstClusters(listed);
    const std::unordered_set<int64_t> listed_set(listed.begin(), listed.end());
    carve::ScanOutcome outcome;
    if (FSharedPass) {
        outcome = FSharedPass->Finish(listed_set);
        FSharedPass.reset();
    } else {
        std::string why;
        const auto layout = carve::LayoutOf(*source_, why);
        if (!layout) {
            Log("carve: " + source_->Describe() + ": " + why);
            return UNDELFS_ERR_OPEN_VOLUME;
        }
        currentData_.clear();
        outcome = carve::ScanFreeSpace(*source_, *layout, listed_set, [this](uint64_t done, uint64_t total) {
            DoSlowDown();
            return ReportProgress(UNDELFS_PROGRESS_CARVE, int64_t(done), int64_t(total));
        });
    }
    Log("carve: " + std::to_string(outcome.files.size()) + " files found in " + std::to_string(outcome.clusters_read) +
        " free clusters of " + source_->Describe() +
        (outcome.read_failures ? ", " + std::to_string(outcome.read_failures) + " blocks unreadable" : std::string()));
    carved_ = std::make_unique<carve::CarvedTree>(this, rootString_, std::move(outcome.files));
    return outcome.stopped ? UNDELFS_CANCELLED : UNDELFS_OK;
}

}  // namespace undelix
