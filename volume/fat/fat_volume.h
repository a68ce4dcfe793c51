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

class TFATVolume;
class TFatDirEntry;

// Read-only stream over one entry: a live file through its cluster chain, a deleted file as the
// consecutive sectors from its first cluster (or, in smart mode, the clusters placed for it).
// A read that runs short because the source does not hold the data fails (LastReadFailed).
class TFATDataStream final : public TByteStream {
public:
    explicit TFATDataStream(TFatDirEntry* entry) : FEntry(entry) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;
    bool LastReadFailed() const override { return FFailed; }
    // The last read was stopped by the progress callback (as opposed to running short).
    bool LastReadCancelled() const { return FCancelled; }
    TFatDirEntry* Entry() const { return FEntry; }

private:
    int64_t ReadChain(uint8_t* dst, int64_t pos, int64_t count);
    // A deleted file: consecutive sectors from its first cluster, or the clusters the smart
    // placement gave it.
    int64_t ReadDeleted(uint8_t* dst, int64_t pos, int64_t count);
    // Clusters of a live file's chain, up to its end, its first repeated cluster, or as many as
    // the size needs.
    int64_t CountChain() const;

    TFatDirEntry* FEntry;
    int64_t FPosition = 0;
    bool FFailed = false;
    bool FCancelled = false;
    // Where the last chain read ended, so sequential reads do not re-walk the chain.
    int64_t FCursorIndex = -1;
    uint32_t FCursorCluster = 0;
    int64_t FChainClusters = -1;
    size_t FRunIndex = 0;
    int64_t FRunStart = -1;
};

class TFatDirEntry final : public TStreamSource {
public:
    explicit TFatDirEntry(TFATVolume* volume);
    ~TFatDirEntry() override;
    TFatDirEntry(const TFatDirEntry&) = delete;
    TFatDirEntry& operator=(const TFatDirEntry&) = delete;

    TByteStream* DataStream() override { return Stream(); }
    TFATDataStream* Stream();
    TCommonStream* CommonStream() { return &FCommonStream; }

    const std::u16string& LongFileName() const { return FLongFilename; }
    const std::u16string& ShortFileName() const { return FShortFilename; }
    const std::u16string& Fullpath() const { return FFullPath; }
    // The folder's path is its parent's full path (not kept twice).
    const std::u16string& Folder() const;
    int64_t StartSector() const { return FStartSector; }
    int64_t EntrySector() const { return FEntrySector; }
    int32_t EntryOffset() const { return FEntryOffset; }
    int64_t FileSize() const { return FFilesize; }
    bool isDeleted() const { return FisDeleted; }
    bool isDirectory() const { return FisDirectory; }
    int32_t Quality() const { return FQuality; }
    TFatDirEntry* ParentDirEntry() const { return FParentDirEntry; }
    int64_t CreateTime() const { return FCreateTime; }
    int64_t AlteredTime() const { return FAlteredTime; }
    int64_t ReadTime() const { return FReadTime; }
    uint32_t FileFlags() const { return FFileFlags; }
    bool DeepScanFound() const { return FDeepScanFound; }
    bool Direct() const { return FDirect; }
    uint32_t FirstCluster() const { return FFirstCluster; }
    // Smart mode: the clusters placed for a deleted file as (first cluster, length) runs; empty
    // when the file is read as consecutive clusters.
    const std::vector<std::pair<uint32_t, uint32_t>>& PlacedRuns() const { return FRuns; }
    // Folder facts, computed once when the volume has been opened (the tree never changes later).
    bool HasFiles() const { return FHasFiles; }
    bool HasDeletedDescendants() const { return FHasDeleted; }
    int64_t FolderBaseSize() const { return FBaseSize; }
    int64_t FoldertotalSize() const { return FTotalSize; }

    size_t Count() const { return FChildren.size(); }
    TFatDirEntry* Child(size_t i) const { return FChildren[i]; }
    const std::vector<TFatDirEntry*>& Children() const { return FChildren; }

    // The record handed out by enumeration, created on first use.
    _ItemData* Data();

private:
    friend class TFATVolume;
    friend class TFATDataStream;

    void CalculateQuality();

