// NTFS on-disk records: the MFT record object, its attributes (standard information, file
// name, resident and non-resident data), data runs and the byte stream over an attribute's
// data.  Every field read from disk is bounds-checked against the record or the attribute it
// lies in; nothing here throws.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common_volume.h"
#include "le.h"

namespace undelix {

class NtfsVolume;
class NtfsMftRecord;
class NtfsDataStream;

// Bump allocator owned by a volume: record and attribute objects, names and paths of one open
// volume live in a few large blocks instead of millions of small heap blocks.
class NtfsArena {
public:
    void* Allocate(size_t n);
    // A NUL-terminated copy of `s`.
    const char16_t* Store(std::u16string_view s);
    void Reset();
    // Takes over the blocks of `other` (what lives in them now lives as long as this arena).
    void Absorb(NtfsArena& other);
    size_t BytesUsed() const { return total_; }

private:
    struct FreeBlock {
        void operator()(std::byte* p) const;
    };
    std::vector<std::unique_ptr<std::byte[], FreeBlock>> blocks_;
    std::byte* cur_ = nullptr;
    size_t left_ = 0;
    size_t total_ = 0;
};

// Objects of these classes are placed in the arena that is current on the thread (set by the
// volume while it builds its records), else on the heap.  Each class remembers which (inArena_,
// set by its constructor right after operator new) and its destroying delete frees accordingly.
// Each class declares its operator new beside its destroying delete, both defined out of line:
// GCC (12, -O3) takes an operator new of another class, inherited or inlined, for a mismatch
// with the delete (-Wmismatched-new-delete).
struct NtfsArenaObject {
    static bool ArenaIsCurrent();
    // Makes `arena` current for the lifetime of the guard.
    class Scope {
    public:
        explicit Scope(NtfsArena* arena);
        ~Scope();

    private:
        NtfsArena* previous_;
    };
};

constexpr uint32_t kNtfsAttrStandardInformation = 0x10;
constexpr uint32_t kNtfsAttrAttributeList = 0x20;
constexpr uint32_t kNtfsAttrFileName = 0x30;
constexpr uint32_t kNtfsAttrData = 0x80;
constexpr uint32_t kNtfsAttrEnd = 0xFFFFFFFF;

// Walks the attributes of a fixed-up record (`r` is exactly the record): calls
// f(attribute, its offset in the record, its type) for each, up to the end marker, a damaged
// header (a length under 16 or running past the record), or f returning false.
template <typename F>
void ForEachAttribute(Bytes r, F&& f) {
    size_t off = LE<uint16_t>(r, 0x14);
    while (off < r.size() && r.size() - off >= 16) {
        const uint32_t type = LE<uint32_t>(r, off);
        if (type == kNtfsAttrEnd) return;
        const uint32_t len = LE<uint32_t>(r, off + 4);
        if (len < 16 || len > r.size() - off) return;  // damaged: the walk ends
        if (!f(r.subspan(off, len), off, type)) return;
        off += len;
    }
}

// One run of clusters.  Kind: 0 on disk, 1 sparse (reads as zeros), 2 dropped because it lies
// (partly) outside the volume (a read of it fails; it counts as reused for the quality).
struct DataRun {
    int64_t FirstCluster = 0;  // for a sparse run: the previous run's first cluster
    int64_t Length = 0;        // clusters
    int64_t InUse = 0;         // clusters the volume bitmap marks allocated (deleted records only)
    uint8_t Kind = 0;
    bool Sparse() const { return Kind != 0; }
};

// The runs of one extent (one attribute header) of a non-resident attribute.  The runs live in
// the volume's arena.
class DataRunPart {
public:
    DataRun* dataRuns_ = nullptr;
    uint32_t runCount_ = 0;
    int64_t startVCN_ = 0;
    int64_t endVCN_ = 0;
    int64_t StartVCN() const { return startVCN_; }
    int64_t EndVCN() const { return endVCN_; }
    std::span<DataRun> DataRuns() const { return {dataRuns_, runCount_}; }
};

// Decodes one run list of the extent [startVcn, endVcn] into `runs`.  Runs whose end
// lies beyond `totalClusters` are kept as dropped runs (Kind 2) so that later runs keep their
// VCNs.  Decoding never reads outside `list`: a run whose fields would pass its end ends the list.
// Returns false when the list was malformed (it is still usable up to there).
bool DecodeDataRuns(Bytes list, int64_t totalClusters, int64_t startVcn, int64_t endVcn, std::vector<DataRun>& runs);

// LZNT1: decompresses one compression unit.  Returns the bytes produced (at most out.size());
// a malformed chunk ends the unit (the rest stays as it was).
size_t Lznt1Decompress(Bytes in, std::span<std::byte> out);

class NtfsAttribute : public StreamSource, public NtfsArenaObject {
public:
    ~NtfsAttribute() override;
    NtfsAttribute(const NtfsAttribute&) = delete;
    NtfsAttribute& operator=(const NtfsAttribute&) = delete;

