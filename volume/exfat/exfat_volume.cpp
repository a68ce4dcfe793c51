// The exFAT reader: opening, the active FAT and bitmap, the up-case table, the directory walk
// over live and deleted entry sets, where a deleted file's clusters are, and the deep scan.
#include "exfat/exfat_volume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "fat/fat_format.h"
#include "log.h"
#include "text.h"

namespace undelix {

using namespace exfat;

namespace {

// Indexes past the end of the vector read as clear, so any cluster number can be tested without a
// bounds check at the call site.
bool TestBit(const std::vector<uint64_t>& bits, uint64_t i) { return i / 64 < bits.size() && (bits[i / 64] >> (i % 64)) & 1; }
// Bits past the end of the vector are ignored, so callers may pass any cluster number.
void SetBit(std::vector<uint64_t>& bits, uint64_t i) {
    if (i / 64 < bits.size()) bits[i / 64] |= uint64_t{1} << (i % 64);
}

std::string Where(uint64_t offset) { return "entry set at byte " + std::to_string(offset); }

// A name from the volume shown in a path: no separator, no control character.
std::u16string DisplayName(std::u16string name) {
    // Each character below 0x20 and each slash or backslash becomes an underscore, and an empty
    // name becomes "_", so a path component is never empty and never splits in two.
    for (char16_t& c : name)
        if (c < 0x20 || c == u'\\' || c == u'/') c = u'_';
    if (name.empty()) name.push_back(u'_');
    return name;
}

void AppendRun(std::vector<std::pair<uint32_t, uint32_t>>& runs, uint32_t c) {
    // Extends the last run when c follows it directly, else opens a new run: with runs {(10,3)}, c
    // = 13 gives (10,4) and c = 20 adds (20,1). A run that has reached UINT32_MAX clusters is not
    // grown.
    if (!runs.empty() && runs.back().first + runs.back().second == c && runs.back().second < UINT32_MAX)
        ++runs.back().second;
    else
        runs.push_back({c, 1});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

_ItemData* ExfatEntry::Data() {
    // The item record is created on first request and kept for the entry's lifetime.
    if (!data_) data_ = std::make_unique<_ItemData>();
    return data_.get();
}

const std::u16string& ExfatEntry::Folder() {
    static const std::u16string kNone;
    // An entry without a parent has no folder and gets a shared empty string, so the returned
    // reference stays valid.
    return parent_ ? parent_->FullPath() : kNone;
}

const std::u16string& ExfatEntry::FullPath() {
    // Cached: once built, or for an entry without a parent (the root, whose path OpenVolume sets),
    // the stored path is returned as is.
    if (!fullPath_.empty() || !parent_) return fullPath_;
    // Without recursion: the ancestors still without a path, then each from its parent's.
    std::vector<ExfatEntry*> chain;
    // Collects this entry and its ancestors up to the first one that already has a path, then
    // builds paths top-down, so deep trees never recurse.
    for (ExfatEntry* n = this; n->parent_ && n->fullPath_.empty(); n = n->parent_) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        ExfatEntry* n = *it;
        const std::u16string& up = n->parent_->fullPath_;
        n->fullPath_.reserve(up.size() + 1 + n->name_.size());
        n->fullPath_ = up;
        // A separator is added only when the parent path does not already end in a backslash, so a
        // parent path ending in "\" is not doubled.
        if (n->fullPath_.empty() || n->fullPath_.back() != u'\\') n->fullPath_ += u'\\';
        n->fullPath_ += n->name_;
    }
    return fullPath_;
}

ByteStream* ExfatEntry::DataStream() {
    // Folders have no data stream; callers get nullptr.
    if (isDirectory_) return nullptr;
    if (!stream_) stream_ = std::make_unique<ExfatDataStream>(this);
    return stream_.get();
}

const std::vector<std::pair<uint32_t, uint32_t>>& ExfatEntry::Runs() {
    if (!runsBuilt_) {
        // Set before the call so the runs are built once. PlaceDeleted and OpenVolume also set it,
        // so their prebuilt runs are never replaced here.
        runsBuilt_ = true;
        const uint64_t bpc = volume_->BytesPerCluster();
        // The cluster count is the data length rounded up: 5000 bytes with 4096-byte clusters
        // gives 2 clusters. No completeness flag is asked for, so a short chain just yields fewer
        // runs.
        runs_ = volume_->LiveRuns(firstCluster_, (static_cast<uint64_t>(dataLength_) + bpc - 1) / bpc, noFatChain_, nullptr);
    }
    return runs_;
}

// ---------------------------------------------------------------------------------------------
// Low-level services

ExfatVolume::~ExfatVolume() {
    // index_ holds pointers into the node blocks, so it is emptied before them.
    index_.clear();
    nodeBlocks_.clear();
}

ExfatEntry* ExfatVolume::NewNode() {
    // Nodes come from fixed blocks of kNodeBlock entries. Only the vector of block pointers grows,
    // so a node's address stays stable for as long as its block lives.
    if (nodeBlocks_.empty() || nodesUsed_ == kNodeBlock) {
        nodeBlocks_.push_back(std::make_unique<ExfatEntry[]>(kNodeBlock));
        nodesUsed_ = 0;
    }
    ExfatEntry* n = &nodeBlocks_.back()[nodesUsed_++];
    n->volume_ = this;
    return n;
}

std::u16string_view ExfatVolume::KeepName(std::u16string_view name) {
    // A new block opens when the current one cannot hold the name plus its terminator. The
    // returned view points into the block and stays valid while nameBlocks_ holds it.
    if (nameBlocks_.empty() || kNameBlock - nameUsed_ < name.size() + 1) {
        nameBlocks_.push_back(std::make_unique<char16_t[]>(kNameBlock));
        nameUsed_ = 0;
    }
    char16_t* at = nameBlocks_.back().get() + nameUsed_;
    std::copy(name.begin(), name.end(), at);
    at[name.size()] = u'\0';
    nameUsed_ += name.size() + 1;
    return {at, name.size()};
}

uint32_t ExfatVolume::FatValue(uint32_t cluster) const {
    // Clusters beyond the loaded FAT read as 0xFFFFFFFF, an end-of-chain mark, so a short or
    // missing FAT ends chains instead of reading out of range.
    return cluster < fat_.size() ? fat_[cluster] : 0xFFFFFFFFu;
}

bool ExfatVolume::IsClusterInUse(uint32_t cluster) const {
    // Without a usable bitmap, or outside the heap, a cluster counts as in use, so deleted files
    // are never placed on clusters that cannot be shown to be free. Bit i stands for cluster i +
    // 2, and bits past the loaded bitmap also count as in use.
    if (!bitmapOk_ || !IsHeapCluster(cluster)) return true;
    const uint64_t i = uint64_t{cluster} - 2;
    return i / 8 >= bitmap_.size() || (bitmap_[i / 8] >> (i % 8)) & 1;
}

uint64_t ExfatVolume::ClusterOffset(uint32_t cluster) const {
    // The heap starts with cluster 2. With the heap at sector 2048, 512-byte sectors and 4096-byte
    // clusters, cluster 5 is at 2048*512 + 3*4096 = 1060864.
    return uint64_t{boot_.cluster_heap_offset} * boot_.BytesPerSector() + (uint64_t{cluster} - 2) * BytesPerCluster();
}

char16_t ExfatVolume::Upcase(char16_t c) const {
    // The volume's own table is used only when it loaded and its checksum matched; otherwise
    // FoldUpper decides.
    if (upcaseOk_ && c < upcase_.size()) return upcase_[c];
    return FoldUpper(c);
}

bool ExfatVolume::ReadVolume(uint64_t offset, void* dst, size_t len) { return ReadBytes(offset, dst, len); }

std::vector<std::pair<uint32_t, uint32_t>> ExfatVolume::LiveRuns(uint32_t first, uint64_t clusters, bool noFatChain,
                                                                  bool* complete) const {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    // complete is reported false unless every requested cluster is found. Asking for zero clusters
    // gives an empty, complete result.
    if (complete) *complete = false;
    if (clusters == 0) {
        if (complete) *complete = true;
        return runs;
    }
    if (!IsHeapCluster(first)) return runs;
    if (noFatChain) {
        // A NoFatChain file is one contiguous run from first, cut to the heap clusters the source
        // holds and to UINT32_MAX. First cluster 10 with 100 heap clusters gives at most 92.
        const uint64_t avail = heapClusters_ - (uint64_t{first} - 2);
        runs.push_back({first, static_cast<uint32_t>(std::min<uint64_t>({clusters, avail, UINT32_MAX}))});
        if (complete) *complete = clusters <= avail;
        return runs;
    }
    // A chain ends at its first repeated cluster: a loop never runs on.
    uint64_t n = 0;
    uint32_t c = first;
    std::vector<uint32_t> taken;
    // chainSeen_ marks the clusters of this walk only. A cluster met twice stops it, and the marks
    // are cleared after the loop so the next call starts with an empty set.
    while (n < clusters && IsHeapCluster(c) && !TestBit(chainSeen_, c)) {
        SetBit(chainSeen_, c);
        taken.push_back(c);
        AppendRun(runs, c);
        ++n;
        // The next FAT value is fetched only while more clusters are needed, so the last cluster's
        // FAT entry is never consulted.
        if (n < clusters) c = FatValue(c);
    }
    for (const uint32_t k : taken) chainSeen_[k / 64] &= ~(uint64_t{1} << (k % 64));
    // Logged only when the walk stopped at a heap cluster it had already taken; ending at a chain
    // mark or outside the heap is not reported.
    if (n < clusters && IsHeapCluster(c) && n > 0)
        Log("exFAT: the chain from cluster " + std::to_string(first) + " comes back to cluster " + std::to_string(c));
    if (complete) *complete = n == clusters;
    return runs;
}

bool ExfatVolume::ReadRuns(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint64_t bytes,
                            std::vector<uint8_t>& out) {
    // Runs are read in order until `bytes` are collected, and the last one may be read only in
    // part. On a read failure, out keeps the bytes read before it and false is returned.
    out.clear();
    const uint64_t bpc = BytesPerCluster();
    for (const auto& [first, count] : runs) {
        if (out.size() >= bytes) break;
        // With bytes = 10000 and 4096-byte clusters, a first run of 3 clusters (12288 bytes) is
        // read for only 10000 bytes.
        const uint64_t n = std::min<uint64_t>(uint64_t{count} * bpc, bytes - out.size());
        const size_t at = out.size();
        out.resize(at + n);
        if (!ReadVolume(ClusterOffset(first), out.data() + at, n)) {
            out.resize(at);
            Log("exFAT: cannot read clusters " + std::to_string(first) + ".." + std::to_string(first + count - 1));
            return false;
        }
    }
    return true;
}

bool ExfatVolume::LoadFat() {
    const uint64_t bps = boot_.BytesPerSector();
    const uint64_t entries = uint64_t{boot_.cluster_count} + 2;
    // When the second FAT is the active one, its position is fat_length sectors past the first.
    const uint64_t pos = (uint64_t{boot_.fat_offset} + (boot_.SecondFatActive() ? boot_.fat_length : 0)) * bps;
    const uint64_t size = SourceSize();
    // Only whole 4-byte entries are read, cut at the source's end: a source ending 10 bytes past
    // pos gives 8 bytes, which is 2 entries.
    const uint64_t readable = pos < size ? std::min(entries * 4, (size - pos) / 4 * 4) : 0;
    fat_.assign(static_cast<size_t>(readable / 4), 0);
    if (readable == 0 || !ReadVolume(pos, fat_.data(), readable)) {
        Log("exFAT: the active FAT cannot be read");
        fat_.clear();
        return false;
    }
    // FAT entries are little-endian on disk, so they are swapped on big-endian hosts.
    if constexpr (std::endian::native == std::endian::big)
        for (uint32_t& v : fat_) v = __builtin_bswap32(v);
    if (readable < entries * 4) Log("exFAT: the source ends inside the FAT; later clusters read as chain ends");
    return true;
}

bool ExfatVolume::LoadBitmap(uint32_t first, uint64_t length) {
    // The bitmap needs one bit per cluster, rounded up to whole bytes: 1000 clusters need 125
    // bytes.
    if (length < (uint64_t{boot_.cluster_count} + 7) / 8) {
        Log("exFAT: the allocation bitmap holds " + std::to_string(length) + " bytes for " +
            std::to_string(boot_.cluster_count) + " clusters; every cluster counts as in use");
        return false;
    }
    // The clusters past the source's end are never read: their bits are not needed.
    const uint64_t need = (heapClusters_ + 7) / 8;
    if (need == 0) return false;
    bool complete = false;
    // The bitmap's own chain must be whole, and exactly `need` bytes must come back, before it
    // replaces the current one.
    const auto runs = LiveRuns(first, (need + BytesPerCluster() - 1) / BytesPerCluster(), false, &complete);
    std::vector<uint8_t> bits;
    if (!complete || !ReadRuns(runs, need, bits) || bits.size() != need) {
        Log("exFAT: the allocation bitmap cannot be read; every cluster counts as in use");
        return false;
    }
    bitmap_ = std::move(bits);
    return true;
}

void ExfatVolume::LoadUpcase(uint32_t first, uint64_t length, uint32_t checksum) {
    // At most 65536 mappings, each two bytes, compressed or not: anything larger is not a table.
    if (length == 0 || length > 2 * 65536 + 2 * 65536) {
        Log("exFAT: up-case table of " + std::to_string(length) + " bytes ignored");
        return;
    }
    bool complete = false;
    const auto runs = LiveRuns(first, (length + BytesPerCluster() - 1) / BytesPerCluster(), false, &complete);
    std::vector<uint8_t> raw;
    if (!complete || !ReadRuns(runs, length, raw) || raw.size() != length) {
        Log("exFAT: up-case table unreadable; names are compared by the built-in rules");
        return;
    }
    uint32_t sum = 0;
    // A rotate-right-by-one, then add the byte, over every byte of the table; it must equal the
    // checksum stored in the root entry.
    for (const uint8_t b : raw) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    if (sum != checksum) {
        Log("exFAT: up-case table checksum mismatch; names are compared by the built-in rules");
        return;
    }
    // 0xFFFF n: the next n characters map to themselves.
    std::vector<char16_t> table;
    table.reserve(65536);
    for (size_t i = 0; i + 1 < raw.size() && table.size() < 65536; i += 2) {
        const uint16_t v = static_cast<uint16_t>(raw[i] | (raw[i + 1] << 8));
        // Decompression: 0xFFFF followed by a count n adds n identity mappings from the current
        // index. With 10 entries so far, 0xFFFF 3 maps characters 10, 11 and 12 to themselves. A
        // 0xFFFF with no count after it is stored as a plain mapping.
        if (v == 0xFFFF && i + 3 < raw.size()) {
            const uint16_t n = static_cast<uint16_t>(raw[i + 2] | (raw[i + 3] << 8));
            for (uint32_t k = 0; k < n && table.size() < 65536; ++k) table.push_back(static_cast<char16_t>(table.size()));
            i += 2;
        } else {
            table.push_back(static_cast<char16_t>(v));
        }
    }
    while (table.size() < 65536) table.push_back(static_cast<char16_t>(table.size()));
    upcase_ = std::move(table);
    upcaseOk_ = true;
}

void ExfatVolume::LoadRootSpecials(const std::vector<uint8_t>& root) {
    // The bitmap entry whose flag bit 0 matches the active FAT (0 or 1) is the one loaded.
    const unsigned active = boot_.SecondFatActive() ? 1 : 0;
    bool bitmapSeen = false, upcaseSeen = false;
    for (size_t off = 0; off + kEntrySize <= root.size(); off += kEntrySize) {
        const uint8_t* e = root.data() + off;
        const Bytes b = AsBytes(e, kEntrySize);
        // Nothing after an end-of-directory entry is looked at.
        if (e[0] == kEndOfDirectory) break;
        // Only the first matching bitmap entry and the first up-case entry are used; a later label
        // entry replaces an earlier one.
        if (e[0] == kAllocationBitmap && (e[1] & 1) == active && !bitmapSeen) {
            bitmapSeen = true;
            bitmapOk_ = LoadBitmap(LE<uint32_t>(b, 20), LE<uint64_t>(b, 24));
        } else if (e[0] == kUpcaseTable && !upcaseSeen) {
            upcaseSeen = true;
            LoadUpcase(LE<uint32_t>(b, 20), LE<uint64_t>(b, 24), LE<uint32_t>(b, 4));
        } else if (e[0] == kVolumeLabel) {
            // Byte 1 holds the label's character count, capped at 11; the UTF-16 characters start
            // at byte 2.
            const unsigned n = std::min<unsigned>(e[1], 11);
            label_.clear();
            for (unsigned i = 0; i < n; ++i) label_ += static_cast<char16_t>(LE<uint16_t>(b, 2 + 2 * i));
            label_ = DisplayName(label_);
        }
    }
    if (!bitmapSeen) Log("exFAT: no allocation bitmap in the root folder; every cluster counts as in use");
}

ExfatEntry* ExfatVolume::EntryAt(int64_t sector, int32_t offset) const {
    // The root is addressed by its own sector with offset -1. Every other entry is addressed by
    // its sector and its byte offset within it.
    if (offset == -1) return root_ && sector == root_->entrySector_ ? root_ : nullptr;
    if (offset < 0 || sector < 0 || static_cast<uint64_t>(offset) >= boot_.BytesPerSector()) return nullptr;
    // The key is the set's byte offset on the volume, as stored by TakeSet. The binary search
    // relies on index_ having been sorted at the end of OpenVolume.
    const uint64_t key = static_cast<uint64_t>(sector) * boot_.BytesPerSector() + static_cast<uint64_t>(offset);
    const auto it = std::lower_bound(index_.begin(), index_.end(), std::pair<uint64_t, ExfatEntry*>{key, nullptr});
    return it != index_.end() && it->first == key ? it->second : nullptr;
}

ExfatEntry* ExfatVolume::Locate(PItemData entry) const {
    if (!entry || !root_) return nullptr;
    // lEntryID carries the sector and lEntryIDEx the offset in it, matching what TakeSet stored.
    return EntryAt(entry->lEntryID, static_cast<int32_t>(entry->lEntryIDEx));
}

bool ExfatVolume::ScanProgress(int64_t done, int64_t total) {
    // Progress is reported at most once per 4 MiB, plus once at the end. A cancel from
    // ReportProgress sticks in scanCancelled_ and is returned on every later call.
    if (done - lastReport_ < (int64_t{4} << 20) && done != total) return scanCancelled_;
    lastReport_ = done;
    if (ReportProgress(0, done, total)) scanCancelled_ = true;
    return scanCancelled_;
}

// ---------------------------------------------------------------------------------------------
// Open

int32_t ExfatVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    // All state from an earlier open is dropped, so reopening starts empty. Setting nameUsed_ to
    // kNameBlock marks no room left, so the next name opens a new block.
    stats_ = {};
    index_.clear();
    nodeBlocks_.clear();
    nameBlocks_.clear();
    nameUsed_ = kNameBlock;
    fat_.clear();
    bitmap_.clear();
    bitmapOk_ = upcaseOk_ = false;
    upcase_.clear();
    label_.clear();
    scanCancelled_ = false;
    lastReport_ = 0;
    root_ = nullptr;
    if (CommonVolume::OpenVolume(drive, extendedscan, undeletesupport) != 0 || volume_ == kInvalidHandle) return 1;
    auto src = SourceForDrive(drive);
    std::string why;
    const auto region = src ? ReadBootRegion(*src, &why) : std::nullopt;
    if (!region) {
        Log("exFAT: no usable boot region: " + why);
        return 1;
    }
    // A checksum mismatch only warns; the boot facts are still used.
    if (!region->checksum_ok) Log("exFAT: boot region checksum mismatch; opened anyway");
    boot_ = region->boot;
    const uint64_t heapPos = uint64_t{boot_.cluster_heap_offset} * boot_.BytesPerSector();
    const uint64_t size = SourceSize();
    // heapClusters_ counts the clusters that the boot region names and the source holds whole. A
    // source ending 10 clusters into the heap gives 10, and every later read and scan is clamped
    // to it.
    heapClusters_ = std::min<uint64_t>(boot_.cluster_count, size > heapPos ? (size - heapPos) / BytesPerCluster() : 0);
    if (heapClusters_ < boot_.cluster_count)
        Log("exFAT: the source holds " + std::to_string(heapClusters_) + " of " + std::to_string(boot_.cluster_count) +
            " clusters; data past its end cannot be read");
    // A FAT that cannot be read leaves fat_ empty, so every chain ends after its first cluster.
    LoadFat();
    // Sized to cover cluster numbers up to heapClusters_ + 1, which is every heap cluster the
    // source holds.
    chainSeen_.assign(static_cast<size_t>((heapClusters_ + 2) / 64 + 1), 0);

