/*
 * Finds files in a volume's free clusters by their content, reading the source once through a
 * window of cached blocks. LayoutOf turns an NTFS, FAT or exFAT probe into a cluster layout with
 * an allocation bitmap. FreeSpacePass walks that layout cluster by cluster; for each free cluster,
 * Examine matches signatures and runs validators over a Region that grows through the same
 * PassBlocks. The pass releases blocks behind its position, or behind a position a caller holds
 * with HoldFrom, so memory stays near the cap. Finish then drops or shortens found files that
 * collide with first clusters listed by directory entries.
 */
#include "carve/free_space_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "boot_sector.h"
#include "carve/carve_formats.h"
#include "exfat/exfat_format.h"
#include "log.h"
#include "platform/source.h"

namespace undelix::carve {

// ---------------------------------------------------------------------------------------------
// Blocks

PassBlocks::PassBlocks(VolumeSource& source, uint64_t cap_bytes)
    : source_(source), size_(source.Size()), cap_blocks_(static_cast<size_t>(std::max<uint64_t>(2, cap_bytes / kBlock))) {}

// Returns the cached block with this index, reading it from the source when it is absent. Callers
// ask only for blocks that start inside the source; otherwise size_ - start below would wrap. A
// block that fails to read is still cached with ok false, so it is not read again on every access.
// The returned pointer stays valid until the block is released or evicted. For a block behind the
// floor, it stays valid only until the next such fetch.
const PassBlocks::Block* PassBlocks::Fetch(uint64_t index) {
    // The pass reads cluster after cluster of one block: no lookup for those.
    if (index == last_index_) return last_;
    // On a map hit, the tick stamps the block as just used, for the eviction choice below.
    if (auto it = blocks_.find(index); it != blocks_.end()) {
        last_index_ = index;
        it->second.used = ++tick_;
        return last_ = &it->second;
    }
    Block b;
    // A released buffer is reused before a new one is allocated.
    if (!spare_.empty()) {
        b.bytes = std::move(spare_.back());
        spare_.pop_back();
    } else {
        b.bytes.reset(new uint8_t[kBlock]);
    }
    const uint64_t start = index * kBlock;
    // The last block of the source may be short: with a 1,000,000-byte source, block 7 starts at
    // 917504 and holds 82496 bytes.
    b.size = static_cast<size_t>(std::min<uint64_t>(kBlock, size_ - start));
    b.ok = source_.ReadAt(start, b.bytes.get(), b.size);
    if (!b.ok) {
        ++failures_;
        Log("carve: cannot read " + std::to_string(b.size) + " bytes at byte " + std::to_string(start) + " of " +
            source_.Describe());
    }
    Block* kept;
    // Only one block behind the floor is kept, in behind_. Fetching another recycles its buffer,
    // so a pointer returned for the earlier one no longer holds its bytes.
    if (index < floor_index_) {
        // Behind every pass: read for this caller only.
        if (behind_.bytes) spare_.push_back(std::move(behind_.bytes));
        behind_ = std::move(b);
        kept = &behind_;
    } else {
        // With floor 100 and a cap of 64 blocks, blocks 100 to 131 are kept, and the least
        // recently used block from 132 on is evicted. If no block lies that far, the
        // highest-numbered block goes.
        if (blocks_.size() >= cap_blocks_) {
            // The near half (the passes come to it first) stays; beyond it the block used
            // longest ago goes, so that a validator reading far ahead keeps what it reads now.
            auto victim = blocks_.lower_bound(floor_index_ + cap_blocks_ / 2);
            if (victim == blocks_.end()) {
                victim = std::prev(blocks_.end());
            } else {
                for (auto it = victim; it != blocks_.end(); ++it)
                    if (it->second.used < victim->second.used) victim = it;
            }
            // The evicted buffer joins the spares; evicted_ counts blocks that may have to be read
            // again, and Finish reports it.
            spare_.push_back(std::move(victim->second.bytes));
            blocks_.erase(victim);
            ++evicted_;
        }
        b.used = ++tick_;
        kept = &(blocks_[index] = std::move(b));
    }
    last_index_ = index;
    return last_ = kept;
}

// Copies block by block and stops short at an unreadable block or at the end of the source. For
// example, offset 131000 and len 200 take 72 bytes from block 0 and 128 from block 1.
size_t PassBlocks::Read(uint64_t offset, void* buf, size_t len) {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buf);
    while (done < len && offset + done < size_) {
        const uint64_t at = offset + done;
        const Block* b = Fetch(at / kBlock);
        if (!b->ok) break;
        const uint64_t in = at % kBlock;
        // Only the last, short block can leave `in` past its bytes.
        if (in >= b->size) break;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, b->size - in));
        std::memcpy(out + done, b->bytes.get() + in, n);
        done += n;
    }
    return done;
}

