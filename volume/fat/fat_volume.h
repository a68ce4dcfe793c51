// The FAT12/FAT16/FAT32 reader: the first FAT copy in memory, a tree of every live and deleted
// directory entry, the entries' data streams, saving, enumeration and the deep scan for lost
// directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common_volume.h"
#include "drive_infos.h"

namespace undelix {

class FatVolume;
class FatDirEntry;

// Read-only stream over one entry: a live file through its cluster chain, a deleted file as the
// consecutive sectors from its first cluster (or, in smart mode, the clusters placed for it).
// A read that runs short because the source does not hold the data fails (LastReadFailed).
class FatDataStream final : public ByteStream {
public:
    explicit FatDataStream(FatDirEntry* entry) : entry_(entry) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;
    bool LastReadFailed() const override { return failed_; }
    // The last read was stopped by the progress callback (as opposed to running short).
    bool LastReadCancelled() const { return cancelled_; }
    FatDirEntry* Entry() const { return entry_; }

private:
    int64_t ReadChain(uint8_t* dst, int64_t pos, int64_t count);
    // A deleted file: consecutive sectors from its first cluster, or the clusters the smart
    // placement gave it.
    int64_t ReadDeleted(uint8_t* dst, int64_t pos, int64_t count);
    // Clusters of a live file's chain, up to its end, its first repeated cluster, or as many as
    // the size needs.
    int64_t CountChain() const;

    FatDirEntry* entry_;
    int64_t position_ = 0;
    bool failed_ = false;
    bool cancelled_ = false;
    // Where the last chain read ended, so sequential reads do not re-walk the chain.
    int64_t cursorIndex_ = -1;
    uint32_t cursorCluster_ = 0;
    int64_t chainClusters_ = -1;
    size_t runIndex_ = 0;
    int64_t runStart_ = -1;
};

class FatDirEntry final : public StreamSource {
public:
    explicit FatDirEntry(FatVolume* volume);
    ~FatDirEntry() override;
    FatDirEntry(const FatDirEntry&) = delete;
    FatDirEntry& operator=(const FatDirEntry&) = delete;

    ByteStream* DataStream() override { return Stream(); }
    FatDataStream* Stream();
    EntryStream* CommonStream() { return &commonStream_; }

    const std::u16string& LongFileName() const { return longFilename_; }
    const std::u16string& ShortFileName() const { return shortFilename_; }
    const std::u16string& Fullpath() const { return fullPath_; }
    // The folder's path is its parent's full path (not kept twice).
    const std::u16string& Folder() const;
    int64_t StartSector() const { return startSector_; }
    int64_t EntrySector() const { return entrySector_; }
    int32_t EntryOffset() const { return entryOffset_; }
    int64_t FileSize() const { return filesize_; }
    bool isDeleted() const { return FisDeleted; }
    bool isDirectory() const { return FisDirectory; }
    int32_t Quality() const { return quality_; }
    FatDirEntry* ParentDirEntry() const { return parentDirEntry_; }
    int64_t CreateTime() const { return createTime_; }
    int64_t AlteredTime() const { return alteredTime_; }
    int64_t ReadTime() const { return readTime_; }
    uint32_t FileFlags() const { return fileFlags_; }
    bool DeepScanFound() const { return deepScanFound_; }
    bool Direct() const { return direct_; }
    uint32_t FirstCluster() const { return firstCluster_; }
    // Smart mode: the clusters placed for a deleted file as (first cluster, length) runs; empty
    // when the file is read as consecutive clusters.
    const std::vector<std::pair<uint32_t, uint32_t>>& PlacedRuns() const { return runs_; }
    // Folder facts, computed once when the volume has been opened (the tree never changes later).
    bool HasFiles() const { return hasFiles_; }
    bool HasDeletedDescendants() const { return hasDeleted_; }
    int64_t FolderBaseSize() const { return baseSize_; }
    int64_t FoldertotalSize() const { return totalSize_; }

    size_t Count() const { return children_.size(); }
    FatDirEntry* Child(size_t i) const { return children_[i]; }
    const std::vector<FatDirEntry*>& Children() const { return children_; }

    // The record handed out by enumeration, created on first use.
    _ItemData* Data();

private:
    friend class FatVolume;
    friend class FatDataStream;

    void CalculateQuality();

