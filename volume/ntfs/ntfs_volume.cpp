#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "commonfs_funcs.h"
#include "drive_infos.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"

namespace undelix {

namespace {

constexpr size_t kMftChunkBytes = 1u << 20;  // MFT read in chunks of 1 MiB (a larger buffer only costs page faults)
// The MFT is mapped a window at a time: few calls, and the resident size does not grow with it.
constexpr size_t kMftMapBytes = 16u << 20;
// Below this many records a second scan thread costs more than it saves.
constexpr int64_t kTwoThreadRecords = 8192;

// Large arrays filled once at the open: huge pages where the host has them, so that a million
// entries do not cost a page fault per 4 KiB.
void AdviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(p) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(p) + bytes) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// A zero-filled array of its own pages, given back whole when it ends: scratch of the open that
// must not stay in the heap under the blocks allocated after it.
template <typename T>
class ScratchArray {
public:
    explicit ScratchArray(size_t n) : FBytes(std::max<size_t>(n, 1) * sizeof(T)) {
        void* p = ::mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        AdviseHugePages(p, FBytes);
        data_ = static_cast<T*>(p);
    }
    ~ScratchArray() { ::munmap(data_, FBytes); }
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    T& operator[](size_t i) { return data_[i]; }

private:
    size_t FBytes;
    T* data_;
};
}  // namespace

NtfsVolume::NtfsVolume() = default;

NtfsVolume::~NtfsVolume() { Clear(); }

void NtfsVolume::Clear() {
    fileRecords_.clear();
    fileRecords_.shrink_to_fit();
    virtualRecords_.clear();
    virtualIndex_.clear();
    mftExtents_.clear();
    unknownFolderTexts_.clear();
    valueSources_.clear();
    deletedPositions_.clear();
    deletedPositions_.shrink_to_fit();
    deletedPositionsValid_ = false;
    mftWindow_.clear();
    mftWindow_.shrink_to_fit();
    mftWindowFirst_ = -1;
    mftWindowCount_ = 0;
    arena_.Reset();
    loaded_ = false;
}

int64_t NtfsVolume::ValueSourceOf(const NtfsAttribute* a) const {
    auto it = valueSources_.find(a);
    if (it != valueSources_.end()) return it->second;
    return a->Record() ? a->Record()->refnr() : -1;
}

NtfsMftRecord* NtfsVolume::GetRecordByIndex(int64_t position) const {
    if (position < 0) return nullptr;
    if (size_t(position) < fileRecords_.size()) return fileRecords_[size_t(position)].get();
    position -= int64_t(fileRecords_.size());
    if (size_t(position) < virtualRecords_.size()) return virtualRecords_[size_t(position)].get();
    return nullptr;
}

NtfsMftRecord* NtfsVolume::FindRecord(int64_t number, int64_t seq) const {
    if (number < 0) return nullptr;
    if (size_t(number) < fileRecords_.size()) {
        NtfsMftRecord* r = fileRecords_[size_t(number)].get();
        if (r && (seq == -1 || r->seqNr_ == seq)) return r;
    }
    auto it = virtualIndex_.find(number);
    if (it != virtualIndex_.end())
        for (auto* r : it->second)
            if (seq == -1 || r->seqNr_ == seq) return r;
    return nullptr;
}

bool NtfsVolume::FixUpValid(Bytes record) const {
    const uint16_t usaOfs = LE<uint16_t>(record, 4);
    if (usaOfs != 0x2A && usaOfs != 0x30) {
        Log("NTFS: Invalid OffsetToUpdateSequence:" + std::to_string(usaOfs));
        return false;
    }
    std::string why;
    if (!NtfsFixupValid(record, &why)) {
        Log("NTFS: Bad Sector @ MFT Record: " + why);
        return false;
    }
    return true;
}

bool NtfsVolume::DoFixUp(std::span<std::byte> record) const {
    return FixUpValid(Bytes(record.data(), record.size())) && NtfsApplyFixup(record);
}

bool NtfsVolume::ReadMftBytes(uint64_t offset, std::byte* out, size_t len) {
    size_t done = 0;
    while (done < len) {
        uint64_t at = 0;
        const uint64_t avail = MftBytesInExtent(offset + done, &at);
        if (avail == 0) return false;
        const size_t n = size_t(std::min<uint64_t>(avail, len - done));
        if (!ReadBytes(at, out + done, n)) return false;
        done += n;
    }
    return true;
}