// Unlike Read, this returns false rather than fewer bytes, and it never skips over a bad block.
bool PassBlocks::ReadExact(uint64_t offset, void* buf, size_t len) {
    // The range check is written so that offset + len cannot overflow.
    if (len > size_ || offset > size_ - len) return false;
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buf);
    while (done < len) {
        const uint64_t at = offset + done;
        const uint64_t in = at % kBlock;
        // The chunk is sized to the block boundary rather than b->size; the range check above
        // keeps the last chunk inside the short final block.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, kBlock - in));
        const Block* b = Fetch(at / kBlock);
        if (b->ok) std::memcpy(out + done, b->bytes.get() + in, n);
        else if (!source_.ReadAt(at, out + done, n)) return false;
        done += n;
    }
    return true;
}

// The floor only moves forward; an offset in or before the floor's block does nothing.
void PassBlocks::Release(uint64_t offset) {
    const uint64_t index = offset / kBlock;
    if (index <= floor_index_) return;
    floor_index_ = index;
    while (!blocks_.empty() && blocks_.begin()->first < index) {
        // Once cap_blocks_ spares are held, further buffers are freed with their blocks.
        if (spare_.size() < cap_blocks_) spare_.push_back(std::move(blocks_.begin()->second.bytes));
        blocks_.erase(blocks_.begin());
    }
    // The memo may point into an erased block, so it is dropped.
    last_index_ = UINT64_MAX;
    last_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The pass

namespace {

// A candidate's bytes: its first cluster and the free clusters after it, up to an allocated
// cluster, a cluster where another file starts, `limit` clusters, or the end of the volume.
// The region grows only as far as the validator reads.
class Region final : public ByteSource {
public:
    // The region starts with its first cluster already counted (clusters_ is 1). Examine matched a
    // signature there, so that cluster is never checked against StartsAnotherFile.
    Region(PassBlocks& blocks, const ClusterLayout& layout, int64_t first, int64_t limit)
        : blocks_(blocks), layout_(layout), first_(first), limit_(limit) {}

    size_t Read(uint64_t offset, void* buf, size_t len) override {
        // Clamped so that offset + len cannot wrap before Grow.
        if (len > UINT64_MAX - offset) len = static_cast<size_t>(UINT64_MAX - offset);
        Grow(offset + len);
        const uint64_t have = Extent();
        if (offset >= have) return 0;
        // The read may still come back short where a block failed.
        return blocks_.Read(layout_.Offset(first_) + offset, buf, static_cast<size_t>(std::min<uint64_t>(len, have - offset)));
    }
    // Grows up to `limit` and returns how far the bytes go, never beyond `limit`.
    uint64_t EndWithin(uint64_t limit) override {
        Grow(limit);
        return std::min(limit, Extent());
    }
    uint64_t Extent() const { return uint64_t(clusters_) * layout_.cluster_bytes; }

private:
    // Adds clusters until the extent covers `want`; with 4096-byte clusters, a want of 10000 needs
    // 3 clusters. Once any stop condition is met, closed_ keeps the region from growing later,
    // even for a larger want.
    void Grow(uint64_t want) {
        while (!closed_ && Extent() < want) {
            const int64_t next = first_ + clusters_;
            if (clusters_ >= limit_ || next >= layout_.End() || layout_.Allocated(next)) {
                closed_ = true;
                break;
            }
            uint8_t head[kSignatureSpan];
            // A short read of the next cluster's head also ends the region.
            if (blocks_.Read(layout_.Offset(next), head, sizeof head) != sizeof head || StartsAnotherFile(head, sizeof head)) {
                closed_ = true;
                break;
            }
            ++clusters_;
        }
    }

    PassBlocks& blocks_;
    const ClusterLayout& layout_;
    int64_t first_;
    int64_t limit_;
    int64_t clusters_ = 1;
    bool closed_ = false;
};

// The file that starts at cluster `c`, if a signature matches there and its validator takes
// the bytes (no more than `limit` clusters of them).
std::optional<FoundFile> Examine(PassBlocks& blocks, const ClusterLayout& layout, int64_t c, int64_t limit,
                                 std::vector<const Signature*>& matches) {
    // Each matching signature is tried in the order MatchSignatures gives, each with a fresh
    // Region that starts at one cluster. The first validator that returns a nonzero size wins.
    uint8_t head[kSignatureSpan];
    if (blocks.Read(layout.Offset(c), head, sizeof head) != sizeof head) return std::nullopt;
    // `matches` is reused across calls; MatchSignatures fills it for this head.
    MatchSignatures(head, sizeof head, matches);
    for (const Signature* sig : matches) {
        Region region(blocks, layout, c, limit);
        Verdict v = Validate(sig->format->format, region, sig->format->bound);
        // A zero size means the validator rejected the bytes, so the next signature is tried.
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
        // The verdict's extension wins over the format's default, e.g. docx over zip.
        f.ext = v.ext.empty() ? sig->format->ext : v.ext;
        f.title = std::move(v.title);
        f.time = v.time;
        if (!v.complete) {
            Log("carve: " + f.ext + " at cluster " + std::to_string(c) + " (byte " + std::to_string(f.offset) +
                "): " + v.why + "; " + std::to_string(f.size) + " bytes, quality " + std::to_string(f.quality));
        }
        return f;
    }
    return std::nullopt;
}

}  // namespace

// Tries NTFS, then FAT, then exFAT. The first probe that accepts the source decides the layout,
// and `reason` from the failed probes explains a total failure.
std::optional<ClusterLayout> LayoutOf(VolumeSource& source, std::string& why) {
    ClusterLayout l;
    std::string reason;
    if (auto n = ProbeNtfs(source, true, &reason)) {
        l.cluster_bytes = n->data.BytesPerCluster;
        l.first_cluster = 0;
        l.first_offset = 0;
        const uint64_t in_source = l.cluster_bytes ? source.Size() / l.cluster_bytes : 0;
        // The count is the smaller of what the file system declares (a negative value counts as 0)
        // and the whole clusters the source holds.
        l.cluster_count = static_cast<int64_t>(std::min<uint64_t>(uint64_t(std::max<int64_t>(n->data.TotalClusters, 0)), in_source));
        if (n->bitmap_ok) l.allocated = std::move(n->bitmap);
        else Log("carve: $Bitmap unreadable on " + source.Describe() + "; every cluster is searched");
    } else if (auto f = ProbeFat(source, true, &reason)) {
        // FAT clusters are numbered from 2, with cluster 2 at the first data sector.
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
            // Clusters 0 and 1 hold no data, so they are marked allocated.
            l.allocated[0] |= 0x03;
        } else {
            Log("carve: exFAT allocation bitmap unreadable on " + source.Describe() + "; every cluster is searched");
        }
    } else {
        why = "no FAT, exFAT or NTFS file system" + (reason.empty() ? std::string() : " (" + reason + ")");
        return std::nullopt;
    }
    // An unusable layout is rejected here for every file system, so callers never divide by a zero
    // cluster size.
    if (l.cluster_bytes == 0 || l.cluster_count <= 0) {
        why = "no data clusters";
        return std::nullopt;
    }
    return l;
}