    bool FisDirectory = false;
    std::u16string shortFilename_;
    std::u16string longFilename_;
    int64_t readTime_ = 0;
    int64_t createTime_ = 0;
    uint32_t fileFlags_ = 0;
    int64_t alteredTime_ = 0;
    bool FisDeleted = false;
    FatDirEntry* parentDirEntry_ = nullptr;
    int64_t filesize_ = 0;
    int32_t entryOffset_ = -1;
    std::u16string fullPath_;
    std::unique_ptr<FatDataStream> stream_;
    FatVolume* volume_;
    int32_t quality_ = 0;
    bool deepScanFound_ = false;
    std::unique_ptr<_ItemData> data_;
    int64_t startSector_ = 0;
    int64_t entrySector_ = 0;
    EntryStream commonStream_;
    bool direct_ = false;
    uint32_t firstCluster_ = 0;
    // The record itself says deleted (0xE5) or was found by the deep scan; an entry that is
    // deleted only because its folder is keeps its own first character and long name.
    bool ownDeleted_ = false;
    // Byte 12 of the short entry: 0x08 lower-case base name, 0x10 lower-case extension.
    uint8_t caseBits_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
    // Children are owned by the volume's node list; these only point.
    std::vector<FatDirEntry*> children_;
    bool hasFiles_ = false;
    bool hasDeleted_ = false;
    int64_t baseSize_ = 0;
    int64_t totalSize_ = 0;
};

class FatVolume final : public CommonVolume {
public:
    // Folders nested deeper than this, or whose path is longer, are listed but not entered: a
    // crafted volume cannot build paths of unbounded length.
    static constexpr int kMaxDepth = 4096;
    static constexpr size_t kMaxPath = 8192;
    // RecycleEntry's result when anything could not be created, read or written in full, or
    // the save was cancelled.
    static constexpr int64_t kRecycleFailed = -1;

    FatVolume();
    ~FatVolume() override;

    int32_t OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) override;
    // Opt-in, set before OpenVolume: deleted files are placed around the clusters that other
    // entries hold instead of being read as consecutive clusters (see PlaceDeletedFiles).
    void SetSmartMode(bool on) { smart_ = on; }
    bool SmartMode() const { return smart_; }
    // The boot sector claims more sectors than the source holds.
    bool SourceTruncated() const { return claimedClusterCount_ > clusterCount_; }
    // OpenVolume's result when the root folder cannot be read (the sector-corrupt code): the
    // volume stays open with what a deep scan found, and RootProblem says where and why.
    static constexpr int32_t kRootUnreadable = 9;
    const std::string& RootProblem() const { return rootProblem_; }
    bool isFolderEmpty(PItemData entry) override;
    bool HasDeletedChilds(PItemData entry) override;
    int32_t SubFolderCount(PItemData entry) override;
    bool EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) override;
    void StartEnumeration(PEnumOptions options, _EnumResult* result) override;
    int64_t RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                         bool RestoreExistingFiles) override;
    bool PathToID(std::u16string_view path, int64_t& id, int64_t& idx) override;
    void ListedDeletedFirstClusters(std::vector<int64_t>& out) override;

    FatDirEntry* RootDir() const { return rootDir_; }
    const DriveFacts* DriveInfo() const { return driveInfo_.get(); }
    int64_t TotalCount() const { return totalCount_; }
    bool isDeepScanning() const { return FisDeepScanning; }
    // The OEM code page short names are decoded with; set before OpenVolume.
    void SetCodePage(int codepage) { codePage_ = codepage; }

    // FAT value of a cluster in FAT32 value space; a cluster whose entry lies beyond the FAT
    // copy reads as end of chain.
    uint32_t GetFatEntry(int64_t cluster) const;
    int64_t ClusterToSector(int64_t cluster) const;
    int64_t SectorToCluster(int64_t sector) const;
    // Data clusters are 2 .. ClusterCount + 1 (the clusters the source holds).
    bool IsValidCluster(int64_t cluster) const;
    // Within the cluster range the boot sector claims, which may run past the source's end.
    bool IsClaimedCluster(int64_t cluster) const;
    // The node at (sector, offset); the root answers to its own sector with offset -1.
    FatDirEntry* GetEntryBySectorOffset(int64_t sector, int32_t offset) const;

    int64_t SectorCount() const { return sectorCount_; }
    uint32_t BytesPerSector() const { return bytesPerSector_; }
    uint32_t BytesPerCluster() const { return bytesPerCluster_; }
    int64_t ClusterCount() const { return clusterCount_; }
    DriveFsType FatType() const { return fatType_; }

    // Reads `len` bytes at a byte offset of the volume.  Bytes past the end of the volume are
    // not delivered (the result is what was); a sector that cannot be read reads as zeros.
    size_t ReadVolume(int64_t offset, uint8_t* dst, size_t len);

