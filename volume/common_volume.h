// The abstract volume reader every file-system reader derives from, the shared filters, and
// the stream adapter through which callers read any entry's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonfs_funcs.h"
#include "include/undelfs_records.h"

namespace undelix {

enum class SeekOrigin { Begin, Current, End };

// A seekable, read-only byte stream with 64-bit positions.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Bytes delivered (0 at or past the end, or on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // New position; no clamping.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Write(const void*, int64_t) { return 0; }
    virtual int64_t Size() const = 0;
    // True when the last Read came up short because the source failed or a callback asked to
    // stop, rather than because the data ended.
    virtual bool LastReadFailed() const { return false; }
};

// Implemented by the FAT directory-entry object and the NTFS attribute object.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // The entry's stream, owned by the source.
    virtual ByteStream* DataStream() = 0;
};

class EntryStream {
public:
    // A file found by content (the third kind of source, beside FAT entries and NTFS attributes).
    void SetCarvedFile(StreamSource* f) { carvedFile_ = f; }
    StreamSource* FatEntry() const { return fatEntry_; }
    void SetFatEntry(StreamSource* e) { fatEntry_ = e; }
    StreamSource* NTFSAttribute() const { return ntfsAttribute_; }
    void SetNTFSAttribute(StreamSource* a) { ntfsAttribute_ = a; }
    // Created on first use; owned by the entry or attribute, never by the caller.
    ByteStream* Stream();

private:
    StreamSource* fatEntry_ = nullptr;
    StreamSource* ntfsAttribute_ = nullptr;
    ByteStream* stream_ = nullptr;
    StreamSource* carvedFile_ = nullptr;
};

// Precompiled name mask ("*.doc", "a?c", "[a-c]*", "[!x]*" or a ';' list); case-insensitive.
// An unclosed '[' matches itself literally.
class MaskMatcher {
public:
    explicit MaskMatcher(std::u16string_view mask);
    bool Matches(std::u16string_view name) const;
    bool MatchesAll() const { return all_; }

private:
    std::vector<std::u16string> parts_;  // lower-cased
    bool all_ = false;
};

// Called from DoSlowDown so a host on a UI thread can keep its window alive.
using MessagePumpHook = void (*)(void* user);
void SetMessagePumpHook(MessagePumpHook hook, void* user);

namespace carve {
class CarvedTree;
class FreeSpacePass;
}

class CommonVolume {
public:
    CommonVolume();
    virtual ~CommonVolume();
    CommonVolume(const CommonVolume&) = delete;
    CommonVolume& operator=(const CommonVolume&) = delete;