bool NtfsVolume::ReadMftRecord(int64_t n, std::vector<std::byte>& out) {
    const uint32_t size = volumeData_.BytesPerFileRecordSegment;
    if (n < 0 || size == 0) return false;
    out.assign(size, std::byte{0});
    // Records are read again one by one when their entries are first listed (summary records),
    // mostly a folder's worth in MFT order: read them a window at a time.
    constexpr int64_t kWindow = 64;
    if (n < mftWindowFirst_ || n >= mftWindowFirst_ + mftWindowCount_) {
        const int64_t first = n - n % kWindow;
        mftWindow_.resize(size_t(kWindow) * size);
        mftWindowFirst_ = first;
        mftWindowCount_ = kWindow;
        if (!ReadMftBytes(uint64_t(first) * size, mftWindow_.data(), mftWindow_.size())) {
            // The window runs past the MFT's end or over a bad spot: this record alone.
            mftWindowFirst_ = n;
            mftWindowCount_ = 1;
            if (!ReadMftBytes(uint64_t(n) * size, mftWindow_.data(), size)) {
                mftWindowCount_ = 0;
                return false;
            }
        }
    }
    std::memcpy(out.data(), mftWindow_.data() + size_t(n - mftWindowFirst_) * size, size);
    if (std::memcmp(out.data(), "FILE", 4) != 0) return false;
    return DoFixUp(out);
}

// Gathers the extents of $MFT's own data: the runs in record 0 and, when record 0 carries an
// attribute list, those of every extension record it names.
bool NtfsVolume::LoadMftExtents(std::vector<std::byte>& rec0) {
    struct Extent {
        int64_t startVCN_ = 0, endVCN_ = 0;
        std::vector<DataRun> dataRuns_;
    };
    std::vector<Extent> parts;
    std::vector<std::byte> attrList;
    auto collect = [&](const std::vector<std::byte>& rec, bool isRecord0) {
        ForEachAttribute(Bytes(rec), [&](Bytes a, size_t, uint32_t type) {
            const bool nonres = LE<uint8_t>(a, 8) != 0;
            if (type == kNtfsAttrData && LE<uint8_t>(a, 9) == 0 && nonres && a.size() >= 0x40) {
                Extent p;
                p.startVCN_ = int64_t(std::min<uint64_t>(LE<uint64_t>(a, 0x10), INT64_MAX));
                p.endVCN_ = std::max<int64_t>(int64_t(std::min<uint64_t>(LE<uint64_t>(a, 0x18), INT64_MAX)), p.startVCN_);
                const uint16_t ro = LE<uint16_t>(a, 0x20);
                if (ro < a.size()) DecodeDataRuns(a.subspan(ro), volumeData_.TotalClusters, p.startVCN_, p.endVCN_, p.dataRuns_);
                const bool known = std::any_of(parts.begin(), parts.end(),
                                               [&](const Extent& q) { return q.startVCN_ == p.startVCN_; });
                if (!known && !p.dataRuns_.empty()) parts.push_back(std::move(p));
            } else if (isRecord0 && type == kNtfsAttrAttributeList) {
                if (!nonres) {
                    const uint32_t vlen = LE<uint32_t>(a, 0x10);
                    const uint16_t voff = LE<uint16_t>(a, 0x14);
                    if (voff <= a.size() && vlen <= a.size() - voff)
                        attrList.assign(a.begin() + voff, a.begin() + voff + vlen);
                } else if (a.size() >= 0x40) {
                    Extent p;
                    p.endVCN_ = INT64_MAX / 2;
                    const uint16_t ro = LE<uint16_t>(a, 0x20);
                    if (ro < a.size()) DecodeDataRuns(a.subspan(ro), volumeData_.TotalClusters, 0, p.endVCN_, p.dataRuns_);
                    const uint64_t real = std::min<uint64_t>(LE<uint64_t>(a, 0x30), 16u << 20);
                    const uint64_t C = volumeData_.BytesPerCluster;
                    attrList.assign(size_t(real), std::byte{0});
                    uint64_t vpos = 0;
                    for (const auto& run : p.dataRuns_) {
                        const uint64_t bytes = uint64_t(run.Length) * C;
                        if (vpos >= real) break;
                        const size_t n = size_t(std::min<uint64_t>(bytes, real - vpos));
                        if (run.Kind == 0 && !ReadBytes(uint64_t(run.FirstCluster) * C, attrList.data() + vpos, n)) {
                            Log("NTFS: attribute list of $MFT unreadable");
                            attrList.clear();
                            break;
                        }
                        vpos += n;
                    }
                }
            }
            return true;
        });
    };
    auto rebuild = [&]() {
        std::sort(parts.begin(), parts.end(),
                  [](const Extent& a, const Extent& b) { return a.startVCN_ < b.startVCN_; });
        mftExtents_.clear();
        int64_t nextVcn = 0;
        for (const auto& p : parts) {
            int64_t vcn = std::max(p.startVCN_, nextVcn);
            if (p.startVCN_ < nextVcn) continue;  // overlapping extents: keep the first
            for (const auto& r : p.dataRuns_) {
                int64_t end;
                if (__builtin_add_overflow(vcn, r.Length, &end)) {  // run lengths come from disk
                    vcn = INT64_MAX;  // and so does the start: an extent must not pass 2^63 - 1
                    break;
                }
                if (r.Kind == 0) mftExtents_.push_back({vcn, r.FirstCluster, r.Length});
                vcn = end;
            }
            nextVcn = vcn;
        }
    };
    collect(rec0, true);
    rebuild();
    if (!attrList.empty()) {
        std::vector<int64_t> pending;
        const Bytes l(attrList);
        size_t p = 0;
        while (p + 0x1A <= l.size()) {
            const uint32_t type = LE<uint32_t>(l, p);
            const uint16_t len = LE<uint16_t>(l, p + 4);
            if (len < 0x1A || len > l.size() - p) break;
            const uint8_t nameLen = LE<uint8_t>(l, p + 6);
            const int64_t ref = int64_t(LE<uint64_t>(l, p + 0x10) & 0xFFFFFFFFFFFFull);
            if (type == kNtfsAttrData && nameLen == 0 && ref != 0 &&
                std::find(pending.begin(), pending.end(), ref) == pending.end())
                pending.push_back(ref);
            p += len;
        }
        // An extension record may itself lie in an extent another one describes: repeat while
        // that brings new extents.
        bool progress = true;
        while (!pending.empty() && progress) {
            progress = false;
            for (auto it = pending.begin(); it != pending.end();) {
                std::vector<std::byte> ext;
                if (ReadMftRecord(*it, ext)) {
                    collect(ext, false);
                    rebuild();
                    it = pending.erase(it);
                    progress = true;
                } else {
                    ++it;
                }
            }
        }
        for (int64_t n : pending) Log("NTFS: extension record " + std::to_string(n) + " of $MFT unreadable");
    }
    return !mftExtents_.empty();
}