    // Slot 0: recoverability 0..100.
    virtual int32_t Quality() = 0;
    // Slot 2: copies data bytes into `buffer`; returns the bytes delivered.  `failed` (optional)
    // is set when the volume could not be read or a progress callback asked to stop.
    virtual int64_t ReadData(void* buffer, int64_t offset, int64_t count, bool* failed = nullptr) = 0;
    // Slot 3: takes over the extents of another part of the same attribute.
    virtual void Append(NtfsAttribute* att) = 0;

    static void* operator new(size_t n);
    static void operator delete(NtfsAttribute* p, std::destroying_delete_t);
    ByteStream* DataStream() override;
    NtfsDataStream* Stream();

    // NUL-terminated; empty for an unnamed attribute.
    std::u16string_view AttributeName() const { return std::u16string_view(AttributeNameText(), nameLen_); }
    const char16_t* AttributeNameText() const;
    uint32_t AttributeType() const { return attType_; }
    int32_t AttributeID() const { return attributeID_; }
    bool NonResident() const { return nonResident_; }
    int64_t DataLen() const { return dataLen_; }
    NtfsMftRecord* Record() const { return record_; }
    void SetRecord(NtfsMftRecord* rec) { record_ = rec; }
    NtfsVolume* Volume() const;

protected:
    // Common construction from the attribute's raw bytes (`buf` is exactly the attribute).
    NtfsAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf);

    struct Streams;
    NtfsMftRecord* record_ = nullptr;
    int64_t dataLen_ = 0;
    uint32_t attType_ = 0;
    uint16_t attributeID_ = 0;
    uint8_t nameLen_ = 0;
    bool nonResident_ = false;
    bool internalSave_ = false;  // resident attributes: the value stays readable
    bool valueValid_ = false;
    bool visiting_ = false;      // file names: loop guard while paths are built
    bool inArena_ = false;
    uint16_t valueOffset_ = 0;   // resident: the value's offset from the start of its record
    // Non-resident attributes only; here because this part of the layout has room for them.
    bool hasRuns_ = false;
    uint8_t compressionUnitShift_ = 0;  // log2 clusters per compression unit; 0 = not compressed
    // What few attributes need, apart (one pointer in every attribute): the name (only named
    // streams have one), the streams (created on first use) and the last decompressed unit.
    std::unique_ptr<Streams> streams_;
    Streams& Ext();
};

class NtfsResidentAttribute : public NtfsAttribute {
public:
    // `internalsave`: the value stays readable after the MFT scan.  To keep records small the
    // value is not copied: the attribute remembers where it lies in the MFT (record `sourceRecord`,
    // byte offset inside it) and reads that record again when asked.
    NtfsResidentAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf, bool internalsave,
                             int64_t sourceRecord = -1, uint32_t attrOffset = 0);
    int32_t Quality() override { return 100; }
    int64_t ReadData(void* buffer, int64_t offset, int64_t count, bool* failed = nullptr) override;
    void Append(NtfsAttribute* att) override;
    // The value bytes inside the construction buffer (valid only during construction).
    bool ValueValid() const { return valueValid_; }

protected:
    Bytes Value(Bytes buf) const;
};

