// The pass over a volume's free clusters that finds files by their content: one sequential
// read, a signature check at the start of every free cluster, the format's validator on each
// candidate.  The clusters a validator reads come from the same cache the pass reads through,
// so the pass skips what a found file covers and reads each cluster about once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace undelix {
class VolumeSource;
}

namespace undelix::carve {

// Where the data clusters of a volume lie and which are in use.
struct ClusterLayout {
    uint64_t cluster_bytes = 0;
    int64_t first_cluster = 0;   // number of the first data cluster (FAT, exFAT: 2; NTFS: 0)
    int64_t cluster_count = 0;   // data clusters the source holds
    uint64_t first_offset = 0;   // byte offset of the first data cluster
    // One bit per cluster number (LSB first); empty when the allocation table is unreadable:
    // then every cluster counts as free.
    std::vector<uint8_t> allocated;

    uint64_t Offset(int64_t cluster) const {
        return first_offset + uint64_t(cluster - first_cluster) * cluster_bytes;
    }
    bool Allocated(int64_t cluster) const {
        if (allocated.empty()) return false;
        const uint64_t c = uint64_t(cluster);
        return c / 8 >= allocated.size() || ((allocated[c / 8] >> (c % 8)) & 1);
    }
    int64_t End() const { return first_cluster + cluster_count; }
};

// The layout of the FAT, exFAT or NTFS volume on `source`; nullopt with `why` for anything else.
std::optional<ClusterLayout> LayoutOf(VolumeSource& source, std::string& why);

struct FoundFile {
    int64_t cluster = 0;    // first cluster
    uint64_t offset = 0;    // byte offset in the source
    uint64_t size = 0;
    int32_t quality = 0;
    bool complete = false;
    std::string ext;
    std::u16string title;
    int64_t time = 0;       // FILETIME UTC from the content, 0 none
};

struct ScanOutcome {
    std::vector<FoundFile> files;
    bool stopped = false;        // the progress callback asked to stop
    uint64_t clusters_read = 0;  // free clusters the pass looked at
    uint64_t read_failures = 0;  // blocks that could not be read (their clusters skipped)
};

// (bytes of free space done, bytes of free space in all); true asks to stop.
using ScanProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Runs the pass.  `listed_first_clusters`: first clusters of deleted files already listed by
// their entries; a candidate starting there is left to the entry.
ScanOutcome ScanFreeSpace(VolumeSource& source, const ClusterLayout& layout,
                          const std::unordered_set<int64_t>& listed_first_clusters, const ScanProgress& progress);

}  // namespace undelix::carve