NtfsMftRecord* NtfsVolume::AddPlaceholder(int64_t number, int64_t seq, bool folder) {
    NtfsArenaObject::Scope arena(&arena_);
    auto rec = std::make_unique<NtfsMftRecord>(this, nullptr, 0, number, false);
    rec->seqNr_ = uint16_t(seq);
    rec->deleted_ = true;
    rec->FisDir = folder;
    rec->FisBaseRecord = true;
    NtfsMftRecord* p = rec.get();
    virtualRecords_.push_back(std::move(rec));
    virtualIndex_[number].push_back(p);
    return p;
}

int NtfsVolume::ScanThreads(int64_t records) {
    if (const char* env = std::getenv("UNDELIX_SCAN_THREADS")) {
        if (env[0] == '1' && env[1] == 0) return 1;
        if (env[0] == '2' && env[1] == 0) return records >= 2 ? 2 : 1;
    }
    return records >= kTwoThreadRecords && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

void NtfsVolume::ReadMftAhead(uint64_t offset, uint64_t len) {
    while (len > 0) {
        uint64_t at = 0;
        const uint64_t n = std::min(len, MftBytesInExtent(offset, &at));
        if (n == 0) return;
        ReadAhead(at, n);
        offset += n;
        len -= n;
    }
}

uint64_t NtfsVolume::MftBytesInExtent(uint64_t offset, uint64_t* volumeOffset) const {
    const uint64_t C = volumeData_.BytesPerCluster;
    if (C == 0) return 0;
    const int64_t vcn = int64_t(offset / C);
    auto it = std::upper_bound(mftExtents_.begin(), mftExtents_.end(), vcn,
                               [](int64_t v, const MftExtent& e) { return v < e.vcn; });
    if (it == mftExtents_.begin()) return 0;
    --it;
    if (vcn >= it->vcn + it->len) return 0;
    const uint64_t inExtent = offset - uint64_t(it->vcn) * C;
    if (volumeOffset) *volumeOffset = uint64_t(it->lcn) * C + inExtent;
    return uint64_t(it->len) * C - inExtent;
}

MappedBytes NtfsVolume::MapMftBytes(uint64_t offset, size_t len) {
    uint64_t at = 0;
    if (len == 0 || MftBytesInExtent(offset, &at) < len) return {};  // crosses into another extent
    return MapBytes(at, len);
}

namespace {

// A record that is not in use and whose first attribute is the end marker: formatting leaves
// many.  Read from the raw bytes: the header and a marker before byte 254 lie before the first
// word the update sequence protects (its stride is at least 256).
bool EmptyPosition(Bytes raw) {
    const uint16_t flags = LE<uint16_t>(raw, 0x16);
    const size_t first = LE<uint16_t>(raw, 0x14);
    return (flags & 1) == 0 && LE<uint64_t>(raw, 0x20) == 0 && first + 4 <= 254 &&
           LE<uint32_t>(raw, first) == kNtfsAttrEnd;
}

}  // namespace

template <typename StopAt>
void NtfsVolume::ScanMftRecords(MftScanPart& part, bool undeletesupport, StopAt&& stopAt) {
    LogCapture capture(part.log);
    const uint32_t recSize = volumeData_.BytesPerFileRecordSegment;
    std::vector<std::byte> chunk;  // only where the MFT cannot be mapped
    std::vector<std::byte> scratch(recSize);  // a kept record, its update sequence repaired
    std::vector<bool> readable;
    // Block devices: the next stretch of this part is asked for while this one is parsed.
    const uint64_t ahead = ReadAheadWindow();
    const uint64_t partEnd = uint64_t(part.end) * recSize;
    uint64_t requested = uint64_t(part.first) * recSize;  // read-ahead asked for up to here
    part.next = part.first;
    for (int64_t i0 = part.first; i0 < part.end;) {
        // The records are parsed where they lie: a window of the mapped MFT, inside one extent.
        size_t n = 0;
        MappedBytes mapped;
        if (mapMft_) {
            const uint64_t room = MftBytesInExtent(uint64_t(i0) * recSize, nullptr) / recSize;
            n = size_t(std::min<uint64_t>({room, kMftMapBytes / recSize, uint64_t(part.end - i0)}));
            if (n > 0) mapped = MapMftBytes(uint64_t(i0) * recSize, n * recSize);
        }
        const std::byte* records = mapped.data();
        std::byte* ownRecords = nullptr;  // read into our buffer: repaired where they lie
        if (records) {
            readable.assign(n, true);
        } else {
            n = size_t(std::min<int64_t>(int64_t(std::max<size_t>(1, kMftChunkBytes / recSize)), part.end - i0));
            readable.assign(n, true);
            chunk.resize(n * recSize);
            if (ahead != 0) {
                const uint64_t from = std::max(requested, uint64_t(i0 + int64_t(n)) * recSize);
                const uint64_t to = std::min(partEnd, uint64_t(i0) * recSize + ahead);
                if (to > from && to - from >= ahead / 4) {  // in a few large requests
                    ReadMftAhead(from, to - from);
                    requested = to;
                }
            }
            if (!ReadMftBytes(uint64_t(i0) * recSize, chunk.data(), n * recSize)) {
                for (size_t j = 0; j < n; ++j)
                    if (!ReadMftBytes(uint64_t(i0 + int64_t(j)) * recSize, chunk.data() + j * recSize, recSize))
                        readable[j] = false;
            }
            records = ownRecords = chunk.data();
        }
        for (size_t j = 0; j < n; ++j) {
            const int64_t i = i0 + int64_t(j);
            if (stopAt(i)) {
                part.stopped = true;
                part.next = i;
                return;
            }
            const std::byte* rp = records + j * recSize;
            if (!readable[j]) {
                Log("NTFS: MFT record " + std::to_string(i) + " unreadable");
                part.damaged = true;
                continue;
            }
            if (std::memcmp(rp, "FILE", 4) != 0) continue;
            const Bytes raw(rp, recSize);
            bool valid;
            std::byte* kept = ownRecords ? ownRecords + j * recSize : scratch.data();
            if (EmptyPosition(raw)) {
                // Nothing to list or recover: checked where it lies, never copied.
                valid = FixUpValid(raw);
                if (valid) continue;
            } else {
                if (!ownRecords) std::memcpy(kept, rp, recSize);  // the mapping is read-only
                valid = DoFixUp(std::span<std::byte>(kept, recSize));
            }
            if (!valid) {
                Log("NTFS: Reading MFT-Record:DoFixUp Error@" + std::to_string(i));
                part.damaged = true;
                continue;
            }
            auto rec = std::make_unique<NtfsMftRecord>(this, kept, recSize, i, undeletesupport, true);
            if (rec->Deleted() && rec->IsBaseRecord() && rec->AttributeCount() == 0) {
                // Formatted but never used (or nothing left of it): nothing to list or recover.
            } else if (rec->IsBaseRecord()) {
                fileRecords_[size_t(i)] = std::move(rec);
            } else {
                part.extensions.push_back(std::move(rec));
            }
        }
        i0 += int64_t(n);
        part.next = i0;
    }
}

int32_t NtfsVolume::OpenVolume(char16_t drive, bool extendedscan, bool undeletesupport) {
    Clear();
    stats_ = {};
    volumeData_ = {};
    // The root identity holds after every open (see the header).
    rootString_ = std::u16string(1, drive) + u":\\";
    FreeRecordText(rootEntry_);
    *rootEntry_ = _ItemData{};
    rootEntry_->lEntryID = 5;
    rootEntry_->lEntryIDEx = -1;
    rootEntry_->bisDirectory = 1;
    const int32_t base = CommonVolume::OpenVolume(drive, extendedscan, undeletesupport);
    rootString_ = std::u16string(1, drive) + u":\\";
    rootEntry_->strFullPath = rootString_.c_str();
    if (base != 0) {
        stats_.errorcode = base;
        return base;
    }
    int32_t result = 0;
    try {
        if (!QueryNtfsVolumeData(drive, volumeData_)) {
            volumeData_ = {};
            stats_.errorcode = 2;
            return 2;
        }
        const uint32_t recSize = volumeData_.BytesPerFileRecordSegment;
        const uint32_t C = volumeData_.BytesPerCluster;
        if (recSize < 256 || recSize > 65536 || C == 0 || volumeData_.MftStartLcn < 0 ||
            volumeData_.MftStartLcn >= volumeData_.TotalClusters) {
            Log("NTFS: implausible volume data (record size " + std::to_string(recSize) + ", cluster " +
                std::to_string(C) + ")");
            volumeData_ = {};
            stats_.errorcode = 2;
            return 2;
        }
        {
            const uint64_t volBytes = uint64_t(ntfs_internal::VolumeBytes(this));
            if (SourceSize() < volBytes)
                Log("NTFS: the source ends at byte " + std::to_string(SourceSize()) + " of a volume of " +
                    std::to_string(volBytes) + " bytes; what lies past its end cannot be read");
        }
        std::vector<std::byte> rec0(recSize);
        if (!ReadBytes(uint64_t(ClusterToOffset(volumeData_.MftStartLcn)), rec0.data(), recSize)) {
            stats_.errorcode = 2;
            return 2;
        }
        if (std::memcmp(rec0.data(), "FILE", 4) != 0 || !DoFixUp(rec0)) {
            Log("NTFS: Reading MFT:DoFixUp Error");
            stats_.errorcode = 8;
            return 8;
        }
        if (!LoadMftExtents(rec0)) {
            Log("NTFS: $MFT has no readable data runs");
            stats_.errorcode = 2;
            return 2;
        }
        // Record count: the valid data length in full 64 bits, but never more than the extents
        // cover (a damaged length must not make us walk or allocate beyond the MFT).
        uint64_t covered = 0;
        for (const auto& e : mftExtents_) {
            uint64_t end;
            if (__builtin_mul_overflow(uint64_t(e.vcn) + uint64_t(e.len), uint64_t(C), &end)) end = UINT64_MAX;
            covered = std::max(covered, end);
        }
        const uint64_t valid = uint64_t(std::max<int64_t>(volumeData_.MftValidDataLength, 0));
        const int64_t N = int64_t(std::min(valid, covered) / recSize);
        NtfsArenaObject::Scope arena(&arena_);
        fileRecords_.reserve(size_t(N));
        AdviseHugePages(fileRecords_.data(), size_t(N) * sizeof(fileRecords_[0]));
        fileRecords_.resize(size_t(N));
        for (const auto& e : mftExtents_) AdviseSequential(uint64_t(e.lcn) * C, uint64_t(e.len) * C);

        // Progress and cancel stay on this thread; a second thread parses the upper half of the
        // MFT into an arena of its own, and its records, extension records and log lines join
        // the first half's in record order, so that the outcome is that of one thread.
        int64_t lastPct = 0;
        auto report = [&](int64_t done) {
            DoSlowDown();
            const int64_t pct = int64_t((__int128(done) * 200 + N) / (__int128(N) * 2));
            if (pct == lastPct) return false;
            lastPct = pct;
            return ReportProgress(1, done, N);
        };
        // Parsing the records where they lie in a read-only mapping saves the kernel's copy into
        // a buffer, but on the machines measured so far touching the mapped pages cost more than
        // that copy (1M records: 0.5 s more user time, on a virtual machine where each miss of the
        // page tables is dear; see bench/README.md), so it is chosen by UNDELIX_SCAN_MAP=1 only.
        const char* map = std::getenv("UNDELIX_SCAN_MAP");
        mapMft_ = map && map[0] == '1';
        const int threads = ScanThreads(N);
        MftScanPart parts[2];
        parts[0].first = 0;
        parts[0].end = threads == 2 ? N / 2 : N;
        parts[1].first = parts[1].end = parts[0].end;
        bool stop = false;
        if (threads == 1) {
            ScanMftRecords(parts[0], undeletesupport, [&](int64_t i) { return report(i); });
            stop = parts[0].stopped;
        } else {
            parts[1].end = N;
            const int64_t mid = parts[0].end;
            std::atomic<int64_t> upperDone{0};
            std::atomic<bool> cancel{false}, upperFinished{false};
            std::exception_ptr upperFailure;
            NtfsArena upperArena;
            std::thread upper([&] {
                try {
                    NtfsArenaObject::Scope scope(&upperArena);
                    ScanMftRecords(parts[1], undeletesupport, [&](int64_t i) {
                        if (((i - mid) & 255) != 0) return false;
                        upperDone.store(i - mid, std::memory_order_relaxed);
                        return cancel.load(std::memory_order_relaxed);
                    });
                } catch (...) {
                    upperFailure = std::current_exception();
                }
                upperDone.store(parts[1].next - mid, std::memory_order_relaxed);
                upperFinished.store(true, std::memory_order_release);
            });
            try {
                auto lowerStop = [&](int64_t i) {
                    if (!report(i + upperDone.load(std::memory_order_relaxed))) return false;
                    cancel.store(true, std::memory_order_relaxed);
                    return true;
                };
                ScanMftRecords(parts[0], undeletesupport, lowerStop);
                while (!parts[0].stopped && !upperFinished.load(std::memory_order_acquire)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (lowerStop(mid)) parts[0].stopped = true;
                }
            } catch (...) {
                cancel.store(true);
                upper.join();
                throw;
            }
            upper.join();
            arena_.Absorb(upperArena);
            if (upperFailure) std::rethrow_exception(upperFailure);
            stop = parts[0].stopped || parts[1].stopped;
        }
        for (MftScanPart& part : parts) {
            LogLines(part.log);
            if (part.damaged && result == 0) result = 9;
        }
        if (stop) {
            result = 10;
            // The records read so far stay; positions never read are not part of the MFT.
            fileRecords_.resize(size_t(parts[1].next > parts[1].first ? parts[1].next : parts[0].next));
        }
        std::vector<std::unique_ptr<NtfsMftRecord>> extensions = std::move(parts[0].extensions);
        for (auto& ext : parts[1].extensions) extensions.push_back(std::move(ext));

        // Join extension records to their base records.
        for (auto& ext : extensions) {
            NtfsMftRecord* baseRec = FindRecord(ext->RefToBase(), ext->RefToBaseSeq());
            if (!baseRec) {
                Log("NTFS: BaseRecord not found:" + std::to_string(ext->RefToBase()) + " (extension record " +
                    std::to_string(ext->refnr()) + ")");
                baseRec = AddPlaceholder(ext->RefToBase(), ext->RefToBaseSeq(), false);
            }
            for (auto& a : ext->TakeAttributes()) {
                const uint32_t t = a->AttributeType();
                if (t == kNtfsAttrFileName) {
                    baseRec->FisDir = static_cast<NtfsFileNameAttribute*>(a.get())->IsDirFlag();
                    baseRec->AddAttribute(std::move(a));
                } else if (t == kNtfsAttrData) {
                    if (!a->NonResident()) valueSources_[a.get()] = ext->refnr();
                    baseRec->AddAttribute(std::move(a));
                }
            }
        }
        extensions.clear();

        // Link the tree; records whose folders are all gone are orphans.  Each folder's list is
        // placed at its final size and filled in record order.  A record with one name (most
        // of them) finds its folder in a compact table of the records' sequence numbers, so
        // neither counting nor filling touches the folders themselves.
        std::vector<NtfsMftRecord*> orphans;
        const int64_t positions = MFTRecordCount();
        const size_t files = fileRecords_.size();
        constexpr uint64_t kPresent = uint64_t(1) << 16, kCountUnit = uint64_t(1) << 17;
        // Per record position: its sequence number, whether a record is there, and above them
        // first the count of its children, then where the next one goes.
        ScratchArray<uint64_t> links{files};
        for (size_t n = 0; n < files; ++n)
            if (const NtfsMftRecord* r = fileRecords_[n].get()) links[n] = kPresent | r->seqNr_;
        // One more than the folder's position, for records with one name whose folder the MFT holds.
        ScratchArray<uint32_t> soleParent{size_t(positions)};
        const bool soleFits = files < UINT32_MAX;
        // A folder's position when the MFT holds it (not a placeholder), else -1.
        auto mftFolder = [&](const NtfsMftRecord* parent) -> int64_t {
            const size_t n = size_t(parent->refnr());
            return n < files && fileRecords_[n].get() == parent ? int64_t(n) : -1;
        };
        for (int64_t p = 0; p < positions; ++p) {
            const NtfsMftRecord* r = GetRecordByIndex(p);
            if (!r || r->refnr() == 5 || r->fileNameCount_ == 0) continue;
            if (r->fileNameCount_ == 1) {
                const uint64_t ref = r->ParentRefOf(0);
                const uint64_t n = ref & 0xFFFFFFFFFFFFull;
                if (soleFits && n < files && n != uint64_t(r->refnr()) && (links[n] & (kPresent | 0xFFFF)) == (kPresent | (ref >> 48))) {
                    links[n] += kCountUnit;
                    soleParent[size_t(p)] = uint32_t(n + 1);
                    continue;
                }
            }
            r->ForEachParent([&](const NtfsMftRecord* parent) {
                if (const int64_t n = mftFolder(parent); n >= 0) links[size_t(n)] += kCountUnit;
            });
        }
        {
            uint64_t total = 0;
            for (size_t n = 0; n < files; ++n) {
                const uint64_t count = links[n] / kCountUnit;
                if (count == 0) continue;
                if (count > UINT32_MAX) throw std::length_error("NTFS: too many children");
                total += 1 + count;  // a list's header takes the place of one entry
            }
            auto** slots = total ? static_cast<NtfsMftRecord**>(arena_.Allocate(total * sizeof(NtfsMftRecord*))) : nullptr;
            uint64_t next = 0;
            for (size_t n = 0; n < files; ++n) {
                const uint64_t count = links[n] / kCountUnit;
                if (count == 0) continue;
                auto* block = reinterpret_cast<NtfsMftRecord::ChildList::Block*>(slots + next);
                block->size = block->cap = uint32_t(count);
                fileRecords_[n]->MutableChildren().Adopt(block);
                links[n] = (next + 1) * kCountUnit;  // where its first child goes
                next += 1 + count;
            }
            auto place = [&](size_t n, NtfsMftRecord* child) {
                slots[links[n] / kCountUnit] = child;
                links[n] += kCountUnit;
            };
            for (int64_t p = 0; p < positions; ++p) {
                NtfsMftRecord* r = GetRecordByIndex(p);
                if (!r || r->refnr() == 5 || r->fileNameCount_ == 0) continue;
                if (const uint32_t sole = soleParent[size_t(p)]) {
                    place(size_t(sole - 1), r);
                    continue;
                }
                const size_t found = r->ForEachParent([&](NtfsMftRecord* parent) {
                    if (const int64_t n = mftFolder(parent); n >= 0) {
                        place(size_t(n), r);
                    } else {
                        parent->MutableChildren().push_back(r, arena_);
                    }
                });
                if (found == 0) orphans.push_back(r);
            }
        }
        for (NtfsMftRecord* r : orphans) {
            // Now also finds the placeholders made for earlier orphans.
            r->FetchParentRecords();
            for (int k = 0; k < r->fileNameCount_; ++k) {
                NtfsFileNameAttribute* fn = r->FileName(k);
                if (r->FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr())) continue;
                if (fn->ParentRefNr() == r->refnr()) continue;  // names itself: no folder to invent
                NtfsMftRecord* ph = AddPlaceholder(fn->ParentRefNr(), fn->ParentSeqNr(), true);
                ph->MutableChildren().push_back(r, arena_);
            }
        }

        // Statistics, and the positions -2 lists, so that it need not touch every record of a
        // large MFT.
        const int64_t all = MFTRecordCount();
        const bool listDeleted = uint64_t(all) <= UINT32_MAX;
        for (int64_t p = 0; p < all; ++p) {
            NtfsMftRecord* r = GetRecordByIndex(p);
            if (!r || (r->refnr() < kFirstUserRecord && r->refnr() != 5)) continue;
            r->UpdateFolderStats();
            if (r->refnr() == 5) continue;
            if (r->deleted_) {
                ++(r->FisDir ? stats_.ideletedfolders : stats_.ideletedfiles);
                if (listDeleted) deletedPositions_.push_back(uint32_t(p));
            } else {
                ++(r->FisDir ? stats_.itotalfolders : stats_.itotalfiles);
            }
        }
        if (listDeleted) {
            deletedPositions_.shrink_to_fit();
            deletedPositionsValid_ = true;
        }
        if (NtfsMftRecord* root = FindRecord(5, -1)) {
            rootEntry_->lFolderBaseSize = root->FolderBasesize();
            rootEntry_->lFolderTotalSize = root->Totalfolderize();
        }
        loaded_ = true;
        if (undeletesupport) ComputeClusterUsage();
        if (result != 10) ReportProgress(1, 1, 1);
    } catch (const std::exception& e) {
        Log(std::string("NTFS: open failed: ") + e.what());
        Clear();
        result = 2;
    }
    stats_.errorcode = result;
    return result;
}