    root_ = NewNode();
    root_->isDirectory_ = true;
    root_->firstCluster_ = boot_.root_cluster;
    // The root's sector is that of its first cluster; EntryAt matches it with offset -1.
    root_->entrySector_ = static_cast<int64_t>(ClusterOffset(boot_.root_cluster) / boot_.BytesPerSector());
    root_->entryOffset_ = -1;
    root_->fullPath_ = rootString_;
    root_->pathLength_ = rootString_.size();
    // Marked as built so Runs() never rebuilds the root from a length it does not store.
    root_->runsBuilt_ = true;
    // The root has no length of its own: its chain to its end mark (or first repeat), up to the
    // largest folder there can be.
    {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        uint64_t steps = 0;
        const uint64_t limit = static_cast<uint64_t>(kMaxDirectoryBytes) / BytesPerCluster();
        // A separate seen set is used here: chainSeen_ is left to LiveRuns.
        std::vector<uint64_t> seen((heapClusters_ + 2) / 64 + 1, 0);
        for (uint32_t c = boot_.root_cluster; IsHeapCluster(c) && steps < limit && !TestBit(seen, c); c = FatValue(c)) {
            SetBit(seen, c);
            AppendRun(runs, c);
            ++steps;
        }
        root_->runs_ = std::move(runs);
        // The root's length is the number of clusters walked times the cluster size.
        root_->dataLength_ = static_cast<int64_t>(steps * BytesPerCluster());
    }
    std::vector<uint8_t> rootBytes;
    // If the read fails, the bytes read before the failure are still searched for the bitmap,
    // up-case and label entries.
    ReadRuns(root_->runs_, static_cast<uint64_t>(root_->dataLength_), rootBytes);
    LoadRootSpecials(rootBytes);