    // Slot 0: stores the flags, closes any device, opens the drive's device; 0 or 1.
    virtual int32_t OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport);
    virtual bool isFolderEmpty(PItemData entry) = 0;
    virtual bool HasDeletedChilds(PItemData entry) = 0;
    virtual int32_t SubFolderCount(PItemData entry) = 0;
    virtual bool EntryIsIndirectChildOf(PItemData entry, int64_t parentId, int64_t parentIdEx) = 0;
    virtual void StartEnumeration(PEnumOptions options, _EnumResult* result) = 0;
    virtual int64_t RecycleEntry(PItemData entry, const std::filesystem::path& DestinationFolder,
                                 bool RestoreExistingFiles) = 0;
    virtual bool PathToID(std::u16string_view path, int64_t& id, int64_t& idx) = 0;

    // Closes the device: 0 when one was open, 3 otherwise.  The drive becomes '\'.
    int32_t CloseVolume();
    static std::string ErrorToString(int32_t id);
    void DoSlowDown();
    bool ReportProgress(int32_t status, int64_t current, int64_t total);
    bool ReportItem(PItemData item, int64_t current, int64_t total);

    static bool MatchesMaskMulti(std::u16string_view AFileName, std::u16string_view AWildMask);
    // Both bounds inclusive; a date type other than the three defined ones never matches.
    static bool MatchesDate(int64_t createTime, int64_t alteredTime, int64_t readTime, const _EnumOptions& options);
    static bool MatchesFlags(bool isdir, uint32_t fileflags, const _EnumOptions& options);

    VolumeHandle VolumeHandleValue() const { return volume_; }
    char16_t Drive() const { return drive_; }
    bool SlowDown() const { return doSlowDown_; }
    void SetSlowDown(bool v) { doSlowDown_ = v; }
    const _EnumResult& Stats() const { return stats_; }
    void* CallBackUserData() const { return callBackUserData_; }
    void SetCallBackUserData(void* p) { callBackUserData_ = p; }
    TOnProgressCallback OnProgressCallBack() const { return onProgressCallBack_; }
    void SetOnProgressCallBack(TOnProgressCallback cb) { onProgressCallBack_ = cb; }
    TEnumSubItems_Callback OnEnumerateCallBack() const { return onEnumerateCallback_; }
    void SetOnEnumerateCallBack(TEnumSubItems_Callback cb) { onEnumerateCallback_ = cb; }
    PItemData RootEntry() const { return rootEntry_; }
    PItemData UnknownFilesAndFolders() const { return unknownFilesAndFolder_; }
    bool ExtendedScan() const { return extendedScan_; }
    bool UndeleteSupport() const { return undeleteSupport_; }
    bool IsRecycling() const { return isRecycling_; }

    // Recovery by content: one pass over the free clusters after the open, its files under a
    // third base entry.  0 done, 10 stopped by the progress callback (what was found so far is
    // kept), 1 the volume's clusters cannot be laid out (not FAT, exFAT or NTFS).
    int32_t CarveFreeSpace();
    // Recovery by content chosen together with the deep scan: set before OpenVolume, so that the
    // deep scan's pass over the clusters carries the search with it and each block is read once.
    // CarveFreeSpace then only settles what that pass found.
    void SetCarveWithDeepScan(bool on) { FCarveWithDeepScan = on; }
    // Whether the search ran beside the deep scan and waits for CarveFreeSpace.
    bool CarveStarted() const { return FSharedPass != nullptr; }
    // The tree of files found by content; null until CarveFreeSpace ran.
    carve::CarvedTree* Carved() const { return carved_.get(); }
    // First clusters of the deleted files the reader lists: a file found by content that starts
    // there is left to its entry.
    virtual void ListedDeletedFirstClusters(std::vector<int64_t>& out) { (void)out; }

    // Reads straight from the open source (bypassing the handle table): exactly `len` bytes at a
    // byte offset of the volume, false on any failure.
    bool ReadBytes(uint64_t offset, void* buf, size_t len);
    // The bytes in place when the source maps them (see VolumeSource::MapRange), else null.
    MappedBytes MapBytes(uint64_t offset, size_t len);
    void AdviseSequential(uint64_t offset, uint64_t len);
    // See VolumeSource::ReadAheadWindow and ReadAhead.
    uint64_t ReadAheadWindow() const;
    void ReadAhead(uint64_t offset, uint64_t len);
    // Size of the open source in bytes, 0 when none is open.
    uint64_t SourceSize() const;

protected:
    // Called by a reader's deep scan when it starts, before each stretch it reads (the byte
    // offset where the stretch begins: the search catches up over everything before it, through
    // the same blocks), and when it ends (stopped: the user stopped it, so does the search).
    // Nothing happens unless SetCarveWithDeepScan asked for it.  While the pass runs, ReadBytes
    // reads through its blocks.
    void BeginSharedPass();
    void SharedPassAt(uint64_t offset);
    void EndSharedPass(bool stopped);

    // Save bookkeeping for readers' RecycleEntry.
    void BeginRecycling(std::u16string_view fullPath, int64_t totalBytes);
    void EndRecycling();
    // Each file's outcome during a save, to the progress callback (the file statuses of
    // undelfs_records.h), with currentData_ as the entry's path; a failure is logged too.
    // True when the host asks to stop.
    bool ReportFileSaved(const std::filesystem::path& target, int64_t bytes, int64_t size);
    bool ReportFileFailed(const std::filesystem::path& target, std::string_view reason, int64_t bytes, int64_t size);
    // Whether the host answered "stop" to any callback since BeginRecycling.
    bool SaveStopped() const { return saveStopped_; }

    _EnumResult stats_{};
    PItemData unknownFilesAndFolder_ = nullptr;
    PItemData rootEntry_ = nullptr;
    VolumeHandle volume_ = 0;
    char16_t drive_ = u'\\';
    bool extendedScan_ = false;
    TOnProgressCallback onProgressCallBack_ = nullptr;
    void* callBackUserData_ = nullptr;
    std::u16string currentData_;
    bool isRecycling_ = false;
    bool saveStopped_ = false;
    int64_t currentRecyclingRead_ = 0;
    int64_t totalRecyclingSize_ = 0;
    bool doSlowDown_ = false;
    uint32_t slowDownTick_ = 0;
    bool undeleteSupport_ = false;
    std::u16string rootString_;
    TEnumSubItems_Callback onEnumerateCallback_ = nullptr;

private:
    friend class carve::CarvedTree;
    std::shared_ptr<VolumeSource> source_;
    std::unique_ptr<carve::CarvedTree> carved_;
    std::unique_ptr<carve::FreeSpacePass> FSharedPass;
    bool FSharedPassReading = false;
    bool FCarveWithDeepScan = false;
    std::u16string unknownName1_, unknownName2_;
};

// The text freed together with a record (strTypeName): allocate with malloc.
void FreeRecordText(_ItemData* item);

}  // namespace undelix