class NtfsFileNameAttribute : public NtfsResidentAttribute {
public:
    NtfsFileNameAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf);
    // False when the value is too short to be a file name (the attribute is then not kept).
    bool Valid() const { return valid_; }

    // NUL-terminated.
    std::u16string_view Filename() const { return std::u16string_view(filename_ ? filename_ : u"", filenameLen_); }
    uint64_t ParentRef() const { return parentRef_; }
    int64_t ParentRefNr() const { return int64_t(parentRef_ & 0xFFFFFFFFFFFFull); }
    int64_t ParentSeqNr() const { return int64_t(parentRef_ >> 48); }
    int32_t NameSpace() const { return nameSpace_; }
    // Times in local time (converted on each call; stored as UTC).
    int64_t CreateTime() const;
    int64_t AlteredTime() const;
    int64_t ReadTime() const;
    uint32_t FileFlags() const { return fileFlags_; }
    bool IsDirFlag() const { return (fileFlags_ & 0x10000000u) != 0; }

    // Paths, computed on first use and kept (NUL-terminated, in the volume's arena;
    // a parent path is shared with the parent's full path).
    std::u16string_view ParentFolderPath();
    std::u16string_view FullPath();
    bool PathsKnown() const { return paths_ != nullptr; }

private:
    friend class NtfsVolume;
    bool valid_ = false;
    uint8_t nameSpace_ = 0;
    uint16_t filenameLen_ = 0;
    uint32_t fileFlags_ = 0;
    uint64_t parentRef_ = 0;  // 48-bit number, 16-bit sequence
    int64_t createTimeUtc_ = 0, alteredTimeUtc_ = 0, readTimeUtc_ = 0;
    // Only names that are listed (and their folders) get paths: kept apart, in the arena.
    struct Paths {
        const char16_t* parent;  // shared with the parent's full path where possible
        const char16_t* full;
        uint32_t fullLen;
    };
    const char16_t* filename_ = nullptr;
    const Paths* paths_ = nullptr;
};

class NtfsInformationAttribute : public NtfsResidentAttribute {
public:
    NtfsInformationAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf);
    int64_t CreateTime() const;
    int64_t AlteredTime() const;
    int64_t ReadTime() const;
    uint32_t FileFlags() const { return fileFlags_; }

private:
    int64_t readTimeUtc_ = 0, createTimeUtc_ = 0, alteredTimeUtc_ = 0;
    uint32_t fileFlags_ = 0;
};

class NtfsNonResidentAttribute : public NtfsAttribute {
public:
    // `decodeRuns`: the volume's undelete support; without it no runs are kept and the data
    // cannot be read.
    NtfsNonResidentAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf, bool decodeRuns);
    ~NtfsNonResidentAttribute() override;

    // min(quality, 99); 0 when the runs were not decoded (no undelete support).
    int32_t Quality() override;
    int64_t ReadData(void* buffer, int64_t offset, int64_t count, bool* failed = nullptr) override;
    void Append(NtfsAttribute* att) override;

    bool HasRuns() const { return hasRuns_; }
    // Bytes the decoded runs describe (sparse and dropped runs included): past them the volume
    // holds nothing of this attribute, whatever its declared length says.
    int64_t MappedBytes() const;
    std::span<DataRunPart> DataRunParts() { return {dataRunParts_, partCount_}; }
    bool Compressed() const { return compressionUnitShift_ != 0; }
    int64_t InitializedSize() const { return initSize_; }
    void ResetQuality() { quality_ = -1; }

private:
    // Maps a VCN: returns the run containing it (nullptr when no run does) and how many clusters
    // of that run remain from `vcn`; `lcn` is the cluster on disk.
    const DataRun* MapVcn(int64_t vcn, int64_t& lcn, int64_t& remaining) const;
    // Raw (uncompressed) read of `count` bytes at byte `offset` of the VCN space.
    // False when it could not deliver all of it (`delivered`: the bytes it did).
    bool ReadRaw(std::byte* out, int64_t offset, int64_t count, int64_t& reported, int64_t total, bool& stop,
                 int64_t* delivered = nullptr);
    bool ReadUnit(int64_t unit, std::byte* out, int64_t& reported, int64_t total, bool& stop);

    DataRunPart* dataRunParts_ = nullptr;  // in the volume's arena, ascending StartVCN
    uint32_t partCount_ = 0;
    int32_t quality_ = -1;
    int64_t initSize_ = 0;
};

// The byte stream over one attribute's data.
class NtfsDataStream : public ByteStream {
public:
    explicit NtfsDataStream(NtfsAttribute* attribute) : attribute_(attribute) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Size() const override;
    bool LastReadFailed() const override { return lastFailed_; }
    NtfsAttribute* Attribute() const { return attribute_; }

private:
    NtfsAttribute* attribute_;
    int64_t position_ = 0;
    bool lastFailed_ = false;
};