    rootEntry_->bisDeleted = 0;
    rootEntry_->bisDirectory = 1;
    rootEntry_->lEntryID = root_->entrySector_;
    rootEntry_->lEntryIDEx = -1;
    rootEntry_->strFullPath = rootString_.c_str();

    // dirClusters_ marks clusters already read as folder data; claimed_ marks clusters given to
    // deleted files as intact chains. Both are freed once scanning ends.
    dirClusters_.assign(static_cast<size_t>((heapClusters_ + 2) / 64 + 1), 0);
    claimed_.assign(dirClusters_.size(), 0);
    try {
        // An exception ends the scan early, but everything found before it is kept and sorted
        // below.
        WalkTree();
        if (extendedscan && !scanCancelled_) DeepScan();
    } catch (const std::exception& e) {
        Log(std::string("exFAT: scan ended early: ") + e.what());
    }
    std::vector<uint64_t>().swap(dirClusters_);
    std::vector<uint64_t>().swap(claimed_);
    deepKeys_.clear();
    // Sets are appended in walk order; sorting by byte offset is what allows EntryAt's binary
    // search.
    std::sort(index_.begin(), index_.end());
    // Runs only after every entry, deep-scanned ones included, is in the tree.
    ComputeFolderFacts();
    rootEntry_->lFolderBaseSize = root_->baseSize_;
    rootEntry_->lFolderTotalSize = root_->totalSize_;
    return scanCancelled_ ? UNDELFS_CANCELLED : UNDELFS_OK;
}

// ---------------------------------------------------------------------------------------------
// Directory walk

std::vector<bool> ExfatVolume::MarkDirectoryClusters(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    // Returns each cluster's earlier folder mark in run order. The result lines up with buffer
    // offset / cluster size, which lets TakeEntries skip clusters already read through another
    // folder.
    std::vector<bool> before;
    for (const auto& [first, count] : runs)
        for (uint64_t c = first; c < uint64_t{first} + count; ++c) {
            before.push_back(TestBit(dirClusters_, c));
            SetBit(dirClusters_, c);
        }
    return before;
}

void ExfatVolume::WalkTree() {
    // An explicit stack keeps recursion off deep trees; each folder carries its depth so kMaxDepth
    // can be enforced.
    std::vector<std::pair<ExfatEntry*, int>> stack{{root_, 0}};
    std::vector<uint8_t> bytes;
    const int64_t total = static_cast<int64_t>(heapClusters_ * BytesPerCluster());
    while (!stack.empty() && !scanCancelled_) {
        auto [D, depth] = stack.back();
        stack.pop_back();
        DoSlowDown();
        // The root and deleted entries have prebuilt runs; live folders follow their FAT chain on
        // demand.
        const auto& runs = D == root_ || D->isDeleted_ ? D->runs_ : D->Runs();
        if (runs.empty()) continue;
        // A folder whose first cluster was already read as a folder is a loop or a stale copy.
        if (TestBit(dirClusters_, runs.front().first)) {
            Log("exFAT: folder " + ToUtf8(D->FullPath()) + " starts in cluster " + std::to_string(runs.front().first) +
                ", already read as a folder; not entered again");
            continue;
        }
        const std::vector<bool> alreadyRead = MarkDirectoryClusters(runs);
        // Progress is taken from where the folder's first cluster lies in the heap, not from bytes
        // read so far.
        if (ScanProgress(static_cast<int64_t>((uint64_t{runs.front().first} - 2) * BytesPerCluster()), total)) break;
        // A folder's read is capped at kMaxDirectoryBytes, whatever its stored length.
        const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(D->dataLength_), kMaxDirectoryBytes);
        ReadRuns(runs, len, bytes);
        TakeEntries(D, bytes, runs, false, &stack, depth, &alreadyRead);
    }
}

