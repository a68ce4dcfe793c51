// The FAT reader: boot geometry, the FAT copy and its used-cluster table, opening a volume.
#include "fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "fat/fat_format.h"
#include "log.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

using namespace fatfmt;

// ---------------------------------------------------------------------------------------------
// FatVolume: geometry and low-level services

FatVolume::FatVolume() { Clear(); }

FatVolume::~FatVolume() {
    index_.clear();
    nodes_.clear();
}

void FatVolume::Clear() {
    index_.clear();
    nodes_.clear();
    nodes_.push_back(std::make_unique<FatDirEntry>(this));
    rootDir_ = nodes_.back().get();
    rootDir_->FisDirectory = true;
    rootDir_->direct_ = true;
    mainFat_.clear();
    usedBits_.clear();
    usedRank_.clear();
    usedEntries_ = 0;
    bitmap_.clear();
    totalCount_ = 0;
    FisDeepScanning = false;
    scanCancelled_ = false;
    lastReportSector_ = 0;
    sectorCount_ = 0;
    clusterCount_ = 0;
    claimedClusterCount_ = 0;
    rootProblem_.clear();
    claimed_.clear();
    otherBits_.clear();
    otherRank_.clear();
    bytesPerSector_ = 0;
    bytesPerCluster_ = 0;
    fatType_ = dfst_UNKNOWN;
}

uint32_t FatVolume::GetFatEntry(int64_t cluster) const {
    if (cluster < 0) return 0x0FFFFFFF;
    const uint64_t c = static_cast<uint64_t>(cluster);
    const uint8_t* fat = mainFat_.data();
    const size_t size = mainFat_.size();
    switch (fatType_) {
        case dfst_FAT12: {
            const uint64_t off = c + c / 2;
            if (off + 2 > size) return 0x0FFFFFFF;
            uint32_t v = Le16(fat + off);
            v = (c & 1) ? (v >> 4) : (v & 0x0FFF);
            if (v >= 0xFF8) return kEndOfChain;
            if (v >= 0xFF0) return 0x0FFFFFF0 | (v & 0xF);
            return v;
        }
        case dfst_FAT16: {
            const uint64_t off = c * 2;
            if (off + 2 > size) return 0x0FFFFFFF;
            const uint32_t v = Le16(fat + off);
            if (v >= 0xFFF8) return kEndOfChain;
            if (v >= 0xFFF0) return 0x0FFFFFF0 | (v & 0xF);
            return v;
        }
        case dfst_FAT32: {
            const uint64_t off = c * 4;
            if (off + 4 > size) return 0x0FFFFFFF;
            return Le32(fat + off) & 0x0FFFFFFF;
        }
        default: return 0x0FFFFFFF;
    }
}

int64_t FatVolume::ClusterToSector(int64_t cluster) const {
    return (cluster - 2) * sectorsPerCluster_ + firstDataSector_;
}

int64_t FatVolume::SectorToCluster(int64_t sector) const {
    if (sectorsPerCluster_ <= 0) return 0;
    const int64_t rel = sector - firstDataSector_;
    // Floor division, so a sector before the data area gives a cluster below 2.
    const int64_t q = rel / sectorsPerCluster_ - ((rel % sectorsPerCluster_) < 0 ? 1 : 0);
    return q + 2;
}

bool FatVolume::IsValidCluster(int64_t cluster) const {
    return cluster >= 2 && cluster <= clusterCount_ + 1 && cluster < kReserved;
}

bool FatVolume::IsClaimedCluster(int64_t cluster) const {
    return cluster >= 2 && cluster <= claimedClusterCount_ + 1 && cluster < kReserved;
}

int64_t FatVolume::UsedBelow(int64_t k) const {
    const uint64_t word = static_cast<uint64_t>(k) / 64;
    const uint64_t below = (uint64_t{1} << (k % 64)) - 1;
    return int64_t{usedRank_[word]} + std::popcount(usedBits_[word] & below);
}

