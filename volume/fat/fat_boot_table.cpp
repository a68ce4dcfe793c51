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
// TFATVolume: geometry and low-level services

TFATVolume::TFATVolume() { Clear(); }

TFATVolume::~TFATVolume() {
    FIndex.clear();
    FNodes.clear();
}

void TFATVolume::Clear() {
    FIndex.clear();
    FNodes.clear();
    FNodes.push_back(std::make_unique<TFatDirEntry>(this));
    FRootDir = FNodes.back().get();
    FRootDir->FisDirectory = true;
    FRootDir->FDirect = true;
    FMainFat.clear();
    FUsedBits.clear();
    FUsedRank.clear();
    FUsedEntries = 0;
    FBitmap.clear();
    FTotalCount = 0;
    FisDeepScanning = false;
    FScanCancelled = false;
    FLastReportSector = 0;
    FSectorCount = 0;
    FClusterCount = 0;
    FClaimedClusterCount = 0;
    FRootProblem.clear();
    FClaimed.clear();
    FOtherBits.clear();
    FOtherRank.clear();
    FBytesPerSector = 0;
    FBytesPerCluster = 0;
    FFatType = dfst_UNKNOWN;
}

uint32_t TFATVolume::GetFatEntry(int64_t cluster) const {
    if (cluster < 0) return 0x0FFFFFFF;
    const uint64_t c = static_cast<uint64_t>(cluster);
    const uint8_t* fat = FMainFat.data();
    const size_t size = FMainFat.size();
    switch (FFatType) {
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

int64_t TFATVolume::ClusterToSector(int64_t cluster) const {
    return (cluster - 2) * FSectorsperCluster + FFirstDataSector;
}

int64_t TFATVolume::SectorToCluster(int64_t sector) const {
    if (FSectorsperCluster <= 0) return 0;
    const int64_t rel = sector - FFirstDataSector;
    // Floor division, so a sector before the data area gives a cluster below 2.
    const int64_t q = rel / FSectorsperCluster - ((rel % FSectorsperCluster) < 0 ? 1 : 0);
    return q + 2;
}

bool TFATVolume::IsValidCluster(int64_t cluster) const {
    return cluster >= 2 && cluster <= FClusterCount + 1 && cluster < kReserved;
}

bool TFATVolume::IsClaimedCluster(int64_t cluster) const {
    return cluster >= 2 && cluster <= FClaimedClusterCount + 1 && cluster < kReserved;
}

int64_t TFATVolume::UsedBelow(int64_t k) const {
    const uint64_t word = static_cast<uint64_t>(k) / 64;
    const uint64_t below = (uint64_t{1} << (k % 64)) - 1;
    return int64_t{FUsedRank[word]} + std::popcount(FUsedBits[word] & below);
}

int64_t TFATVolume::UsedClusters(int64_t from, int64_t to) const {
    // Clusters outside the table (beyond the FAT copy) count as used.
    const int64_t a = std::clamp<int64_t>(from, 0, FUsedEntries), b = std::clamp<int64_t>(to, 0, FUsedEntries);
    int64_t used = b > a ? UsedBelow(b) - UsedBelow(a) : 0;
    used += (to - from) - std::max<int64_t>(b - a, 0);
    return used;
}

void TFATVolume::BuildUsedTable() {
    // Per cluster: in use when its FAT value is not 0.  An end-of-chain mark is the last cluster
    // of a live file, whichever of the end values the FAT holds.
    size_t entries = 0;
    switch (FFatType) {
        case dfst_FAT12: entries = FMainFat.size() * 2 / 3; break;
        case dfst_FAT16: entries = FMainFat.size() / 2; break;
        case dfst_FAT32: entries = FMainFat.size() / 4; break;
        default: break;
    }
    entries = std::min<size_t>(entries, static_cast<size_t>(FClusterCount + 2));
    FUsedEntries = static_cast<int64_t>(entries);
    const size_t words = entries / 64 + 1;
    FUsedBits.assign(words, 0);
    FUsedRank.assign(words, 0);
    for (size_t k = 0; k < entries; ++k)
        if (GetFatEntry(static_cast<int64_t>(k)) != 0) FUsedBits[k / 64] |= uint64_t{1} << (k % 64);
    for (size_t w = 1; w < words; ++w) FUsedRank[w] = FUsedRank[w - 1] + static_cast<uint32_t>(std::popcount(FUsedBits[w - 1]));
}

void TFATVolume::BuildInSourceRuns() {
    // Every chain once, memoised: a cluster's count is one more than its successor's.  Chains
    // that end, run into free clusters or loop never leave the source.
    constexpr uint32_t kUnknown = 0xFFFFFFFF, kOnPath = 0xFFFFFFFD;
    const int64_t last = FClusterCount + 1;
    FInSourceRun.assign(static_cast<size_t>(FClusterCount + 2), kUnknown);
    std::vector<uint32_t> path;
    for (int64_t s = 2; s <= last; ++s) {
        if (FInSourceRun[static_cast<size_t>(s)] != kUnknown) continue;
        path.clear();
        uint32_t tail = kNever;
        int64_t c = s;
        for (;;) {
            if (!IsClaimedCluster(c)) break;
            if (c > last) {
                tail = 0;
                break;
            }
            const uint32_t known = FInSourceRun[static_cast<size_t>(c)];
            if (known == kOnPath) break;
            if (known != kUnknown) {
                tail = known;
                break;
            }
            FInSourceRun[static_cast<size_t>(c)] = kOnPath;
            path.push_back(static_cast<uint32_t>(c));
            c = GetFatEntry(c);
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (tail != kNever) ++tail;
            FInSourceRun[*it] = tail;
        }
    }
}

bool TFATVolume::IsSectorVisited(int64_t sector) const {
    if (sector < 0) return true;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte >= FBitmap.size()) return true;
    return (FBitmap[byte] >> (sector % 8)) & 1;
}

void TFATVolume::MarkSectorVisited(int64_t sector) {
    if (sector < 0) return;
    const uint64_t byte = static_cast<uint64_t>(sector) / 8;
    if (byte < FBitmap.size()) FBitmap[byte] |= static_cast<uint8_t>(1u << (sector % 8));
}

size_t TFATVolume::ReadVolume(int64_t offset, uint8_t* dst, size_t len) {
    const int64_t end = FSectorCount * int64_t{FBytesPerSector};
    if (offset < 0 || offset >= end || len == 0) return 0;
    len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), end - offset));
    if (ReadBytes(static_cast<uint64_t>(offset), dst, len)) return len;
    // Something in the range failed: retry sector by sector, zeros where a sector cannot be read.
    const int64_t bps = FBytesPerSector;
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