void ExfatVolume::TakeEntries(ExfatEntry* D, const std::vector<uint8_t>& bytes,
                               const std::vector<std::pair<uint32_t, uint32_t>>& runs, bool deep,
                               std::vector<std::pair<ExfatEntry*, int>>* folders, int depth,
                               const std::vector<bool>* alreadyRead) {
    const uint64_t bpc = BytesPerCluster();
    size_t run = 0;
    uint64_t runStart = 0;  // buffer offset where run `run` begins
    // Maps a buffer offset to a volume byte offset. Offsets only grow, so the run cursor only
    // moves forward. With runs (10,2) and (50,1) and 4096-byte clusters, offset 9000 falls past
    // the first run's 8192 bytes, giving ClusterOffset(50) + 808.
    auto volumeOffset = [&](size_t pos) -> uint64_t {
        while (run < runs.size() && runStart + uint64_t{runs[run].second} * bpc <= pos) {
            runStart += uint64_t{runs[run].second} * bpc;
            ++run;
        }
        // An offset beyond all runs yields UINT64_MAX, and the caller stops.
        if (run == runs.size()) return UINT64_MAX;
        return ClusterOffset(runs[run].first) + (pos - runStart);
    };
    for (size_t pos = 0; pos + kEntrySize <= bytes.size();) {
        const uint8_t type = bytes[pos];
        // A deep scan reads free clusters, where a zero byte says nothing about where a folder
        // ends, so it keeps going.
        if (type == kEndOfDirectory && !deep) break;
        // Live (0x85) and deleted (0x05) file primaries are both taken. Anything else, or an entry
        // in a cluster already read via another folder, is passed over 32 bytes at a time.
        if ((type & 0x7F) != (kFile & 0x7F) || (alreadyRead && pos / bpc < alreadyRead->size() && (*alreadyRead)[pos / bpc])) {
            pos += kEntrySize;
            continue;
        }
        const uint64_t at = volumeOffset(pos);
        if (at == UINT64_MAX) break;
        size_t used = kEntrySize;
        // used is one entry when the set is rejected, so the search picks up again at the next 32
        // bytes, and the whole set when it is taken.
        ExfatEntry* N = TakeSet(D, bytes.data() + pos, bytes.size() - pos, at, deep, &used);
        pos += used;
        if (!N || !N->isDirectory_ || !folders) continue;
        // Folders past kMaxDepth or kMaxPath are listed but not entered.
        if (depth + 1 >= kMaxDepth || N->pathLength_ > kMaxPath) {
            Log("exFAT: folder " + ToUtf8(N->Name()) + " nested too deep; not entered");
            continue;
        }
        folders->push_back({N, depth + 1});
    }
}

