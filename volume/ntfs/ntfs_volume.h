// NtfsVolume: the NTFS reader.  OpenVolume reads the whole MFT, deleted
// records included, into a compact in-memory tree; enumeration, folder questions, PathToID and
// saving work on that tree and read the volume again only for file data.
//
// Choices a caller can rely on (where the format leaves them open):
//
// * Root identity.  After every OpenVolume, successful or not, RootEntry() is (lEntryID 5,
//   lEntryIDEx -1), a folder, not deleted, strFullPath "X:\" of the letter given.  After a
//   failed open (codes 1, 2, 8) the volume holds no records: enumerating the root gives code 20,
//   the folder questions give their neutral answers (empty, no deleted children, 0 sub-folders),
//   RecycleEntry writes nothing and returns 0.
// * Quality of an attribute whose data runs were not decoded (the volume was opened without
//   undelete support): 0, i.e. "not recoverable through this volume".  Listed items carry
//   wQuality 0 in that mode anyway, so a minimum-quality filter above 0 lists no non-resident
//   stream.  A resident stream always reports 100; a decoded non-resident stream at most 99;
//   clusters of runs that lie outside the volume (or beyond the allocation bitmap) count as
//   reused.  When the bitmap cannot be read, deleted streams keep 99 (the failure is logged).
// * Damaged records.  A record that fails its update sequence (bad sequence number, an update
//   sequence offset other than 0x2A/0x30, an array outside the record) is left out and the open
//   returns 9; record 0 failing gives 8 with nothing loaded.  An attribute of length 0 or one
//   that runs past its record ends that record's attribute walk; a run list that runs past its
//   attribute ends there.  Parent chains that loop end: paths then begin with the
//   "Unknown Folder (n_s) " text of the folder that closes the loop.
// * Data runs: a run that ends on the volume's last cluster is kept; one that starts on cluster 0
//   or below, or ends past the volume, reads as zeros (its VCNs are kept, so later runs stay in
//   place).  Bytes past an attribute's initialized size read as zeros.  Compressed streams
//   (LZNT1, any compression-unit size up to 256 clusters) are decompressed when read; the last
//   decompressed unit is cached per attribute.
// * Under -2 a deleted record without any file name is listed (under its placeholder name)
//   whatever the mask.
// * A record that is not in use and has no attribute the reader keeps (standard information,
//   file name, data) is an empty position: formatting leaves many such records, and they hold
//   nothing to list or recover.
// * The MFT is read in 1 MiB chunks and each record repaired and parsed where it lies in the
//   chunk; with UNDELIX_SCAN_MAP=1 it is parsed in read-only mappings of the source instead, 16
//   MiB within one of its extents at a time (not for block devices), and only a record that is
//   kept is copied, to have its update sequence repaired.  An unused record is never copied.  The extents come from the data runs of record 0 and,
//   when record 0 carries an attribute list, from $MFT's extension records.  Records that cannot
//   be read are left out (result 9).  Large MFTs are parsed by two threads, each over one half;
//   records, log lines and results are the same as with one (UNDELIX_SCAN_THREADS=1 forces one).  Resident data values are not kept in memory: they are read
//   from their MFT record again when the stream is read.
// * Progress during the open: status 1 (record position, record count) each time the percentage
//   changes, and a final (1, 1, 1); the MFT read itself is not reported in bytes (status 0), as
//   it is interleaved with the record walk.  With two threads the position is the number of
//   records both have parsed; the callback is called on the thread that called OpenVolume.  A callback returning true stops with code 10; the
//   records read so far are linked and counted.  Reads of file data report status 0 per piece
//   read (during a save: the piece's byte count, which ReportProgress accumulates).
// * Memory: record and attribute objects, names, paths and run lists live in one arena per
//   volume (freed by the next OpenVolume or the destructor), and so are the _ItemData records
//   handed out (their type-name texts are freed by their MFT record).  A live file with one
//   name is kept as a summary (parent, data size, counts): its attributes are built from its MFT
//   record when first asked for (listing its folder, reading, saving).  If that record no longer
//   reads back the same, the entry keeps its place under the "Unknown File (n_s)" name, without
//   data, and the reason is logged.
// * Saving: every name and stream name becomes one safe host name (SafeHostName) and is made
//   unique; an alternate stream is written as the file "name:stream" beside its file (or
//   "name_stream" when the destination refuses the colon).  A read or write failure ends the save:
//   RecycleEntry returns the bytes written so far and logs the reason; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "boot_sector.h"
#include "common_volume.h"
#include "ntfs/ntfs_types.h"

namespace undelix {

class MaskMatcher;

// Records 0 to 15 hold the volume's metadata files and 16 to 23 are reserved (unused, or
// extension records of $MFT): never listed, counted or saved.
constexpr int64_t kFirstUserRecord = 24;

class NtfsVolume : public CommonVolume {
public:
    NtfsVolume();
    ~NtfsVolume() override;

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