// layout_ is declared before next_ and next_report_, so those read the moved-in layout and not the
// moved-from argument.
FreeSpacePass::FreeSpacePass(VolumeSource& source, ClusterLayout layout, uint64_t cap_bytes)
    : layout_(std::move(layout)), blocks_(source, cap_bytes), next_(layout_.first_cluster),
      next_report_(layout_.first_cluster) {}

int64_t FreeSpacePass::ClusterFrom(uint64_t offset) const {
    if (offset <= layout_.first_offset) return layout_.first_cluster;
    // Rounds up. With the first cluster at byte 1024 and 4096-byte clusters, bytes 1025 and 5120
    // both give cluster first+1, which starts at 5120.
    const uint64_t k = (offset - layout_.first_offset - 1) / layout_.cluster_bytes + 1;
    return k >= uint64_t(layout_.cluster_count) ? layout_.End() : layout_.first_cluster + int64_t(k);
}

// Resumable: it starts at next_ and stores where it stopped. Once stopped, it does nothing more
// and returns false.
bool FreeSpacePass::RunTo(int64_t end, const ScanProgress& progress) {
    if (outcome_.stopped) return false;
    const int64_t last = layout_.End();
    end = std::min(end, last);
    // Progress counts every data cluster, allocated or free, so done reaches total at the end.
    const uint64_t total = uint64_t(layout_.cluster_count) * layout_.cluster_bytes;
    // About 200 reports per whole pass.
    const int64_t report_every = std::max<int64_t>(1, layout_.cluster_count / 200);
    // Local sentinel, so Release is called only when the pass enters a new block.
    uint64_t released = UINT64_MAX;
    int64_t c = next_;
    while (c < end) {
        if (progress && c >= next_report_) {
            next_report_ = c + report_every;
            if (progress(uint64_t(c - layout_.first_cluster) * layout_.cluster_bytes, total)) {
                outcome_.stopped = true;
                break;
            }
        }
        if (layout_.Allocated(c)) {
            // Whole bytes of the bitmap at a time over allocated stretches.
            ++c;
            // Skips only from byte-aligned clusters whose bitmap byte is all ones. The skip may
            // run past `end`, and next_ then starts beyond it.
            while (c < last && c % 8 == 0 && size_t(c / 8) < layout_.allocated.size() && layout_.allocated[size_t(c / 8)] == 0xFF)
                c += 8;
            continue;
        }
        // Blocks behind the pass (and behind whoever drives it) are done with.
        const uint64_t here = std::min(layout_.Offset(c), hold_from_) / PassBlocks::kBlock;
        if (here != released) {
            blocks_.Release(here * PassBlocks::kBlock);
            released = here;
        }
        ++outcome_.clusters_read;
        int64_t advance = 1;
        // With a limit of INT64_MAX, only the region's own stops bound a file during the pass.
        if (auto f = Examine(blocks_, layout_, c, INT64_MAX, matches_)) {
            // A found file's clusters are skipped, so clusters inside it are not examined as new
            // starts. For example, 10000 bytes in 4096-byte clusters advance 3 clusters.
            advance = static_cast<int64_t>((f->size + layout_.cluster_bytes - 1) / layout_.cluster_bytes);
            outcome_.files.push_back(std::move(*f));
        }
        c += std::max<int64_t>(advance, 1);
    }
    next_ = c;
    // The final progress(total, total) is sent once, and its answer can still stop the pass.
    if (!outcome_.stopped && c >= last && progress && !reported_end_) {
        reported_end_ = true;
        outcome_.stopped = progress(total, total);
    }
    return !outcome_.stopped;
}

