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

class ExfatVolume;
class ExfatEntry;

// Read-only stream over one entry's clusters.  Bytes between ValidDataLength and DataLength
// read as zeros; a read that runs short because the clusters or the source end fails.
class ExfatDataStream final : public ByteStream {
public:
    explicit ExfatDataStream(ExfatEntry* entry) : entry_(entry) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override;
    bool LastReadFailed() const override { return failed_; }
    bool LastReadCancelled() const { return cancelled_; }

private:
    ExfatEntry* entry_;
    int64_t position_ = 0;
    bool failed_ = false;
    bool cancelled_ = false;
};

// How a deleted entry's clusters were found, best evidence first.
enum class ExfatPlacement : uint8_t { Live, NoFatChain, IntactChain, ContiguousGuess, None };

class ExfatEntry final : public StreamSource {
public:
    ExfatEntry() { commonStream_.SetFatEntry(this); }
    ByteStream* DataStream() override;
    EntryStream* CommonStream() { return &commonStream_; }

    // NUL-terminated, kept by the volume.
    std::u16string_view Name() const { return name_; }
    // Built on first use: most entries of a large volume are never shown by path.
    const std::u16string& FullPath();
    const std::u16string& Folder();
    bool IsDirectory() const { return isDirectory_; }
    bool IsDeleted() const { return isDeleted_; }
    int64_t DataLength() const { return dataLength_; }
    int64_t ValidDataLength() const { return validDataLength_; }
    int32_t Quality() const { return quality_; }
    ExfatPlacement Placement() const { return placement_; }
    uint32_t FirstCluster() const { return firstCluster_; }
    ExfatEntry* Parent() const { return parent_; }
    const std::vector<ExfatEntry*>& Children() const { return children_; }
    // (first cluster, count) runs that hold the data, in file order; lazily built for live files.
    const std::vector<std::pair<uint32_t, uint32_t>>& Runs();
    _ItemData* Data();

private:
    friend class ExfatVolume;
    friend class ExfatDataStream;

    ExfatVolume* volume_ = nullptr;
    std::u16string_view name_;
    std::u16string fullPath_;
    size_t pathLength_ = 0;  // of the full path, known before it is built
    ExfatEntry* parent_ = nullptr;
    std::vector<ExfatEntry*> children_;
    bool isDirectory_ = false;
    bool isDeleted_ = false;
    bool ownDeleted_ = false;  // the set itself is deleted, not only its folder
    bool deepScanFound_ = false;
    bool noFatChain_ = false;
    bool runsBuilt_ = false;
    ExfatPlacement placement_ = ExfatPlacement::Live;
    uint16_t attributes_ = 0;
    uint32_t firstCluster_ = 0;
    int64_t dataLength_ = 0;
    int64_t validDataLength_ = 0;
    int64_t createTime_ = 0, modifiedTime_ = 0, accessTime_ = 0;
    int64_t entrySector_ = 0;
    int32_t entryOffset_ = -1;
    int32_t quality_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
    std::unique_ptr<ExfatDataStream> stream_;
    std::unique_ptr<_ItemData> data_;
    EntryStream commonStream_;
    bool hasFiles_ = false, hasDeleted_ = false;
    int64_t baseSize_ = 0, totalSize_ = 0;
};

class ExfatVolume final : public CommonVolume {
public:
    static constexpr int kMaxDepth = 4096;
    static constexpr size_t kMaxPath = 8192;
    // A directory holds at most 256 MiB of entries.
    static constexpr int64_t kMaxDirectoryBytes = int64_t{256} << 20;
    static constexpr int64_t kRecycleFailed = -1;

    ExfatVolume() = default;
    ~ExfatVolume() override;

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

    ExfatEntry* RootDir() const { return root_; }
    const exfat::Boot& Boot() const { return boot_; }
    const std::u16string& Label() const { return label_; }
    bool UpcaseTableTrusted() const { return upcaseOk_; }
    uint32_t BytesPerCluster() const { return boot_.BytesPerCluster(); }
    // The node at (sector, offset); the root answers to its own sector with offset -1.
    ExfatEntry* EntryAt(int64_t sector, int32_t offset) const;

    // FAT value of a cluster from the active FAT; 0xFFFFFFFF past the table.
    uint32_t FatValue(uint32_t cluster) const;
    bool IsHeapCluster(uint64_t cluster) const { return cluster >= 2 && cluster - 2 < heapClusters_; }
    bool IsClusterInUse(uint32_t cluster) const;
    uint64_t ClusterOffset(uint32_t cluster) const;
    char16_t Upcase(char16_t c) const;
    // Reads `len` bytes at a byte offset of the volume; false when the source cannot deliver them.
    bool ReadVolume(uint64_t offset, void* dst, size_t len);

private:
    friend class ExfatEntry;
    friend class ExfatDataStream;