int64_t FatVolume::UsedClusters(int64_t from, int64_t to) const {
    // Clusters outside the table (beyond the FAT copy) count as used.
    const int64_t a = std::clamp<int64_t>(from, 0, usedEntries_), b = std::clamp<int64_t>(to, 0, usedEntries_);
    int64_t used = b > a ? UsedBelow(b) - UsedBelow(a) : 0;
    used += (to - from) - std::max<int64_t>(b - a, 0);
    return used;
}

void FatVolume::BuildUsedTable() {
    // Per cluster: in use when its FAT value is not 0.  An end-of-chain mark is the last cluster
    // of a live file, whichever of the end values the FAT holds.
    size_t entries = 0;
    switch (fatType_) {
        case dfst_FAT12: entries = mainFat_.size() * 2 / 3; break;
        case dfst_FAT16: entries = mainFat_.size() / 2; break;
        case dfst_FAT32: entries = mainFat_.size() / 4; break;
        default: break;
    }
    entries = std::min<size_t>(entries, static_cast<size_t>(clusterCount_ + 2));
    usedEntries_ = static_cast<int64_t>(entries);
    const size_t words = entries / 64 + 1;
    usedBits_.assign(words, 0);
    usedRank_.assign(words, 0);
    for (size_t k = 0; k < entries; ++k)
        if (GetFatEntry(static_cast<int64_t>(k)) != 0) usedBits_[k / 64] |= uint64_t{1} << (k % 64);
    for (size_t w = 1; w < words; ++w) usedRank_[w] = usedRank_[w - 1] + static_cast<uint32_t>(std::popcount(usedBits_[w - 1]));
}

void FatVolume::BuildInSourceRuns() {
    // Every chain once, memoised: a cluster's count is one more than its successor's.  Chains
    // that end, run into free clusters or loop never leave the source.
    constexpr uint32_t kUnknown = 0xFFFFFFFF, kOnPath = 0xFFFFFFFD;
    const int64_t last = clusterCount_ + 1;
    inSourceRun_.assign(static_cast<size_t>(clusterCount_ + 2), kUnknown);
    std::vector<uint32_t> path;
    for (int64_t s = 2; s <= last; ++s) {
        if (inSourceRun_[static_cast<size_t>(s)] != kUnknown) continue;
        path.clear();
        uint32_t tail = kNever;
        int64_t c = s;
        for (;;) {
            if (!IsClaimedCluster(c)) break;
            if (c > last) {
                tail = 0;
                break;
            }
            const uint32_t known = inSourceRun_[static_cast<size_t>(c)];
            if (known == kOnPath) break;
            if (known != kUnknown) {
                tail = known;
                break;
            }
            inSourceRun_[static_cast<size_t>(c)] = kOnPath;
            path.push_back(static_cast<uint32_t>(c));
            c = GetFatEntry(c);
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (tail != kNever) ++tail;
            inSourceRun_[*it] = tail;
        }
    }
}

bool FatVolume::IsSectorVisited(int64_t sector) const {
    if (sector < 0) return true;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte >= bitmap_.size()) return true;
    return (bitmap_[byte] >> (sector % 8)) & 1;
}

void FatVolume::MarkSectorVisited(int64_t sector) {
    if (sector < 0) return;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte < bitmap_.size()) bitmap_[byte] |= static_cast<uint8_t>(1u << (sector % 8));
}

size_t FatVolume::ReadVolume(int64_t offset, uint8_t* dst, size_t len) {
    const int64_t end = sectorCount_ * int64_t{bytesPerSector_};
    if (offset < 0 || offset >= end || len == 0) return 0;
    len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), end - offset));
    if (ReadBytes(static_cast<uint64_t>(offset), dst, len)) return len;
    // Something in the range failed: retry sector by sector, zeros where a sector cannot be read.
    const int64_t bps = bytesPerSector_;
    int64_t pos = offset;
    size_t done = 0;
    bool logged = false;
    while (done < len) {
        const int64_t sectorEnd = (pos / bps + 1) * bps;
        const size_t piece = static_cast<size_t>(std::min<int64_t>(sectorEnd - pos, static_cast<int64_t>(len - done)));
        if (!ReadBytes(static_cast<uint64_t>(pos), dst + done, piece)) {
            std::memset(dst + done, 0, piece);
            if (!logged) Log("FAT: unreadable sector at byte " + std::to_string(pos) + ", read as zeros");
            logged = true;
        }
        done += piece;
        pos += static_cast<int64_t>(piece);
    }
    return len;
}