TFatDirEntry* TFATVolume::GetEntryBySectorOffset(int64_t sector, int32_t offset) const {
    if (offset == -1) return sector == FRootDir->FEntrySector ? FRootDir : nullptr;
    if (offset < 0 || offset > 0xFFFF || sector < 0) return nullptr;
    const auto it = FIndex.find(Key(sector, offset));
    return it == FIndex.end() ? nullptr : it->second;
}

TFatDirEntry* TFATVolume::Locate(PItemData entry) const {
    if (!entry) return nullptr;
    return GetEntryBySectorOffset(entry->lEntryID, static_cast<int32_t>(entry->lEntryIDEx));
}

// ---------------------------------------------------------------------------------------------
// Open and directory walk

int32_t TFATVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    FStats = {};
    Clear();
    FDriveInfo.reset();
    if (TCommonVolume::OpenVolume(drive, extendedscan, undeletesupport) != 0 || FVolume == kInvalidHandle) return 1;
    FDriveInfo = std::make_unique<TDriveInfo>(drive);
    const TFATInfos* fi = FDriveInfo->FATInfos();
    const TDriveFSType kind = FDriveInfo->DriveFSType();
    if (!fi || (kind != dfst_FAT12 && kind != dfst_FAT16 && kind != dfst_FAT32) || fi->BytesPerSector() == 0 ||
        fi->SectorsPerCluster() == 0)
        return 0;

    FFatType = kind;
    FBytesPerSector = fi->BytesPerSector();
    FSectorsperCluster = fi->SectorsPerCluster();
    FBytesPerCluster = fi->BytesPerClusterFull();
    FClusterCount = fi->ClusterCount();
    FClaimedClusterCount = FClusterCount;
    FFirstDataSector = fi->FirstdataSector();
    FRootDirStartSector = fi->RootDirStartSector();
    FRootDirSectorCount = fi->RootDirSectorCount();
    // Nothing lies beyond the source: a boot sector that claims more sectors gets no more.
    const int64_t sourceSectors = static_cast<int64_t>(SourceSize() / FBytesPerSector);
    FSectorCount = std::min<int64_t>(fi->SectorCount(), sourceSectors);
    // Nor more clusters than those sectors hold: the FAT copy and every table sized from the
    // cluster count follow the source, not the claim.
    const int64_t sourceClusters =
        FSectorCount > FFirstDataSector && FSectorsperCluster > 0 ? (FSectorCount - FFirstDataSector) / FSectorsperCluster : 0;
    FClusterCount = std::min<int64_t>(FClusterCount, sourceClusters);

    // First FAT copy, only as much as the clusters need.
    uint64_t needed = 0;
    const uint64_t entries = static_cast<uint64_t>(FClusterCount) + 2;
    switch (kind) {
        case dfst_FAT12: needed = entries + entries / 2 + 2; break;
        case dfst_FAT16: needed = entries * 2; break;
        default: needed = entries * 4; break;
    }
    needed = (needed + FBytesPerSector - 1) / FBytesPerSector * FBytesPerSector;
    const uint64_t fatPos = uint64_t{fi->ReservedSectors()} * FBytesPerSector;
    const uint64_t fatBytes = std::min({uint64_t{fi->SectorsofFAT()} * FBytesPerSector, needed,
                                        SourceSize() > fatPos ? SourceSize() - fatPos : uint64_t{0}});
    FMainFat.assign(static_cast<size_t>(fatBytes), 0);
    const size_t gotFat = ReadVolume(int64_t{fi->ReservedSectors()} * FBytesPerSector, FMainFat.data(), FMainFat.size());
    FMainFat.resize(gotFat);
    BuildUsedTable();
    FClaimedClusterCount = std::max(FClaimedClusterCount, FClusterCount);
    if (SourceTruncated()) {
        Log("FAT: the source ends at sector " + std::to_string(FSectorCount) + " of " +
            std::to_string(fi->SectorCount()) + "; data past its end cannot be read");
        BuildInSourceRuns();
    }

    FBitmap.assign(static_cast<size_t>((FSectorCount + 7) / 8), 0);

    FRootEntry->bisDeleted = 0;
    FRootEntry->bisDirectory = 1;
    FRootEntry->lEntryID = FRootDirStartSector;
    FRootEntry->lEntryIDEx = -1;
    FRootEntry->strFullPath = FRootString.c_str();

    FRootDir->FisDeleted = false;
    FRootDir->FisDirectory = true;
    FRootDir->FEntrySector = FRootDirStartSector;
    FRootDir->FStartSector = FRootDirStartSector;
    FRootDir->FEntryOffset = -1;
    FRootDir->FFullPath = FRootString;
    FRootDir->FFirstCluster = kind == dfst_FAT32 ? fi->RootDirStartCluster() : 0;

    const bool fixedRoot = kind != dfst_FAT32;
    // A FAT32 root cluster outside the data area would have the FAT read as a directory, and
    // a root past the source's end cannot be read at all: the walk is left out, the deep scan
    // starts at the data area, and the open says why.
    const uint64_t bps = FBytesPerSector;
    const uint64_t sourceEnd = static_cast<uint64_t>(FSectorCount) * bps;
    const uint32_t rootCluster = fi->RootDirStartCluster();
    if (fixedRoot) {
        if (FRootDirSectorCount == 0)
            FRootProblem = "the boot sector gives the root folder no room (0 root entries)";
        else if (FRootDirStartSector >= FSectorCount)
            FRootProblem = "the root folder at byte " + std::to_string(FRootDirStartSector * bps) +
                           " lies past the end of the source (" + std::to_string(sourceEnd) + " bytes)";
    } else if (IsClaimedCluster(rootCluster) && !IsValidCluster(rootCluster)) {
        FRootProblem = "the root folder (cluster " + std::to_string(rootCluster) + ", byte " +
                       std::to_string(static_cast<uint64_t>(ClusterToSector(rootCluster)) * bps) +
                       ") lies past the end of the source (" + std::to_string(sourceEnd) + " bytes)";
    } else if (!IsValidCluster(rootCluster)) {
        FRootProblem = "the boot sector puts the root folder at cluster " + std::to_string(rootCluster) +
                       ", which is not a data cluster (2 to " + std::to_string(FClaimedClusterCount + 1) + ")";
    }
    const bool rootOk = FRootProblem.empty();
    if (!rootOk) {
        Log("FAT: " + FRootProblem);
        if (!fixedRoot) FRootDir->FStartSector = FFirstDataSector;
    }
    FClaimed.assign(static_cast<size_t>((FClusterCount + 2) / 64 + 1), 0);
    bool deepScan = false;
    try {
        FisDeepScanning = false;
        if (rootOk) ScanDirectory(FRootDir, fixedRoot, false, 0);
        if (extendedscan && !FScanCancelled) {
            FisDeepScanning = true;
            deepScan = true;
            BeginSharedPass();
            ScanDirectory(FRootDir, fixedRoot, true, 0);
        }
    } catch (const std::exception& e) {
        // What was found so far stays usable; nothing crosses the library boundary.
        Log(std::string("FAT: scan ended early: ") + e.what());
    }
    if (deepScan) EndSharedPass(FScanCancelled);
    RateAgainstClaims();
    if (FSmart) PlaceDeletedFiles();
    std::vector<uint64_t>().swap(FClaimed);
    std::vector<uint64_t>().swap(FOtherBits);
    std::vector<uint32_t>().swap(FOtherRank);
    std::vector<uint32_t>().swap(FInSourceRun);
    ComputeFolderFacts();
    FRootEntry->lFolderBaseSize = FRootDir->FBaseSize;
    FRootEntry->lFolderTotalSize = FRootDir->FTotalSize;
    FBitmap.clear();
    FBitmap.shrink_to_fit();
    // A stopped scan keeps what it found, but says it was stopped, as the NTFS reader does.
    if (FScanCancelled) return 10;
    // Whatever a deep scan found stays listed, but a root that could not be read is a damaged
    // volume, not an empty one.
    return rootOk ? 0 : kRootUnreadable;
}

}  // namespace undelix