    // Record positions: fileRecords_ first, then the placeholders.
    int64_t MFTRecordCount() const { return int64_t(fileRecords_.size() + virtualRecords_.size()); }
    NtfsMftRecord* GetRecordByIndex(int64_t position) const;
    // seq -1 matches any sequence number; a negative number finds nothing.
    NtfsMftRecord* FindRecord(int64_t number, int64_t seq) const;
    // -1 (no byte of the volume) when the product overflows: cluster numbers come from disk.
    int64_t ClusterToOffset(int64_t cluster) const {
        int64_t off;
        return __builtin_mul_overflow(cluster, int64_t(volumeData_.BytesPerCluster), &off) ? -1 : off;
    }
    const NtfsVolumeData& Volume_Data() const { return volumeData_; }
    // Update-sequence check and repair of one record in memory.
    bool DoFixUp(std::span<std::byte> record) const;

    // Reads bytes of the $MFT data (by its runs); false on a read failure or outside the runs.
    bool ReadMftBytes(uint64_t offset, std::byte* out, size_t len);
    // Reads MFT record `n` and repairs it; false when it cannot be read or fails the check.
    bool ReadMftRecord(int64_t n, std::vector<std::byte>& out);
    // Volume read for the data readers.
    bool ReadVolume(uint64_t offset, void* buf, size_t len) { return ReadBytes(offset, buf, len); }
    // Data readers report here (status 0); true asks to stop (and is remembered until the next
    // save begins, so that a save tells a cancel from a read failure).
    bool ReportReadProgress(int64_t current, int64_t total) {
        const bool stop = ReportProgress(0, current, total);
        readCancelled_ = readCancelled_ || stop;
        return stop;
    }

    void ComputeClusterUsage();
    NtfsArena& Arena() { return arena_; }
    // The MFT record that holds a resident attribute's value.
    int64_t ValueSourceOf(const NtfsAttribute* a) const;

private:
    struct MftExtent {
        int64_t vcn, lcn, len;
    };
    struct EnumCtx;
    // One thread's share of the MFT scan: records [first, end), parsed up to `next`.
    struct MftScanPart {
        int64_t first = 0, end = 0, next = 0;
        bool stopped = false;  // a cancel stopped it at `next`
        bool damaged = false;  // a record could not be read or failed its update sequence
        std::vector<std::unique_ptr<NtfsMftRecord>> extensions;
        std::vector<std::string> log;
    };
    // 1 or 2; UNDELIX_SCAN_THREADS=1 or 2 overrides the choice.
    static int ScanThreads(int64_t records);
    template <typename StopAt>
    void ScanMftRecords(MftScanPart& part, bool undeletesupport, StopAt&& stopAt);
    // The MFT bytes [offset, offset + len) in place when they lie in one extent and the source
    // maps them, else null.
    MappedBytes MapMftBytes(uint64_t offset, size_t len);
    // Bytes from MFT offset `offset` to the end of its extent (0 outside the extents), and where
    // on the volume it lies.
    uint64_t MftBytesInExtent(uint64_t offset, uint64_t* volumeOffset) const;
    // Asks the source to read the MFT bytes [offset, offset + len) in the background.
    void ReadMftAhead(uint64_t offset, uint64_t len);
    // DoFixUp's checks, logged alike, on a record that is not repaired.
    bool FixUpValid(Bytes record) const;
    bool mapMft_ = false;
    bool readCancelled_ = false;
    void Clear();
    bool LoadMftExtents(std::vector<std::byte>& rec0);
    void EnumerateWorker(_EnumOptions& o, NtfsMftRecord* parent, _EnumResult& r, EnumCtx& ctx);
    PItemData ItemFor(NtfsMftRecord* rec, NtfsFileNameAttribute* fn, NtfsAttribute* data);
    NtfsMftRecord* AddPlaceholder(int64_t number, int64_t seq, bool folder);
    void BuildPaths(NtfsFileNameAttribute* fn);
    friend class NtfsFileNameAttribute;

    struct SaveCtx;
    int64_t SaveRecord(NtfsMftRecord* rec, const std::filesystem::path& destination,
                       std::u16string_view name, bool includeAll, bool sizingOnly, SaveCtx& ctx);
    static int64_t SavableLength(NtfsAttribute* data, const std::filesystem::path* target);
    std::filesystem::path SaveStream(NtfsAttribute* data, const std::filesystem::path& folder,
                                     const std::string& hostName, SaveCtx& ctx, int64_t& written);

    NtfsArena arena_;  // declared first: destroyed after the records that live in it
    NtfsVolumeData volumeData_{};
    std::vector<std::unique_ptr<NtfsMftRecord>> fileRecords_;
    std::vector<std::unique_ptr<NtfsMftRecord>> virtualRecords_;
    std::unordered_map<int64_t, std::vector<NtfsMftRecord*>> virtualIndex_;
    std::vector<MftExtent> mftExtents_;
    std::unordered_map<uint64_t, const char16_t*> unknownFolderTexts_;
    std::unordered_map<const NtfsAttribute*, int64_t> valueSources_;  // joined from extensions
    std::vector<std::byte> mftWindow_;  // the MFT records ReadMftRecord read last
    int64_t mftWindowFirst_ = -1;
    int64_t mftWindowCount_ = 0;
    std::vector<uint32_t> deletedPositions_;  // deleted user records, ascending position
    bool deletedPositionsValid_ = false;
    bool loaded_ = false;
};

}  // namespace undelix