FatDirEntry* FatVolume::GetEntryBySectorOffset(int64_t sector, int32_t offset) const {
    if (offset == -1) return sector == rootDir_->entrySector_ ? rootDir_ : nullptr;
    if (offset < 0 || offset > 0xFFFF || sector < 0) return nullptr;
    const auto it = index_.find(Key(sector, offset));
    return it == index_.end() ? nullptr : it->second;
}

FatDirEntry* FatVolume::Locate(PItemData entry) const {
    if (!entry) return nullptr;
    return GetEntryBySectorOffset(entry->lEntryID, static_cast<int32_t>(entry->lEntryIDEx));
}

// ---------------------------------------------------------------------------------------------
// Open and directory walk

int32_t FatVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    stats_ = {};
    Clear();
    driveInfo_.reset();
    if (CommonVolume::OpenVolume(drive, extendedscan, undeletesupport) != 0 || volume_ == kInvalidHandle) return 1;
    driveInfo_ = std::make_unique<DriveFacts>(drive);
    const FatFacts* fi = driveInfo_->FATInfos();
    const DriveFsType kind = driveInfo_->DriveFSType();
    if (!fi || (kind != dfst_FAT12 && kind != dfst_FAT16 && kind != dfst_FAT32) || fi->BytesPerSector() == 0 ||
        fi->SectorsPerCluster() == 0)
        return 0;

    fatType_ = kind;
    bytesPerSector_ = fi->BytesPerSector();
    sectorsPerCluster_ = fi->SectorsPerCluster();
    bytesPerCluster_ = fi->BytesPerClusterFull();
    clusterCount_ = fi->ClusterCount();
    claimedClusterCount_ = clusterCount_;
    firstDataSector_ = fi->FirstdataSector();
    rootDirStartSector_ = fi->RootDirStartSector();
    rootDirSectorCount_ = fi->RootDirSectorCount();
    // Nothing lies beyond the source: a boot sector that claims more sectors gets no more.
    const int64_t sourceSectors = static_cast<int64_t>(SourceSize() / bytesPerSector_);
    sectorCount_ = std::min<int64_t>(fi->SectorCount(), sourceSectors);
    // Nor more clusters than those sectors hold: the FAT copy and every table sized from the
    // cluster count follow the source, not the claim.
    const int64_t sourceClusters =
        sectorCount_ > firstDataSector_ && sectorsPerCluster_ > 0 ? (sectorCount_ - firstDataSector_) / sectorsPerCluster_ : 0;
    clusterCount_ = std::min<int64_t>(clusterCount_, sourceClusters);

    // First FAT copy, only as much as the clusters need.
    uint64_t needed = 0;
    const uint64_t entries = static_cast<uint64_t>(clusterCount_) + 2;
    switch (kind) {
        case dfst_FAT12: needed = entries + entries / 2 + 2; break;
        case dfst_FAT16: needed = entries * 2; break;
        default: needed = entries * 4; break;
    }
    needed = (needed + bytesPerSector_ - 1) / bytesPerSector_ * bytesPerSector_;
    const uint64_t fatPos = uint64_t{fi->ReservedSectors()} * bytesPerSector_;
    const uint64_t fatBytes = std::min({uint64_t{fi->SectorsofFAT()} * bytesPerSector_, needed,
                                        SourceSize() > fatPos ? SourceSize() - fatPos : uint64_t{0}});
    mainFat_.assign(static_cast<size_t>(fatBytes), 0);
    const size_t gotFat = ReadVolume(int64_t{fi->ReservedSectors()} * bytesPerSector_, mainFat_.data(), mainFat_.size());
    mainFat_.resize(gotFat);
    BuildUsedTable();
    claimedClusterCount_ = std::max(claimedClusterCount_, clusterCount_);
    if (SourceTruncated()) {
        Log("FAT: the source ends at sector " + std::to_string(sectorCount_) + " of " +
            std::to_string(fi->SectorCount()) + "; data past its end cannot be read");
        BuildInSourceRuns();
    }

    bitmap_.assign(static_cast<size_t>((sectorCount_ + 7) / 8), 0);

    rootEntry_->bisDeleted = 0;
    rootEntry_->bisDirectory = 1;
    rootEntry_->lEntryID = rootDirStartSector_;
    rootEntry_->lEntryIDEx = -1;
    rootEntry_->strFullPath = rootString_.c_str();

    rootDir_->FisDeleted = false;
    rootDir_->FisDirectory = true;
    rootDir_->entrySector_ = rootDirStartSector_;
    rootDir_->startSector_ = rootDirStartSector_;
    rootDir_->entryOffset_ = -1;
    rootDir_->fullPath_ = rootString_;
    rootDir_->firstCluster_ = kind == dfst_FAT32 ? fi->RootDirStartCluster() : 0;

    const bool fixedRoot = kind != dfst_FAT32;
    // A FAT32 root cluster outside the data area would have the FAT read as a directory, and
    // a root past the source's end cannot be read at all: the walk is left out, the deep scan
    // starts at the data area, and the open says why.
    const uint64_t bps = bytesPerSector_;
    const uint64_t sourceEnd = static_cast<uint64_t>(sectorCount_) * bps;
    const uint32_t rootCluster = fi->RootDirStartCluster();
    if (fixedRoot) {
        if (rootDirSectorCount_ == 0)
            rootProblem_ = "the boot sector gives the root folder no room (0 root entries)";
        else if (rootDirStartSector_ >= sectorCount_)
            rootProblem_ = "the root folder at byte " + std::to_string(rootDirStartSector_ * bps) +
                           " lies past the end of the source (" + std::to_string(sourceEnd) + " bytes)";
    } else if (IsClaimedCluster(rootCluster) && !IsValidCluster(rootCluster)) {
        rootProblem_ = "the root folder (cluster " + std::to_string(rootCluster) + ", byte " +
                       std::to_string(static_cast<uint64_t>(ClusterToSector(rootCluster)) * bps) +
                       ") lies past the end of the source (" + std::to_string(sourceEnd) + " bytes)";
    } else if (!IsValidCluster(rootCluster)) {
        rootProblem_ = "the boot sector puts the root folder at cluster " + std::to_string(rootCluster) +
                       ", which is not a data cluster (2 to " + std::to_string(claimedClusterCount_ + 1) + ")";
    }
    const bool rootOk = rootProblem_.empty();
    if (!rootOk) {
        Log("FAT: " + rootProblem_);
        if (!fixedRoot) rootDir_->startSector_ = firstDataSector_;
    }
    claimed_.assign(static_cast<size_t>((clusterCount_ + 2) / 64 + 1), 0);
    bool deepScan = false;
    try {
        FisDeepScanning = false;
        if (rootOk) ScanDirectory(rootDir_, fixedRoot, false, 0);
        if (extendedscan && !scanCancelled_) {
            FisDeepScanning = true;
            deepScan = true;
            BeginSharedPass();
            ScanDirectory(rootDir_, fixedRoot, true, 0);
        }
    } catch (const std::exception& e) {
        // What was found so far stays usable; nothing crosses the library boundary.
        Log(std::string("FAT: scan ended early: ") + e.what());
    }
    if (deepScan) EndSharedPass(scanCancelled_);
    RateAgainstClaims();
    if (smart_) PlaceDeletedFiles();
    std::vector<uint64_t>().swap(claimed_);
    std::vector<uint64_t>().swap(otherBits_);
    std::vector<uint32_t>().swap(otherRank_);
    std::vector<uint32_t>().swap(inSourceRun_);
    ComputeFolderFacts();
    rootEntry_->lFolderBaseSize = rootDir_->baseSize_;
    rootEntry_->lFolderTotalSize = rootDir_->totalSize_;
    bitmap_.clear();
    bitmap_.shrink_to_fit();
    // A stopped scan keeps what it found, but says it was stopped, as the NTFS reader does.
    if (scanCancelled_) return 10;
    // Whatever a deep scan found stays listed, but a root that could not be read is a damaged
    // volume, not an empty one.
    return rootOk ? 0 : kRootUnreadable;
}

}  // namespace undelix