    bool LoadFat();
    void LoadRootSpecials(const std::vector<uint8_t>& root);
    bool LoadBitmap(uint32_t first, uint64_t length);
    void LoadUpcase(uint32_t first, uint64_t length, uint32_t checksum);
    // The clusters of a live chain or contiguous run, at most `clusters` of them.
    std::vector<std::pair<uint32_t, uint32_t>> LiveRuns(uint32_t first, uint64_t clusters, bool noFatChain,
                                                        bool* complete) const;
    void PlaceDeleted(ExfatEntry* N);
    bool ReadRuns(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint64_t bytes, std::vector<uint8_t>& out);
    void WalkTree();
    // Takes the entry sets of one directory's bytes into D.  `positions` maps each cluster of
    // the buffer to its volume cluster, for the entries' identities.
    // Clusters of `runs` that an earlier folder already took hold no entries of D's: skips them.
    void TakeEntries(ExfatEntry* D, const std::vector<uint8_t>& bytes,
                     const std::vector<std::pair<uint32_t, uint32_t>>& runs, bool deep,
                     std::vector<std::pair<ExfatEntry*, int>>* folders, int depth,
                     const std::vector<bool>* alreadyRead = nullptr);
    ExfatEntry* TakeSet(ExfatEntry* D, const uint8_t* set, size_t avail, uint64_t volumeOffset, bool deep,
                         size_t* consumed);
    void DeepScan();
    void ComputeFolderFacts();
    // Marks the clusters of a folder as read; which of them some folder had read before.
    std::vector<bool> MarkDirectoryClusters(const std::vector<std::pair<uint32_t, uint32_t>>& runs);
    bool ScanProgress(int64_t done, int64_t total);

    ExfatEntry* Locate(PItemData entry) const;
    void FillItemData(ExfatEntry* N);
    bool EnumerateEntries(ExfatEntry* start, const _EnumOptions& options, const MaskMatcher& mask, _EnumResult& result);
    static bool Selected(const ExfatEntry* c, bool includeAll);
    int64_t SizeOfTree(ExfatEntry* N, bool includeAll) const;
    int64_t SaveTree(ExfatEntry* N, const std::filesystem::path& T, bool includeAll, bool& failed, bool& cancelled);
    int64_t SaveFile(ExfatEntry* N, const std::filesystem::path& T, bool& failed, bool& cancelled);

    exfat::Boot boot_{};
    uint64_t heapClusters_ = 0;  // heap clusters the source holds
    std::u16string label_;
    std::vector<uint32_t> fat_;
    // Scratch of LiveRuns: the clusters of the chain being followed (cleared after each).
    mutable std::vector<uint64_t> chainSeen_;
    std::vector<uint8_t> bitmap_;
    bool bitmapOk_ = false;
    std::vector<char16_t> upcase_;
    bool upcaseOk_ = false;
    // Clusters already read as some directory's entries: a folder is entered once.
    std::vector<uint64_t> dirClusters_;
    // Clusters given to deleted files by their chain: a cluster is given once.
    std::vector<uint64_t> claimed_;
    // Nodes and names in blocks: a card holds hundreds of thousands of entries.
    static constexpr size_t kNodeBlock = 4096;
    static constexpr size_t kNameBlock = 65536;
    ExfatEntry* NewNode();
    std::u16string_view KeepName(std::u16string_view name);
    template <typename F>
    void ForEachNode(F&& f) {
        for (size_t b = 0; b < nodeBlocks_.size(); ++b)
            for (size_t i = 0; i < (b + 1 == nodeBlocks_.size() ? nodesUsed_ : kNodeBlock); ++i) f(&nodeBlocks_[b][i]);
    }
    std::vector<std::unique_ptr<ExfatEntry[]>> nodeBlocks_;
    size_t nodesUsed_ = 0;
    std::vector<std::unique_ptr<char16_t[]>> nameBlocks_;
    size_t nameUsed_ = kNameBlock;
    // (volume byte offset of the set, node), sorted once the open is done.
    std::vector<std::pair<uint64_t, ExfatEntry*>> index_;
    // Sets taken by the deep scan: a lost folder's clusters may have been searched already.
    std::set<uint64_t> deepKeys_;
    bool deepScanning_ = false;
    ExfatEntry* root_ = nullptr;
    int64_t lastReport_ = 0;
    bool scanCancelled_ = false;
};

}  // namespace undelix