ExfatEntry* ExfatVolume::TakeSet(ExfatEntry* D, const uint8_t* set, size_t avail, uint64_t at, bool deep,
                                   size_t* consumed) {
    *consumed = kEntrySize;
    const bool deleted = !(set[0] & kInUse);
    const unsigned secondaries = set[1];
    // A file set needs a stream extension plus at least one name entry, so 2 to 18 secondaries.
    if (secondaries < 2 || secondaries > kMaxSecondaries) {
        // Deleted or stray primaries with odd counts are common leftovers; only live ones are news.
        if (!deleted) Log("exFAT: " + Where(at) + " claims " + std::to_string(secondaries) + " secondary entries; skipped");
        return nullptr;
    }
    // Three secondaries make a 128-byte set.
    const size_t size = (secondaries + 1) * kEntrySize;
    if (size > avail) {
        Log("exFAT: " + Where(at) + " runs past the end of its folder; skipped");
        return nullptr;
    }
    const Bytes b = AsBytes(set, size);
    // Every secondary of the set carries the same in-use state as its primary; a deleted set
    // with a live entry inside has been partly overwritten.
    for (unsigned i = 1; i <= secondaries; ++i) {
        const uint8_t t = set[i * kEntrySize];
        // Each secondary must have the primary's in-use state and bit 0x40 set. Only a live set
        // logs this in a normal walk; a deleted set gets the overwritten message, and a deep scan
        // stays silent.
        if (((t & kInUse) != 0) == deleted || (t & 0x40) == 0) {
            if (!deleted || deep) {
                if (!deep) Log("exFAT: " + Where(at) + " has entry " + std::to_string(i) + " of type " + std::to_string(t) + "; skipped");
            } else {
                Log("exFAT: deleted " + Where(at) + " is partly overwritten; skipped");
            }
            return nullptr;
        }
    }
    const uint16_t stored = LE<uint16_t>(b, 2);
    // Deleting a set clears the in-use bits but leaves the checksum as it was written.
    uint8_t asWritten[(kMaxSecondaries + 1) * kEntrySize];
    std::memcpy(asWritten, set, size);
    // The copy gets its in-use bits back, so the checksum is compared with the set as it was
    // written.
    if (deleted)
        for (unsigned i = 0; i <= secondaries; ++i) asWritten[i * kEntrySize] |= kInUse;
    if (SetChecksum(AsBytes(asWritten, size)) != stored) {
        // A live set that fails its checksum is still listed. Deleted sets, and all deep-scan
        // sets, are rejected.
        if (deleted || deep) {
            if (!deep) Log("exFAT: deleted " + Where(at) + " fails its checksum (damaged or partly overwritten); skipped");
            return nullptr;
        }
        Log("exFAT: " + Where(at) + " fails its checksum; listed as the folder holds it");
    }
    const uint8_t* stream = set + kEntrySize;
    // The stream extension must be the first secondary, in either in-use state.
    if ((stream[0] | kInUse) != kStreamExtension) {
        if (!deep) Log("exFAT: " + Where(at) + " has no stream extension; skipped");
        return nullptr;
    }
    const Bytes s = AsBytes(stream, kEntrySize);
    const unsigned nameLength = stream[3];
    // Fifteen characters per entry, rounded up: 20 characters need 2 name entries, and these must
    // fit in the secondaries after the stream extension.
    const unsigned nameEntries = (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
    if (nameLength == 0 || nameEntries > secondaries - 1) {
        if (!deep) Log("exFAT: " + Where(at) + " names " + std::to_string(nameLength) + " characters in " +
                       std::to_string(secondaries - 1) + " entries; skipped");
        return nullptr;
    }
    // The name length is a single byte, so at most 255 characters are copied.
    char16_t buffer[kMaxNameLength];
    size_t nameChars = 0;
    for (unsigned k = 0; k < nameEntries; ++k) {
        const uint8_t* e = set + (2 + k) * kEntrySize;
        if ((e[0] | kInUse) != kFileName) {
            if (!deep) Log("exFAT: " + Where(at) + " lacks file-name entry " + std::to_string(k + 1) + "; skipped");
            return nullptr;
        }
        // Each name entry holds 15 little-endian UTF-16 characters from byte 2; the last entry
        // stops at nameLength.
        for (unsigned j = 0; j < kNameCharsPerEntry && nameChars < nameLength; ++j)
            buffer[nameChars++] = static_cast<char16_t>(e[2 + 2 * j] | (e[3 + 2 * j] << 8));
    }
    const std::u16string_view name(buffer, nameChars);
    // In a deep scan a set already taken is refused, and the scan moves on one entry.
    if (deepScanning_ && !deepKeys_.insert(at).second) return nullptr;
    *consumed = size;

    // The hash is taken over the up-cased characters, low byte then high byte, each with a
    // rotate-right-and-add. A mismatch is only logged.
    uint16_t hash = 0;
    for (const char16_t c : name) {
        const char16_t u = Upcase(c);
        for (const uint8_t byte : {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000u : 0u) + (hash >> 1) + byte);
    }
    if (hash != LE<uint16_t>(s, 4))
        Log("exFAT: " + Where(at) + " (" + ToUtf8(name) + "): name hash does not match" +
            (upcaseOk_ ? "" : " (no trusted up-case table)"));

    ExfatEntry* N = NewNode();
    // The name as shown in a path: no separator, no control character.
    for (size_t i = 0; i < nameChars; ++i)
        if (buffer[i] < 0x20 || buffer[i] == u'\\' || buffer[i] == u'/') buffer[i] = u'_';
    N->name_ = KeepName(name);
    N->parent_ = D;
    // The root's path already ends the prefix, so no separator is counted under it.
    N->pathLength_ = D->pathLength_ + (D == root_ ? 0 : 1) + N->name_.size();
    N->attributes_ = LE<uint16_t>(b, 4);
    N->isDirectory_ = (N->attributes_ & kAttrDirectory) != 0;
    N->ownDeleted_ = deleted;
    // isDeleted_ is also set for sets found by the deep scan and for anything under a deleted
    // folder; ownDeleted_ reflects only the set's own in-use bit.
    N->isDeleted_ = deleted || deep || D->isDeleted_;
    N->deepScanFound_ = deep || D->deepScanFound_;
    // Create and modify have 10-ms increments at bytes 20 and 21; access has none. The UTC offsets
    // are at bytes 22 to 24.
    N->createTime_ = TimestampToFileTime(LE<uint32_t>(b, 8), set[20], set[22]);
    N->modifiedTime_ = TimestampToFileTime(LE<uint32_t>(b, 12), set[21], set[23]);
    N->accessTime_ = TimestampToFileTime(LE<uint32_t>(b, 16), 0, set[24]);
    N->noFatChain_ = (stream[1] & kNoFatChain) != 0;
    N->firstCluster_ = LE<uint32_t>(s, 20);
    const uint64_t length = LE<uint64_t>(s, 24);
    const uint64_t valid = LE<uint64_t>(s, 8);
    N->dataLength_ = static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX));
    // The length is capped at INT64_MAX, and the valid length never exceeds it.
    N->validDataLength_ = static_cast<int64_t>(std::min<uint64_t>(valid, static_cast<uint64_t>(N->dataLength_)));
    if (valid > length) Log("exFAT: " + Where(at) + ": valid length above the data length; cut to it");
    // Sector and in-sector offset together give back `at`, the key EntryAt searches for.
    N->entrySector_ = static_cast<int64_t>(at / boot_.BytesPerSector());
    N->entryOffset_ = static_cast<int32_t>(at % boot_.BytesPerSector());
    index_.emplace_back(at, N);
    D->children_.push_back(N);
    if (N->isDeleted_) {
        PlaceDeleted(N);
    } else {
        N->quality_ = 100;
        N->placement_ = ExfatPlacement::Live;
        // A live folder's runs are built and cached here from its FAT chain.
        if (N->isDirectory_) N->Runs();
    }
    if (N->isDeleted_)
        ++(N->isDirectory_ ? stats_.ideletedfolders : stats_.ideletedfiles);
    else
        ++(N->isDirectory_ ? stats_.itotalfolders : stats_.itotalfiles);
    return N;
}