class NtfsMftRecord : public NtfsArenaObject {
public:
    // Builds a record from a fixed-up raw record of `size` bytes at MFT position `refnr`.
    // `savedata`: resident data attributes stay readable (they re-read their value from the MFT).
    // A null `Buf` builds an empty placeholder.
    // `summary`: a live file with one name keeps only what the tree needs (its parent, its data
    // size, its counts); its attributes are read again from the MFT when first asked for.  Only
    // the volume passes it: most records of a volume are such files,
    // and listing deleted entries never needs their attributes.
    NtfsMftRecord(NtfsVolume* volume, const std::byte* Buf, size_t size, int64_t refnr, bool savedata,
                     bool summary = false);
    ~NtfsMftRecord();
    static void* operator new(size_t n);
    static void operator delete(NtfsMftRecord* p, std::destroying_delete_t);
    NtfsMftRecord(const NtfsMftRecord&) = delete;
    NtfsMftRecord& operator=(const NtfsMftRecord&) = delete;

    size_t AttributeCount() const {
        Materialize();
        return attrCount_;
    }
    std::span<NtfsAttribute* const> Attributes() const {
        Materialize();
        return {attrs_, attrCount_};
    }
    // True while the record is a summary (its attributes not built yet).
    bool IsSummary() const { return summary_; }
    NtfsAttribute* GetAttribute(size_t index) const;
    int CountAttributesOfType(uint32_t type) const;
    NtfsAttribute* GetAttributeOfType(uint32_t type, int n) const;
    NtfsAttribute* FindAttribute(uint32_t type, std::u16string_view name) const;
    // Joins an attribute from an extension record (takes ownership).
    void AddAttribute(std::unique_ptr<NtfsAttribute> attribute);
    // Gives all attributes away (used when an extension record is joined).
    std::vector<std::unique_ptr<NtfsAttribute>> TakeAttributes();
    NtfsVolume* VolumePtr() const { return volume_; }

    // Links this record as a child of the folders its names point at; returns how many parent
    // records were found.  Parents are not stored: they are found again from the names.
    size_t FetchParentRecords();
    // Calls f(parent) once for each distinct folder the names point at, in name order; returns
    // how many there were.
    template <typename F>
    size_t ForEachParent(F&& f) const {
        NtfsMftRecord* seen[256];
        size_t n = 0;
        for (int k = 0; k < fileNameCount_; ++k) {
            NtfsMftRecord* p = ResolveParentRef(ParentRefOf(k));
            if (!p || std::find(seen, seen + n, p) != seen + n) continue;
            seen[n++] = p;
            f(p);
        }
        return n;
    }
    NtfsMftRecord* GetParentRecord(size_t index) const;
    NtfsMftRecord* FindParentRecord(int64_t number, int64_t seq) const;
    NtfsMftRecord* GetChild(size_t index) const;
    // True when the folder (parentId, parentIdEx) lies on the parent chain of `fn`; ends on loops.
    bool IsIndirectChildOf(NtfsFileNameAttribute* fn, int64_t parentId, int64_t parentIdEx) const;
    void UpdateFolderStats();