private:
    friend class FatDirEntry;
    friend class FatDataStream;

    void Clear();
    bool IsSectorVisited(int64_t sector) const;
    void MarkSectorVisited(int64_t sector);
    bool IsPlausibleEntry(const uint8_t* raw, bool deep) const;
    static bool IsLongNameEntry(const uint8_t* raw) { return raw[11] == 0x0F; }
    // Walks directory D.  deep: the whole-volume search for lost directory records.
    bool ScanDirectory(FatDirEntry* D, bool fixedRoot, bool deep, int depth);
    // The directory bytes in front of an entry: the chunk up to it, and the chunk this walk read
    // just before (empty when there is none).
    struct Preceding {
        const uint8_t* chunk;
        size_t pos;
        const std::vector<uint8_t>* previous;
    };
    struct WalkFrame;
    // Takes the record at (sector, offset) into D; returns the node when it is new.
    FatDirEntry* TakeEntry(FatDirEntry* D, int64_t sector, int32_t offset, const Preceding& before, bool deep);
    void ReadLongFileName(FatDirEntry* N, const Preceding& before);
    void MoveEntry(FatDirEntry* E, FatDirEntry* D);
    void ComputeFolderFacts();
    // A cluster at `sector`, other than D's first one, that begins with a "." record naming
    // another cluster: the first cluster of a different folder.
    bool StartsOtherFolder(int64_t sector, const FatDirEntry* D);
    // The deleted state follows the parent: recounts a moved subtree.
    void SetDeleted(FatDirEntry* N, bool deleted);
    void ClaimCluster(int64_t cluster);
    bool IsClaimed(int64_t cluster) const;
    bool IsFreeCluster(int64_t cluster) const;
    // After the walk: claims every deleted entry's first cluster and rates each deleted file
    // again, its claimed clusters counting as not free.
    void RateAgainstClaims();
    // Clusters in [from, to) claimed by an entry while the FAT marks them free.
    int64_t ClaimedFreeClusters(int64_t from, int64_t to) const;
    // Smart mode, after the walk: gives every deleted file its clusters.
    void PlaceDeletedFiles();
    void BuildUsedTable();
    int64_t UsedBelow(int64_t cluster) const;
    // Clusters in [from, to) that the FAT marks in use (any value but 0).
    int64_t UsedClusters(int64_t from, int64_t to) const;
    bool ReportScanProgress(int64_t sector);

    FatDirEntry* Locate(PItemData entry) const;
    void FillItemData(FatDirEntry* N);
    bool EnumerateEntries(FatDirEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                          _EnumResult& result);
    int64_t RecycleNode(FatDirEntry* D, const std::filesystem::path& DestinationFolder, bool RestoreExistingFiles);
    static bool Selected(const FatDirEntry* child, bool includeAll);
    int64_t SizeOfEntryTree(FatDirEntry* N, bool includeAll) const;
    int64_t SaveEntryTree(FatDirEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                          bool& cancelled);
    int64_t SaveFile(FatDirEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled);

    static uint64_t Key(int64_t sector, int32_t offset) {
        return (static_cast<uint64_t>(sector) << 16) | static_cast<uint16_t>(offset);
    }

    std::unique_ptr<DriveFacts> driveInfo_;
    std::vector<uint8_t> mainFat_;
    std::vector<uint8_t> bitmap_;
    // One bit per cluster in use, with the count of set bits before each word, so a quality
    // estimate costs O(1) at about a quarter of a byte per cluster.
    std::vector<uint64_t> usedBits_;
    std::vector<uint32_t> usedRank_;
    int64_t usedEntries_ = 0;
    int64_t totalCount_ = 0;
    bool FisDeepScanning = false;
    int codePage_ = 437;
    FatDirEntry* rootDir_ = nullptr;
    int32_t sectorsPerCluster_ = 0;

    // Every node, owned flat so that a moved node changes only pointers.
    std::vector<std::unique_ptr<FatDirEntry>> nodes_;
    std::unordered_map<uint64_t, FatDirEntry*> index_;
    int64_t sectorCount_ = 0;
    uint32_t bytesPerSector_ = 0;
    uint32_t bytesPerCluster_ = 0;
    int64_t clusterCount_ = 0;
    int64_t claimedClusterCount_ = 0;
    int64_t firstDataSector_ = 0;
    int64_t rootDirStartSector_ = 0;
    int64_t rootDirSectorCount_ = 0;
    DriveFsType fatType_ = dfst_UNKNOWN;
    int64_t lastReportSector_ = 0;
    bool scanCancelled_ = false;
    bool smart_ = false;
    std::string rootProblem_;
    // During the open: one bit per cluster that belongs to an entry (see fat_smart.cpp), and
    // those of them the FAT marks free, with their running count.
    std::vector<uint64_t> claimed_;
    std::vector<uint64_t> otherBits_;
    std::vector<uint32_t> otherRank_;
    // Truncated sources, during the open: per cluster, how many clusters of its chain lie in the
    // source before one past the source's end (kNever: none does).
    std::vector<uint32_t> inSourceRun_;
    static constexpr uint32_t kNever = 0xFFFFFFFE;
    void BuildInSourceRuns();
};

}  // namespace undelix
