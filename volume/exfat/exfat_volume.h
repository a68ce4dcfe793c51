// The exFAT reader: the active FAT and allocation bitmap in memory, a tree of every live and
// deleted entry set, the entries' data streams, saving, enumeration and the deep scan for lost
// entry sets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

#include "common_volume.h"
#include "exfat/exfat_format.h"

namespace undelix {

class TExfatVolume;
class TExfatEntry;

// Read-only stream over one entry's clusters.  Bytes between ValidDataLength and DataLength
// read as zeros; a read that runs short because the clusters or the source end fails.
class TExfatDataStream final : public TByteStream {
public:
    explicit TExfatDataStream(TExfatEntry* entry) : FEntry(entry) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;
    bool LastReadFailed() const override { return FFailed; }
    bool LastReadCancelled() const { return FCancelled; }

private:
    TExfatEntry* FEntry;
    int64_t FPosition = 0;
    bool FFailed = false;
    bool FCancelled = false;
};

// How a deleted entry's clusters were found, best evidence first.
enum class ExfatPlacement : uint8_t { Live, NoFatChain, IntactChain, ContiguousGuess, None };

class TExfatEntry final : public TStreamSource {
public:
    TExfatEntry() { FCommonStream.SetFatEntry(this); }
    TByteStream* DataStream() override;
    TCommonStream* CommonStream() { return &FCommonStream; }

    // NUL-terminated, kept by the volume.
    std::u16string_view Name() const { return FName; }
    // Built on first use: most entries of a large volume are never shown by path.
    const std::u16string& FullPath();
    const std::u16string& Folder();
    bool IsDirectory() const { return FIsDirectory; }
    bool IsDeleted() const { return FIsDeleted; }
    int64_t DataLength() const { return FDataLength; }
    int64_t ValidDataLength() const { return FValidDataLength; }
    int32_t Quality() const { return FQuality; }
    ExfatPlacement Placement() const { return FPlacement; }
    uint32_t FirstCluster() const { return FFirstCluster; }
    TExfatEntry* Parent() const { return FParent; }
    const std::vector<TExfatEntry*>& Children() const { return FChildren; }
    // (first cluster, count) runs that hold the data, in file order; lazily built for live files.
    const std::vector<std::pair<uint32_t, uint32_t>>& Runs();
    _ItemData* Data();

private:
    friend class TExfatVolume;
    friend class TExfatDataStream;

    TExfatVolume* FVolume = nullptr;
    std::u16string_view FName;
    std::u16string FFullPath;
    size_t FPathLength = 0;  // of the full path, known before it is built
    TExfatEntry* FParent = nullptr;
    std::vector<TExfatEntry*> FChildren;
    bool FIsDirectory = false;
    bool FIsDeleted = false;
    bool FOwnDeleted = false;  // the set itself is deleted, not only its folder
    bool FDeepScanFound = false;
    bool FNoFatChain = false;
    bool FRunsBuilt = false;
    ExfatPlacement FPlacement = ExfatPlacement::Live;
    uint16_t FAttributes = 0;
    uint32_t FFirstCluster = 0;
    int64_t FDataLength = 0;
    int64_t FValidDataLength = 0;
    int64_t FCreateTime = 0, FModifiedTime = 0, FAccessTime = 0;
    int64_t FEntrySector = 0;
    int32_t FEntryOffset = -1;
    int32_t FQuality = 0;
    std::vector<std::pair<uint32_t, uint32_t>> FRuns;
    std::unique_ptr<TExfatDataStream> FStream;
    std::unique_ptr<_ItemData> FData;
    TCommonStream FCommonStream;
    bool FHasFiles = false, FHasDeleted = false;
    int64_t FBaseSize = 0, FTotalSize = 0;
};

class TExfatVolume final : public TCommonVolume {
public:
    static constexpr int kMaxDepth = 4096;
    static constexpr size_t kMaxPath = 8192;
    // A directory holds at most 256 MiB of entries.
    static constexpr int64_t kMaxDirectoryBytes = int64_t{256} << 20;
    static constexpr int64_t kRecycleFailed = -1;

    TExfatVolume() = default;
    ~TExfatVolume() override;

    int32_t OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) override;
    bool isFolderEmpty(PItemData entry) override;
    bool HasDeletedChilds(PItemData entry) override;
    int32_t SubFolderCount(PItemData entry) override;
    bool EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) override;
    void StartEnumeration(PEnumOptions options, _EnumResult* result) override;
    int64_t RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                         bool RestoreExistingFiles) override;
    bool PathToID(std::u16string_view path, int64_t& id, int64_t& idx) override;
    void ListedDeletedFirstClusters(std::vector<int64_t>& out) override;

    TExfatEntry* RootDir() const { return FRoot; }
    const exfat::Boot& Boot() const { return FBoot; }
    const std::u16string& Label() const { return FLabel; }
    bool UpcaseTableTrusted() const { return FUpcaseOk; }
    uint32_t BytesPerCluster() const { return FBoot.BytesPerCluster(); }
    // The node at (sector, offset); the root answers to its own sector with offset -1.
    TExfatEntry* EntryAt(int64_t sector, int32_t offset) const;

    // FAT value of a cluster from the active FAT; 0xFFFFFFFF past the table.
    uint32_t FatValue(uint32_t cluster) const;
    bool IsHeapCluster(uint64_t cluster) const { return cluster >= 2 && cluster - 2 < FHeapClusters; }
    bool IsClusterInUse(uint32_t cluster) const;
    uint64_t ClusterOffset(uint32_t cluster) const;
    char16_t Upcase(char16_t c) const;
    // Reads `len` bytes at a byte offset of the volume; false when the source cannot deliver them.
    bool ReadVolume(uint64_t offset, void* dst, size_t len);

