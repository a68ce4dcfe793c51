#include "carve/free_space_scan.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_map>

#include "boot_sector.h"
#include "carve/carve_formats.h"
#include "exfat/exfat_format.h"
#include "log.h"
#include "platform/source.h"

namespace undelix::carve {

namespace {

// Aligned blocks of the source, the most recent kept: the pass and the validators read through
// it, so a file a validator walked is not read again when the pass steps over it.
class BlockCache {
public:
    // Small, and few of them: the bytes stay in the processor's cache between the read and the
    // checks (a larger cache made the pass slower than the reads it saves).
    static constexpr uint64_t kBlock = 128 << 10;
    static constexpr size_t kBlocks = 64;

    explicit BlockCache(VolumeSource& source) : source_(source), size_(source.Size()) {}

    // Copies up to `len` bytes at `offset`; fewer at the end of the source or an unreadable block.
    size_t Read(uint64_t offset, void* buf, size_t len) {
        size_t done = 0;
        auto* out = static_cast<uint8_t*>(buf);
        while (done < len && offset + done < size_) {
            const uint64_t at = offset + done;
            const Block* b = Fetch(at / kBlock);
            if (!b) break;
            const uint64_t in = at % kBlock;
            if (in >= b->bytes.size()) break;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, b->bytes.size() - in));
            std::memcpy(out + done, b->bytes.data() + in, n);
            done += n;
        }
        return done;
    }
    uint64_t failures() const { return failures_; }

private:
    struct Block {
        uint64_t index;
        std::vector<uint8_t> bytes;
    };
    const Block* Fetch(uint64_t index) {
        // The pass reads cluster after cluster of one block: no lookup for those.
        if (last_ && last_->block.index == index) return last_->ok ? &last_->block : nullptr;
        if (auto it = map_.find(index); it != map_.end()) {
            last_ = &*it->second;
            lru_.splice(lru_.begin(), lru_, it->second);
            return it->second->ok ? &it->second->block : nullptr;
        }
        Entry e;
        last_ = nullptr;
        if (lru_.size() >= kBlocks) {
            e = std::move(lru_.back());
            map_.erase(e.block.index);
            lru_.pop_back();
        }
        e.block.index = index;
        const uint64_t start = index * kBlock;
        e.block.bytes.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - start)));
        e.ok = source_.ReadAt(start, e.block.bytes.data(), e.block.bytes.size());
        if (!e.ok) {
            ++failures_;
            Log("carve: cannot read " + std::to_string(e.block.bytes.size()) + " bytes at byte " + std::to_string(start) +
                " of " + source_.Describe());
        }
        lru_.push_front(std::move(e));
        map_[index] = lru_.begin();
        last_ = &lru_.front();
        return lru_.front().ok ? &lru_.front().block : nullptr;
    }

    struct Entry {
        Block block;
        bool ok = false;
    };
    VolumeSource& source_;
    uint64_t size_;
    std::list<Entry> lru_;
    std::unordered_map<uint64_t, std::list<Entry>::iterator> map_;
    Entry* last_ = nullptr;
    uint64_t failures_ = 0;
};

// A candidate's bytes: its first cluster and the free clusters after it, up to an allocated
// cluster, a cluster where another file starts, or the end of the volume.  The region grows
// only as far as the validator reads.
class Region final : public ByteSource {
public:
    Region(BlockCache& cache, const ClusterLayout& layout, const std::unordered_set<int64_t>& listed, int64_t first)
        : cache_(cache), layout_(layout), listed_(listed), first_(first) {}

    size_t Read(uint64_t offset, void* buf, size_t len) override {
        if (len > UINT64_MAX - offset) len = static_cast<size_t>(UINT64_MAX - offset);
        Grow(offset + len);
        const uint64_t have = Extent();
        if (offset >= have) return 0;
        return cache_.Read(layout_.Offset(first_) + offset, buf, static_cast<size_t>(std::min<uint64_t>(len, have - offset)));
    }
    uint64_t Extent() const { return uint64_t(clusters_) * layout_.cluster_bytes; }

private:
    void Grow(uint64_t want) {
        while (!closed_ && Extent() < want) {
            const int64_t next = first_ + clusters_;
            if (next >= layout_.End() || layout_.Allocated(next) || listed_.count(next)) {
                closed_ = true;
                break;
            }
            uint8_t head[kSignatureSpan];
            if (cache_.Read(layout_.Offset(next), head, sizeof head) != sizeof head || StartsAnotherFile(head, sizeof head)) {
                closed_ = true;
                break;
            }
            ++clusters_;
        }
    }

    BlockCache& cache_;
    const ClusterLayout& layout_;
    const std::unordered_set<int64_t>& listed_;
    int64_t first_;
    int64_t clusters_ = 1;
    bool closed_ = false;
};

}  // namespace