    bool FisDirectory = false;
    std::u16string FShortFilename;
    std::u16string FLongFilename;
    int64_t FReadTime = 0;
    int64_t FCreateTime = 0;
    uint32_t FFileFlags = 0;
    int64_t FAlteredTime = 0;
    bool FisDeleted = false;
    TFatDirEntry* FParentDirEntry = nullptr;
    int64_t FFilesize = 0;
    int32_t FEntryOffset = -1;
    std::u16string FFullPath;
    std::unique_ptr<TFATDataStream> FStream;
    TFATVolume* FVolume;
    int32_t FQuality = 0;
    bool FDeepScanFound = false;
    std::unique_ptr<_ItemData> FData;
    int64_t FStartSector = 0;
    int64_t FEntrySector = 0;
    TCommonStream FCommonStream;
    bool FDirect = false;
    uint32_t FFirstCluster = 0;
    // The record itself says deleted (0xE5) or was found by the deep scan; an entry that is
    // deleted only because its folder is keeps its own first character and long name.
    bool FOwnDeleted = false;
    // Byte 12 of the short entry: 0x08 lower-case base name, 0x10 lower-case extension.
    uint8_t FCaseBits = 0;
    std::vector<std::pair<uint32_t, uint32_t>> FRuns;
    // Children are owned by the volume's node list; these only point.
    std::vector<TFatDirEntry*> FChildren;
    bool FHasFiles = false;
    bool FHasDeleted = false;
    int64_t FBaseSize = 0;
    int64_t FTotalSize = 0;
};

class TFATVolume final : public TCommonVolume {
public:
    // Folders nested deeper than this, or whose path is longer, are listed but not entered: a
    // crafted volume cannot build paths of unbounded length.
    static constexpr int kMaxDepth = 4096;
    static constexpr size_t kMaxPath = 8192;
    // RecycleEntry's result when anything could not be created, read or written in full, or
    // the save was cancelled.
    static constexpr int64_t kRecycleFailed = -1;

    TFATVolume();
    ~TFATVolume() override;

    int32_t OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) override;
    // Opt-in, set before OpenVolume: deleted files are placed around the clusters that other
    // entries hold instead of being read as consecutive clusters (see PlaceDeletedFiles).
    void SetSmartMode(bool on) { FSmart = on; }
    bool SmartMode() const { return FSmart; }
    // The boot sector claims more sectors than the source holds.
    bool SourceTruncated() const { return FClaimedClusterCount > FClusterCount; }
    // OpenVolume's result when the root folder cannot be read (the sector-corrupt code): the
    // volume stays open with what a deep scan found, and RootProblem says where and why.
    static constexpr int32_t kRootUnreadable = 9;
    const std::string& RootProblem() const { return FRootProblem; }
    bool isFolderEmpty(PItemData entry) override;
    bool HasDeletedChilds(PItemData entry) override;
    int32_t SubFolderCount(PItemData entry) override;
    bool EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) override;
    void StartEnumeration(PEnumOptions options, _EnumResult* result) override;
    int64_t RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                         bool RestoreExistingFiles) override;
    bool PathToID(std::u16string_view path, int64_t& id, int64_t& idx) override;
    void ListedDeletedFirstClusters(std::vector<int64_t>& out) override;

    TFatDirEntry* RootDir() const { return FRootDir; }
    const TDriveInfo* DriveInfo() const { return FDriveInfo.get(); }
    int64_t TotalCount() const { return FTotalCount; }
    bool isDeepScanning() const { return FisDeepScanning; }
    // The OEM code page short names are decoded with; set before OpenVolume.
    void SetCodePage(int codepage) { FCodePage = codepage; }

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
    TFatDirEntry* GetEntryBySectorOffset(int64_t sector, int32_t offset) const;

    int64_t SectorCount() const { return FSectorCount; }
    uint32_t BytesPerSector() const { return FBytesPerSector; }
    uint32_t BytesPerCluster() const { return FBytesPerCluster; }
    int64_t ClusterCount() const { return FClusterCount; }
    TDriveFSType FatType() const { return FFatType; }

    // Reads `len` bytes at a byte offset of the volume.  Bytes past the end of the volume are
    // not delivered (the result is what was); a sector that cannot be read reads as zeros.
    size_t ReadVolume(int64_t offset, uint8_t* dst, size_t len);