// A deleted entry's clusters, in order of evidence: a NoFatChain run; the FAT chain as the file
// left it, while every cluster of it is free, given to no other file and the chain has exactly
// the clusters the length needs; else the consecutive clusters from the first one.
void ExfatVolume::PlaceDeleted(ExfatEntry* N) {
    // Marked built so Runs() keeps the placement chosen here.
    N->runsBuilt_ = true;
    N->runs_.clear();
    const uint64_t bpc = BytesPerCluster();
    const uint64_t n = (static_cast<uint64_t>(N->dataLength_) + bpc - 1) / bpc;
    // A zero length or a first cluster outside the heap leaves no clusters to recover: placement
    // None, quality 0.
    if (n == 0 || !IsHeapCluster(N->firstCluster_)) {
        N->placement_ = ExfatPlacement::None;
        N->quality_ = 0;
        return;
    }
    const uint32_t first = N->firstCluster_;
    const uint64_t avail = heapClusters_ - (uint64_t{first} - 2);
    if (N->noFatChain_) {
        N->placement_ = ExfatPlacement::NoFatChain;
        N->runs_.push_back({first, static_cast<uint32_t>(std::min<uint64_t>({n, avail, UINT32_MAX}))});
    } else {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        std::vector<uint32_t> chain;
        // Without a usable bitmap, freeness cannot be shown, so the intact-chain test is not
        // tried.
        bool ok = bitmapOk_;
        uint32_t c = first;
        for (uint64_t k = 0; ok && k < n; ++k) {
            // A chain of n clusters has no repeat only if no cluster is met twice; a loop in it
            // comes back to a cluster already taken in this walk (marked below).
            if (!IsHeapCluster(c) || IsClusterInUse(c) || TestBit(claimed_, c)) {
                ok = false;
                break;
            }
            SetBit(claimed_, c);
            chain.push_back(c);
            AppendRun(runs, c);
            c = FatValue(c);
        }
        // The chain must end where the length does.
        if (ok && c < 0xFFFFFFF8u) ok = false;
        if (ok) {
            N->placement_ = ExfatPlacement::IntactChain;
            N->runs_ = std::move(runs);
        } else {
            // A rejected chain gives back its claims, so later deleted files can still use those
            // clusters.
            for (const uint32_t k : chain) claimed_[k / 64] &= ~(uint64_t{1} << (k % 64));
            N->placement_ = ExfatPlacement::ContiguousGuess;
            N->runs_.push_back({first, static_cast<uint32_t>(std::min<uint64_t>({n, avail, UINT32_MAX}))});
        }
    }
    // Quality: the share of the clusters the file needs that the bitmap still calls free.
    uint64_t free = 0;
    for (const auto& [f, count] : N->runs_)
        for (uint64_t k = f; k < uint64_t{f} + count; ++k)
            if (!IsClusterInUse(static_cast<uint32_t>(k))) ++free;
    // With 3 of 4 needed clusters still free, quality is 75. n is above zero here.
    int32_t q = static_cast<int32_t>(std::nearbyint(static_cast<double>(free) / static_cast<double>(n) * 100.0));
    // Consecutive clusters are only a guess once the chain is gone: such a file may be fragmented.
    if (N->placement_ == ExfatPlacement::ContiguousGuess && n > 1) q = std::min(q, 50);
    N->quality_ = q;
}