std::optional<ClusterLayout> LayoutOf(VolumeSource& source, std::string& why) {
    ClusterLayout l;
    std::string reason;
    if (auto n = ProbeNtfs(source, true, &reason)) {
        l.cluster_bytes = n->data.BytesPerCluster;
        l.first_cluster = 0;
        l.first_offset = 0;
        const uint64_t in_source = l.cluster_bytes ? source.Size() / l.cluster_bytes : 0;
        l.cluster_count = static_cast<int64_t>(std::min<uint64_t>(uint64_t(std::max<int64_t>(n->data.TotalClusters, 0)), in_source));
        if (n->bitmap_ok) l.allocated = std::move(n->bitmap);
        else Log("carve: $Bitmap unreadable on " + source.Describe() + "; every cluster is searched");
    } else if (auto f = ProbeFat(source, true, &reason)) {
        l.cluster_bytes = uint64_t(f->bpb.sectors_per_cluster) * f->bpb.bytes_per_sector;
        l.first_cluster = 2;
        l.first_offset = uint64_t(f->first_data_sector) * f->bpb.bytes_per_sector;
        const uint64_t room = source.Size() > l.first_offset ? source.Size() - l.first_offset : 0;
        l.cluster_count = static_cast<int64_t>(std::min<uint64_t>(f->cluster_count, l.cluster_bytes ? room / l.cluster_bytes : 0));
        if (f->fat_ok) l.allocated = std::move(f->bitmap);
        else Log("carve: FAT unreadable on " + source.Describe() + "; every data cluster is searched");
    } else if (auto x = exfat::ProbeVolume(source, &reason, true)) {
        const exfat::Boot& b = x->boot;
        l.cluster_bytes = b.BytesPerCluster();
        l.first_cluster = exfat::kFirstCluster;
        l.first_offset = uint64_t(b.cluster_heap_offset) * b.BytesPerSector();
        const uint64_t room = source.Size() > l.first_offset ? source.Size() - l.first_offset : 0;
        l.cluster_count = static_cast<int64_t>(std::min<uint64_t>(b.cluster_count, room / l.cluster_bytes));
        if (x->bitmap_ok) {
            // The bitmap starts at cluster 2; the layout's bits are by cluster number.
            l.allocated.assign(x->bitmap.size() + 1, 0);
            for (size_t i = 0; i < x->bitmap.size(); ++i) {
                l.allocated[i] |= static_cast<uint8_t>(x->bitmap[i] << 2);
                l.allocated[i + 1] |= static_cast<uint8_t>(x->bitmap[i] >> 6);
            }
            l.allocated[0] |= 0x03;
        } else {
            Log("carve: exFAT allocation bitmap unreadable on " + source.Describe() + "; every cluster is searched");
        }
    } else {
        why = "no FAT, exFAT or NTFS file system" + (reason.empty() ? std::string() : " (" + reason + ")");
        return std::nullopt;
    }
    if (l.cluster_bytes == 0 || l.cluster_count <= 0) {
        why = "no data clusters";
        return std::nullopt;
    }
    return l;
}

ScanOutcome ScanFreeSpace(VolumeSource& source, const ClusterLayout& layout,
                          const std::unordered_set<int64_t>& listed_first_clusters, const ScanProgress& progress) {
    ScanOutcome out;
    BlockCache cache(source);
    const int64_t end = layout.End();
    const uint64_t total = uint64_t(layout.cluster_count) * layout.cluster_bytes;
    const int64_t report_every = std::max<int64_t>(1, layout.cluster_count / 200);
    int64_t next_report = layout.first_cluster;
    std::vector<const Signature*> matches;
    for (int64_t c = layout.first_cluster; c < end;) {
        if (c >= next_report) {
            next_report = c + report_every;
            if (progress && progress(uint64_t(c - layout.first_cluster) * layout.cluster_bytes, total)) {
                out.stopped = true;
                break;
            }
        }
        if (layout.Allocated(c)) {
            // Whole bytes of the bitmap at a time over allocated stretches.
            ++c;
            while (c < end && c % 8 == 0 && size_t(c / 8) < layout.allocated.size() && layout.allocated[size_t(c / 8)] == 0xFF)
                c += 8;
            continue;
        }
        ++out.clusters_read;
        if (!listed_first_clusters.empty() && listed_first_clusters.count(c)) {
            ++c;
            continue;
        }
        uint8_t head[kSignatureSpan];
        if (cache.Read(layout.Offset(c), head, sizeof head) != sizeof head) {
            ++c;
            continue;
        }
        MatchSignatures(head, sizeof head, matches);
        int64_t advance = 1;
        for (const Signature* sig : matches) {
            Region region(cache, layout, listed_first_clusters, c);
            Verdict v = Validate(sig->format->format, region, sig->format->bound);
            if (v.size == 0) continue;
            if (v.size > region.Extent()) {  // never more than the region holds
                v.size = region.Extent();
                v.complete = false;
            }
            FoundFile f;
            f.cluster = c;
            f.offset = layout.Offset(c);
            f.size = v.size;
            f.quality = QualityOf(v);
            f.complete = v.complete;
            f.ext = v.ext.empty() ? sig->format->ext : v.ext;
            f.title = std::move(v.title);
            f.time = v.time;
            if (!v.complete) {
                Log("carve: " + f.ext + " at cluster " + std::to_string(c) + " (byte " + std::to_string(f.offset) +
                    "): " + v.why + "; " + std::to_string(f.size) + " bytes, quality " + std::to_string(f.quality));
            }
            advance = static_cast<int64_t>((v.size + layout.cluster_bytes - 1) / layout.cluster_bytes);
            out.files.push_back(std::move(f));
            break;
        }
        c += std::max<int64_t>(advance, 1);
    }
    if (!out.stopped && progress) out.stopped = progress(total, total);
    out.read_failures = cache.failures();
    return out;
}

}  // namespace undelix::carve