private:
    friend class TFatDirEntry;
    friend class TFATDataStream;

    void Clear();
    bool IsSectorVisited(int64_t sector) const;
    void MarkSectorVisited(int64_t sector);
    bool IsPlausibleEntry(const uint8_t* raw, bool deep) const;
    static bool IsLongNameEntry(const uint8_t* raw) { return raw[11] == 0x0F; }
    // Walks directory D.  deep: the whole-volume search for lost directory records.
    bool ScanDirectory(TFatDirEntry* D, bool fixedRoot, bool deep, int depth);
    // The directory bytes in front of an entry: the chunk up to it, and the chunk this walk read
    // just before (empty when there is none).
    struct Preceding {
        const uint8_t* chunk;
        size_t pos;
        const std::vector<uint8_t>* previous;
    };
    struct WalkFrame;
    // Takes the record at (sector, offset) into D; returns the node when it is new.
    TFatDirEntry* TakeEntry(TFatDirEntry* D, int64_t sector, int32_t offset, const Preceding& before, bool deep);
    void ReadLongFileName(TFatDirEntry* N, const Preceding& before);
    void MoveEntry(TFatDirEntry* E, TFatDirEntry* D);
    void ComputeFolderFacts();
    // A cluster at `sector`, other than D's first one, that begins with a "." record naming
    // another cluster: the first cluster of a different folder.
    bool StartsOtherFolder(int64_t sector, const TFatDirEntry* D);
    // The deleted state follows the parent: recounts a moved subtree.
    void SetDeleted(TFatDirEntry* N, bool deleted);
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

    TFatDirEntry* Locate(PItemData entry) const;
    void FillItemData(TFatDirEntry* N);
    bool EnumerateEntries(TFatDirEntry* start, const _EnumOptions& options, const MaskMatcher& mask,
                          _EnumResult& result);
    int64_t RecycleNode(TFatDirEntry* D, const std::filesystem::path& DestinationFolder, bool RestoreExistingFiles);
    static bool Selected(const TFatDirEntry* child, bool includeAll);
    int64_t SizeOfEntryTree(TFatDirEntry* N, bool includeAll) const;
    int64_t SaveEntryTree(TFatDirEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed,
                          bool& cancelled);
    int64_t SaveFile(TFatDirEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled);

    static uint64_t Key(int64_t sector, int32_t offset) {
        return (static_cast<uint64_t>(sector) << 16) | static_cast<uint16_t>(offset);
    }

    std::unique_ptr<TDriveInfo> FDriveInfo;
    std::vector<uint8_t> FMainFat;
    std::vector<uint8_t> FBitmap;
    // One bit per cluster in use, with the count of set bits before each word, so a quality
    // estimate costs O(1) at about a quarter of a byte per cluster.
    std::vector<uint64_t> FUsedBits;
    std::vector<uint32_t> FUsedRank;
    int64_t FUsedEntries = 0;
    int64_t FTotalCount = 0;
    bool FisDeepScanning = false;
    int FCodePage = 437;
    TFatDirEntry* FRootDir = nullptr;
    int32_t FSectorsperCluster = 0;

    // Every node, owned flat so that a moved node changes only pointers.
    std::vector<std::unique_ptr<TFatDirEntry>> FNodes;
    std::unordered_map<uint64_t, TFatDirEntry*> FIndex;
    int64_t FSectorCount = 0;
    uint32_t FBytesPerSector = 0;
    uint32_t FBytesPerCluster = 0;
    int64_t FClusterCount = 0;
    int64_t FClaimedClusterCount = 0;
    int64_t FFirstDataSector = 0;
    int64_t FRootDirStartSector = 0;
    int64_t FRootDirSectorCount = 0;
    TDriveFSType FFatType = dfst_UNKNOWN;
    int64_t FLastReportSector = 0;
    bool FScanCancelled = false;
    bool FSmart = false;
    std::string FRootProblem;
    // During the open: one bit per cluster that belongs to an entry (see fat_smart.cpp), and
    // those of them the FAT marks free, with their running count.
    std::vector<uint64_t> FClaimed;
    std::vector<uint64_t> FOtherBits;
    std::vector<uint32_t> FOtherRank;
    // Truncated sources, during the open: per cluster, how many clusters of its chain lie in the
    // source before one past the source's end (kNever: none does).
    std::vector<uint32_t> FInSourceRun;
    static constexpr uint32_t kNever = 0xFFFFFFFE;
    void BuildInSourceRuns();
};

}  // namespace undelix