void ExfatVolume::DeepScan() {
    // Lost entry sets sit in clusters no folder claims and the bitmap calls free.
    const uint64_t bpc = BytesPerCluster();
    // Chunks of 4 MiB worth of clusters, at least one: 64 KiB clusters give 64 per chunk.
    const uint64_t chunkClusters = std::max<uint64_t>(1, (uint64_t{4} << 20) / bpc);
    const int64_t total = static_cast<int64_t>(heapClusters_ * bpc);
    std::vector<std::pair<ExfatEntry*, int>> found;
    std::vector<uint8_t> bytes;
    lastReport_ = 0;
    deepScanning_ = true;
    BeginSharedPass();
    // Maximal runs of free clusters that no folder holds are read one chunk at a time.
    for (uint64_t c = 2; c < heapClusters_ + 2 && !scanCancelled_;) {
        if (TestBit(dirClusters_, c) || IsClusterInUse(static_cast<uint32_t>(c))) {
            ++c;
            continue;
        }
        std::vector<std::pair<uint32_t, uint32_t>> runs{{static_cast<uint32_t>(c), 0}};
        while (c < heapClusters_ + 2 && runs[0].second < chunkClusters && !TestBit(dirClusters_, c) &&
               !IsClusterInUse(static_cast<uint32_t>(c))) {
            ++runs[0].second;
            ++c;
        }
        if (ScanProgress(static_cast<int64_t>((c - 2) * bpc), total)) break;
        DoSlowDown();
        // A search by content that rides on the deep scan looks at what lies before this run.
        SharedPassAt(ClusterOffset(runs[0].first));
        // A chunk that cannot be read is skipped.
        if (!ReadRuns(runs, uint64_t{runs[0].second} * bpc, bytes)) continue;
        // Sets found here hang under the root with deep set. Folders among them are collected in
        // found, and no cluster-skip list applies.
        TakeEntries(root_, bytes, runs, true, &found, 0);
    }
    EndSharedPass(scanCancelled_);
    // Folders found this way are walked like any other (their entries are deleted too).
    for (auto& [N, depth] : found) {
        std::vector<std::pair<ExfatEntry*, int>> stack{{N, depth}};
        while (!stack.empty() && !scanCancelled_) {
            auto [D, d] = stack.back();
            stack.pop_back();
            // Found folders and everything under them are deleted, so their runs were already
            // built by PlaceDeleted.
            const auto& runs = D->runs_;
            if (runs.empty() || TestBit(dirClusters_, runs.front().first)) continue;
            const std::vector<bool> alreadyRead = MarkDirectoryClusters(runs);
            ReadRuns(runs, std::min<uint64_t>(static_cast<uint64_t>(D->dataLength_), kMaxDirectoryBytes), bytes);
            TakeEntries(D, bytes, runs, false, &stack, d, &alreadyRead);
        }
    }
    deepScanning_ = false;
    ScanProgress(total, total);
}

