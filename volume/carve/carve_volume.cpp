// TCommonVolume's pass over free space: lays out the clusters, runs the scan with the volume's
// progress callback, and hangs what it found under the third base entry.
#include <unordered_set>

#include "carve/carved_tree.h"
#include "carve/free_space_scan.h"
#include "common_volume.h"
#include "log.h"

namespace undelix {

int32_t TCommonVolume::CarveFreeSpace() {
    FCarved.reset();
    if (!FSource) return UNDELFS_ERR_OPEN_VOLUME;
    std::string why;
    const auto layout = carve::LayoutOf(*FSource, why);
    if (!layout) {
        Log("carve: " + FSource->Describe() + ": " + why);
        return UNDELFS_ERR_OPEN_VOLUME;
    }
    std::vector<int64_t> listed;
    ListedDeletedFirstClusters(listed);
    const std::unordered_set<int64_t> listed_set(listed.begin(), listed.end());
    FCurrentData.clear();
    auto outcome = carve::ScanFreeSpace(*FSource, *layout, listed_set, [this](uint64_t done, uint64_t total) {
        DoSlowDown();
        return ReportProgress(UNDELFS_PROGRESS_CARVE, int64_t(done), int64_t(total));
    });
    Log("carve: " + std::to_string(outcome.files.size()) + " files found in " + std::to_string(outcome.clusters_read) +
        " free clusters of " + FSource->Describe() +
        (outcome.read_failures ? ", " + std::to_string(outcome.read_failures) + " blocks unreadable" : std::string()));
    FCarved = std::make_unique<carve::CarvedTree>(this, FRootString, std::move(outcome.files));
    return outcome.stopped ? UNDELFS_CANCELLED : UNDELFS_OK;
}

}  // namespace undelix