    int64_t refnr() const { return refNr_; }
    int64_t SeqNr() const { return seqNr_; }
    bool isDirectory() const { return FisDir; }
    bool HasDeletedChilds() const { return hasDeletedChilds_; }
    bool HasFiles() const { return hasFiles_; }
    int64_t Totalfolderize() const { return extra_ ? extra_->totalFolderSize : 0; }
    int64_t FolderBasesize() const { return extra_ ? extra_->folderBaseSize : 0; }
    int64_t TotalMainDataSize() const;
    int32_t SubFolderCount() const { return extra_ ? extra_->subFolders : 0; }
    size_t ChildCount() const { return Children().size(); }
    size_t ParentRecordsCount() const;
    // The (last) standard-information attribute, the (last) unnamed data attribute, or null.
    NtfsInformationAttribute* InformationAttribute() const;
    NtfsAttribute* DefaultDataAttribute() const;
    bool Deleted() const { return deleted_; }
    int64_t RefToBase() const { return summary_ ? 0 : int64_t(baseRef_ & 0xFFFFFFFFFFFFull); }
    int64_t RefToBaseSeq() const { return summary_ ? 0 : int64_t(baseRef_ >> 48); }
    bool IsBaseRecord() const { return FisBaseRecord; }
    int FileNameCount() const { return fileNameCount_; }
    NtfsFileNameAttribute* FileName(int n) const;
    bool HasDataAttribute() const { return dataCount_ > 0; }
    // "Unknown Folder (n_s) " / "Unknown File (n_s)" (NUL-terminated).
    std::u16string_view DummyFilename();

private:
    friend class NtfsVolume;
    struct ItemNode {
        _ItemData item{};
        ItemNode* next = nullptr;
        EntryStream stream;  // the item's Reserved3: here, so listing allocates nothing else
    };
    // The children of a folder: one pointer (in the record's Extra) to the count and the
    // entries, in the volume's arena.  The open places each folder's list at its final size;
    // a list that grows later moves to a larger block and leaves the old one to the arena.
    class ChildList {
    public:
        ChildList() = default;
        ChildList(const ChildList&) = delete;
        ChildList& operator=(const ChildList&) = delete;
        struct Block {
            uint32_t size;
            uint32_t cap;
        };
        size_t size() const { return block_ ? block_->size : 0; }
        size_t capacity() const { return block_ ? block_->cap : 0; }
        NtfsMftRecord* operator[](size_t i) const { return Items()[i]; }
        NtfsMftRecord* const* begin() const { return block_ ? Items() : nullptr; }
        NtfsMftRecord* const* end() const { return block_ ? Items() + block_->size : nullptr; }
        void push_back(NtfsMftRecord* r, NtfsArena& arena);
        // Makes `block` the list of an empty one: its header says how many entries follow it.
        void Adopt(Block* block) { block_ = block; }

    private:
        NtfsMftRecord** Items() const { return reinterpret_cast<NtfsMftRecord**>(block_ + 1); }
        Block* block_ = nullptr;
    };

    // A summary record has no attributes yet, so the array's place holds its data length.
    union {
        NtfsAttribute** attrs_ = nullptr;  // owned attributes, array in the volume's arena
        int64_t summaryDataLen_;
    };
    NtfsVolume* volume_ = nullptr;
    // What only folders, listed records and records without a name need, apart (in the
    // volume's arena): most records never get one.
    struct Extra {
        ChildList children;
        ItemNode* items = nullptr;  // the _ItemData records handed out, in the volume's arena
        const char16_t* dummy = nullptr;
        uint32_t dummyLen = 0;
        int32_t subFolders = 0;
        int64_t totalFolderSize = 0;
        int64_t folderBaseSize = 0;
    };
    Extra* extra_ = nullptr;
    Extra& Ext();
    // The children of a folder (empty for most records, which have no Extra).
    static const ChildList kNoChildren;
    const ChildList& Children() const { return extra_ ? extra_->children : kNoChildren; }
    ChildList& MutableChildren() { return Ext().children; }
    // Record numbers are 48 bits on disk: the number and the sequence share one word.
    uint64_t refNr_ : 48 = 0;
    uint64_t seqNr_ : 16 = 0;
    // A summary record is a base record (its base reference is 0): the place holds the parent
    // reference of its one name instead.
    union {
        uint64_t baseRef_ = 0;  // 48-bit base record number, 16-bit sequence
        uint64_t summaryParentRef_;
    };
    uint16_t attrCount_ = 0;
    uint16_t attrCapacity_ = 0;
    uint8_t fileNameCount_ = 0;
    uint8_t dataCount_ = 0;
    bool deleted_ : 1 = false;
    bool FisBaseRecord : 1 = true;
    bool FisDir : 1 = false;
    bool hasDeletedChilds_ : 1 = false;
    bool hasFiles_ : 1 = false;
    bool statsUpdated_ : 1 = false;
    bool isPlaceholder_ : 1 = false;
    bool inArena_ : 1 = false;
    bool summary_ : 1 = false;

    void Keep(std::unique_ptr<NtfsAttribute> a);
    // Builds a summary record's attributes from its MFT record (no-op for other records).
    void Materialize() const {
        if (summary_) const_cast<NtfsMftRecord*>(this)->BuildAttributes();
    }
    void BuildAttributes();
    // The parent reference of name k, without building a summary record's attributes.
    uint64_t ParentRefOf(int k) const;
    // The record a name's parent reference points at (not this record itself), or null.
    NtfsMftRecord* ResolveParent(const NtfsFileNameAttribute* fn) const;
    NtfsMftRecord* ResolveParentRef(uint64_t ref) const;
};

}  // namespace undelix