void NtfsVolume::ComputeClusterUsage() {
    std::vector<uint8_t> bitmap;
    uint64_t count = 0;
    if (GetVolumeBitmap(volume_, bitmap, count) != 0) {
        Log("NTFS: volume bitmap unreadable; the quality of deleted files is not measured");
        return;
    }
    const uint64_t bits = uint64_t(bitmap.size()) * 8;
    auto countSet = [&](uint64_t first, uint64_t len) -> uint64_t {
        uint64_t inuse = 0;
        uint64_t end = first + len;
        if (end > bits) {
            inuse += end - std::max(first, bits);  // beyond the bitmap: not recoverable
            end = bits;
        }
        uint64_t k = first;
        while (k < end && (k & 7)) inuse += (bitmap[k >> 3] >> (k & 7)) & 1, ++k;
        while (k + 64 <= end) {
            uint64_t w;
            std::memcpy(&w, bitmap.data() + (k >> 3), 8);
            inuse += uint64_t(__builtin_popcountll(w));
            k += 64;
        }
        while (k < end) inuse += (bitmap[k >> 3] >> (k & 7)) & 1, ++k;
        return inuse;
    };
    for (auto& up : fileRecords_) {
        NtfsMftRecord* r = up.get();
        if (!r || !r->deleted_) continue;
        for (auto* a : r->Attributes()) {
            if (a->AttributeType() != kNtfsAttrData || !a->NonResident()) continue;
            auto* nr = static_cast<NtfsNonResidentAttribute*>(a);
            if (!nr->HasRuns()) continue;
            for (auto& part : nr->DataRunParts())
                for (auto& run : part.DataRuns())
                    if (run.Kind == 0 && run.FirstCluster > 0)
                        run.InUse = int64_t(countSet(uint64_t(run.FirstCluster), uint64_t(run.Length)));
            nr->ResetQuality();
        }
    }
}

}  // namespace undelix