// Releases blocks before both the pass's next cluster and `offset`. Release never moves the floor
// back, so a lower offset than before keeps only what is still cached.
void FreeSpacePass::HoldFrom(uint64_t offset) {
    hold_from_ = offset;
    blocks_.Release(std::min(layout_.Offset(std::min(next_, layout_.End())), offset));
}

ScanOutcome FreeSpacePass::Finish(const std::unordered_set<int64_t>& listed_first_clusters) {
    // The results are moved out and outcome_ is left empty.
    ScanOutcome out = std::move(outcome_);
    outcome_ = {};
    // Decided here rather than during the pass, so that what the pass finds does not depend on
    // how far a deep scan running beside it has come.
    if (!listed_first_clusters.empty()) {
        std::vector<FoundFile> kept;
        for (FoundFile& f : out.files) {
            if (listed_first_clusters.count(f.cluster)) continue;  // the entry wins
            // A file at cluster 100 spanning 5 clusters, with 103 listed, gives cut 3. The file is
            // then examined again with at most clusters 100 to 102.
            const int64_t span = static_cast<int64_t>((f.size + layout_.cluster_bytes - 1) / layout_.cluster_bytes);
            int64_t cut = 0;
            for (int64_t k = 1; k < span && !cut; ++k)
                if (listed_first_clusters.count(f.cluster + k)) cut = k;
            if (cut) {
                // Another file's first cluster: what remains before it is examined again.
                auto shorter = Examine(blocks_, layout_, f.cluster, cut, matches_);
                // If no validator accepts the shorter bytes, the file is dropped.
                if (!shorter) continue;
                f = std::move(*shorter);
            }
            kept.push_back(std::move(f));
        }
        out.files = std::move(kept);
    }
    // Counts failed block reads, including repeated failures for blocks read again.
    out.read_failures = blocks_.failures();
    if (blocks_.evicted())
        Log("carve: " + std::to_string(blocks_.evicted()) + " blocks let go before the passes were done with them (read again)");
    return out;
}

ScanOutcome ScanFreeSpace(VolumeSource& source, const ClusterLayout& layout,
                          const std::unordered_set<int64_t>& listed_first_clusters, const ScanProgress& progress) {
    // The result of RunTo is not needed: a stop is recorded in the outcome that Finish returns.
    FreeSpacePass pass(source, layout, FreeSpacePass::kCacheAlone);
    pass.RunTo(layout.End(), progress);
    return pass.Finish(listed_first_clusters);
}

}  // namespace undelix::carve