private:
    friend class TExfatEntry;
    friend class TExfatDataStream;

    bool LoadFat();
    void LoadRootSpecials(const std::vector<uint8_t>& root);
    bool LoadBitmap(uint32_t first, uint64_t length);
    void LoadUpcase(uint32_t first, uint64_t length, uint32_t checksum);
    // The clusters of a live chain or contiguous run, at most `clusters` of them.
    std::vector<std::pair<uint32_t, uint32_t>> LiveRuns(uint32_t first, uint64_t clusters, bool noFatChain,
                                                        bool* complete) const;
    void PlaceDeleted(TExfatEntry* N);
    bool ReadRuns(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint64_t bytes, std::vector<uint8_t>& out);
    void WalkTree();
    // Takes the entry sets of one directory's bytes into D.  `positions` maps each cluster of
    // the buffer to its volume cluster, for the entries' identities.
    // Clusters of `runs` that an earlier folder already took hold no entries of D's: skips them.
    void TakeEntries(TExfatEntry* D, const std::vector<uint8_t>& bytes,
                     const std::vector<std::pair<uint32_t, uint32_t>>& runs, bool deep,
                     std::vector<std::pair<TExfatEntry*, int>>* folders, int depth,
                     const std::vector<bool>* alreadyRead = nullptr);
    TExfatEntry* TakeSet(TExfatEntry* D, const uint8_t* set, size_t avail, uint64_t volumeOffset, bool deep,
                         size_t* consumed);
    void DeepScan();
    void ComputeFolderFacts();
    // Marks the clusters of a folder as read; which of them some folder had read before.
    std::vector<bool> MarkDirectoryClusters(const std::vector<std::pair<uint32_t, uint32_t>>& runs);
    bool ScanProgress(int64_t done, int64_t total);

    TExfatEntry* Locate(PItemData entry) const;
    void FillItemData(TExfatEntry* N);
    bool EnumerateEntries(TExfatEntry* start, const _EnumOptions& options, const MaskMatcher& mask, _EnumResult& result);
    static bool Selected(const TExfatEntry* c, bool includeAll);
    int64_t SizeOfTree(TExfatEntry* N, bool includeAll) const;
    int64_t SaveTree(TExfatEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed, bool& cancelled);
    int64_t SaveFile(TExfatEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled);

    exfat::Boot FBoot{};
    uint64_t FHeapClusters = 0;  // heap clusters the source holds
    std::u16string FLabel;
    std::vector<uint32_t> FFat;
    // Scratch of LiveRuns: the clusters of the chain being followed (cleared after each).
    mutable std::vector<uint64_t> FChainSeen;
    std::vector<uint8_t> FBitmap;
    bool FBitmapOk = false;
    std::vector<char16_t> FUpcase;
    bool FUpcaseOk = false;
    // Clusters already read as some directory's entries: a folder is entered once.
    std::vector<uint64_t> FDirClusters;
    // Clusters given to deleted files by their chain: a cluster is given once.
    std::vector<uint64_t> FClaimed;
    // Nodes and names in blocks: a card holds hundreds of thousands of entries.
    static constexpr size_t kNodeBlock = 4096;
    static constexpr size_t kNameBlock = 65536;
    TExfatEntry* NewNode();
    std::u16string_view KeepName(std::u16string_view name);
    template <typename F>
    void ForEachNode(F&& f) {
        for (size_t b = 0; b < FNodeBlocks.size(); ++b)
            for (size_t i = 0; i < (b + 1 == FNodeBlocks.size() ? FNodesUsed : kNodeBlock); ++i) f(&FNodeBlocks[b][i]);
    }
    std::vector<std::unique_ptr<TExfatEntry[]>> FNodeBlocks;
    size_t FNodesUsed = 0;
    std::vector<std::unique_ptr<char16_t[]>> FNameBlocks;
    size_t FNameUsed = kNameBlock;
    // (volume byte offset of the set, node), sorted once the open is done.
    std::vector<std::pair<uint64_t, TExfatEntry*>> FIndex;
    // Sets taken by the deep scan: a lost folder's clusters may have been searched already.
    std::set<uint64_t> FDeepKeys;
    bool FDeepScanning = false;
    TExfatEntry* FRoot = nullptr;
    int64_t FLastReport = 0;
    bool FScanCancelled = false;
};

}  // namespace undelix
