// The pass over a volume's free clusters that finds files by their content: one sequential
// read, a signature check at the start of every free cluster, the format's validator on each
// candidate.  The clusters a validator reads come from the same blocks the pass reads through,
// so the pass skips what a found file covers and reads each cluster about once.  A deep scan
// that walks the same clusters can drive the pass (FreeSpacePass) and read through its blocks,
// so that the two together read each block once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace undelix {
class VolumeSource;
}

namespace undelix::carve {

struct Signature;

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

// Blocks of the source, read once and kept while a pass still needs them: everything at or
// after the floor (the lowest position a pass has yet to look at) stays, up to a cap.
class PassBlocks {
public:
    static constexpr uint64_t kBlock = 128 << 10;

    PassBlocks(VolumeSource& source, uint64_t cap_bytes);
    // Copies up to `len` bytes at `offset`; fewer at the end of the source or an unreadable block.
    size_t Read(uint64_t offset, void* buf, size_t len);
    // Exactly `len` bytes or false; a block that cannot be read whole is asked for just the part
    // wanted, so a failing sector fails no more than a direct read would.
    bool ReadExact(uint64_t offset, void* buf, size_t len);
    // Blocks wholly before `offset` are no longer needed.
    void Release(uint64_t offset);
    uint64_t failures() const { return failures_; }
    uint64_t evicted() const { return evicted_; }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;  // kBlock bytes, not zeroed: the read fills what is used
        size_t size = 0;
        bool ok = false;
        uint64_t used = 0;  // when it was last read from
    };
    const Block* Fetch(uint64_t index);
    Block behind_;  // the last block read behind the floor, for its reader only

    VolumeSource& source_;
    uint64_t size_;
    size_t cap_blocks_;
    uint64_t floor_index_ = 0;
    std::map<uint64_t, Block> blocks_;
    std::vector<std::unique_ptr<uint8_t[]>> spare_;  // buffers of released blocks, reused
    uint64_t last_index_ = UINT64_MAX;
    const Block* last_ = nullptr;
    uint64_t tick_ = 0;
    uint64_t failures_ = 0, evicted_ = 0;
};

// The pass, run in steps: RunTo looks at every free cluster before a given one, as far as the
// caller has come; Finish settles what was found against the entries the volume lists.
class FreeSpacePass {
public:
    // Blocks kept: alone, a few beyond the cluster being looked at (they stay in the processor's
    // cache between the read and the checks); beside a deep scan, also its stretch and what a
    // validator read ahead of it.
    static constexpr uint64_t kCacheAlone = 8 << 20;
    static constexpr uint64_t kCacheShared = 64 << 20;

    FreeSpacePass(VolumeSource& source, ClusterLayout layout, uint64_t cap_bytes);

    const ClusterLayout& Layout() const { return layout_; }
    PassBlocks& Blocks() { return blocks_; }
    // The first cluster the pass has yet to look at.
    int64_t Next() const { return next_; }
    // Looks at the clusters before `end` (at most the end of the layout).  False when the
    // progress callback asked to stop; the pass then ends there.
    bool RunTo(int64_t end, const ScanProgress& progress);
    // Cluster whose start lies at or after byte `offset` of the source (the first one wholly past it).
    int64_t ClusterFrom(uint64_t offset) const;
    // The caller will still read from `offset` on through Blocks(): keep what lies there.
    void HoldFrom(uint64_t offset);
    void Stop() { outcome_.stopped = true; }
    // `listed_first_clusters`: first clusters of deleted files listed by their entries.  A file
    // found there is left to the entry; one that runs into such a cluster is cut before it and
    // rated again on what remains.
    ScanOutcome Finish(const std::unordered_set<int64_t>& listed_first_clusters);

private:
    ClusterLayout layout_;
    PassBlocks blocks_;
    int64_t next_;
    int64_t next_report_;
    ScanOutcome outcome_;
    uint64_t hold_from_ = UINT64_MAX;
    bool reported_end_ = false;
    std::vector<const Signature*> matches_;
};

// Runs the whole pass at once (FreeSpacePass from the first cluster to the last, then Finish).
ScanOutcome ScanFreeSpace(VolumeSource& source, const ClusterLayout& layout,
                          const std::unordered_set<int64_t>& listed_first_clusters, const ScanProgress& progress);

}  // namespace undelix::carve