void ExfatVolume::ComputeFolderFacts() {
    // Each node is pushed once to expand and once to total, so children are summed before their
    // parent, without recursion.
    std::vector<std::pair<ExfatEntry*, bool>> stack{{root_, false}};
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        stack.pop_back();
        if (!expanded) {
            stack.push_back({n, true});
            for (ExfatEntry* c : n->children_) stack.push_back({c, false});
            continue;
        }
        n->hasFiles_ = n->hasDeleted_ = false;
        n->baseSize_ = n->totalSize_ = 0;
        for (const ExfatEntry* c : n->children_) {
            n->hasFiles_ = n->hasFiles_ || !c->isDirectory_ || c->hasFiles_;
            n->hasDeleted_ = n->hasDeleted_ || c->isDeleted_ || c->hasDeleted_;
            // Deleted children set the flags but add nothing to the sizes.
            if (c->isDeleted_) continue;
            if (c->isDirectory_) {
                // Subfolder totals add only to the total size; baseSize_ counts the folder's own
                // live files. Both sums saturate instead of wrapping.
                n->totalSize_ = fatfmt::SaturatingAdd(n->totalSize_, c->totalSize_);
            } else {
                n->baseSize_ = fatfmt::SaturatingAdd(n->baseSize_, c->dataLength_);
                n->totalSize_ = fatfmt::SaturatingAdd(n->totalSize_, c->dataLength_);
            }
        }
    }
}

}  // namespace undelix
