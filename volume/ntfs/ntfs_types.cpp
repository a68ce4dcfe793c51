#include "ntfs/ntfs_types.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "commonfs_funcs.h"
#include "log.h"
#include "ntfs/ntfs_volume.h"

namespace undelix {

namespace {

constexpr int64_t kMaxPiece = 0xA00000;  // 10 MiB per volume read

int64_t ClampSize(uint64_t v) { return v > uint64_t(INT64_MAX) ? 0 : int64_t(v); }

thread_local TNTFSArena* g_currentArena = nullptr;

// Whether a file-name attribute (`buf` is exactly the attribute) would be kept: a valid value
// in a namespace other than DOS.  Checked before the object is built, so that the DOS aliases
// of long names take no arena space.  The same checks as the constructors make.
bool FileNameKept(Bytes buf) {
    if (buf.size() < 0x18) return false;
    const uint32_t vlen = LE<uint32_t>(buf, 0x10);
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    if (voff > buf.size() || vlen > buf.size() - voff) return false;
    const Bytes v = buf.subspan(voff, vlen);
    if (v.size() < 0x42) return false;
    const uint8_t len = LE<uint8_t>(v, 0x40);
    if (size_t{0x42} + size_t{len} * 2 > v.size()) return false;
    return LE<uint8_t>(v, 0x41) != 2;
}

// What a live file's summary holds, read straight from its record with the checks the attribute
// constructors make, without building them: the parent of its one kept name, how many data
// attributes it has, and the length of the first unnamed one.  False when the record is not
// summarised (no kept name or more than one, or more data attributes than a record counts).
struct SummaryFacts {
    uint64_t parent = 0;
    int64_t dataLen = 0;
    int data = 0;
};

int64_t DataLenOf(Bytes a, bool nonres, size_t attrOffset) {
    if (nonres) {
        // TNTFS_NONRESIDENT_ATTRIBUTE: sizes only in the first extent.
        if (a.size() < 0x40 || ClampSize(LE<uint64_t>(a, 0x10)) != 0) return 0;
        return std::min(ClampSize(LE<uint64_t>(a, 0x30)), ClampSize(LE<uint64_t>(a, 0x28)));
    }
    // TNTFS_RESIDENT_ATTRIBUTE: a value inside the attribute, reachable from the record start.
    const uint32_t vlen = LE<uint32_t>(a, 0x10);
    const uint16_t voff = LE<uint16_t>(a, 0x14);
    const bool valid = a.size() >= 0x18 && voff <= a.size() && vlen <= a.size() - voff && attrOffset + voff <= UINT16_MAX;
    return valid ? int64_t{vlen} : 0;
}

bool ReadSummary(Bytes r, SummaryFacts& f) {
    int names = 0;
    bool mainSeen = false;
    bool summarised = true;
    ForEachAttribute(r, [&](Bytes a, size_t off, uint32_t type) {
        const bool nonres = LE<uint8_t>(a, 8) != 0;
        if (type == kNtfsAttrFileName && !nonres && FileNameKept(a)) {
            if (++names > 1) return summarised = false;
            f.parent = LE<uint64_t>(a, LE<uint16_t>(a, 0x14));
        } else if (type == kNtfsAttrData) {
            if (++f.data > 255) return summarised = false;
            const uint8_t nameLen = LE<uint8_t>(a, 9);
            const uint16_t nameOff = LE<uint16_t>(a, 0x0A);
            const bool named = nameLen != 0 && size_t{nameOff} + size_t{nameLen} * 2 <= a.size();
            if (!named && !mainSeen) {
                mainSeen = true;
                f.dataLen = DataLenOf(a, nonres, off);
            }
        }
        return true;
    });
    return summarised && names == 1;
}

// Names of records built without a volume (unit tests) live here.
TNTFSArena& FallbackArena() {
    static TNTFSArena arena;
    return arena;
}

TNTFSArena& ArenaOf(TNTFSVolume* v) { return v ? v->Arena() : FallbackArena(); }

// UTC to local time with the offset remembered per day whose first and last instant have the
// same offset (zones change offsets at most at one instant of a day); other days are converted
// one by one.  Listing a million entries must not consult the time-zone database 3 million times.
// (A day where the conversion fails answers the value unchanged, as the conversion does.)
int64_t ToLocal(int64_t utc) {
    constexpr int64_t kSpan = 24LL * 3600 * 10000000;
    constexpr size_t kSlots = 1024;
    struct Slot {
        int64_t span = INT64_MIN;
        int64_t offset = 0;
        bool uniform = false;
    };
    thread_local std::unique_ptr<Slot[]> cache;
    if (!cache) cache.reset(new Slot[kSlots]);
    const int64_t span = utc >= 0 ? utc / kSpan : -1 - (-1 - utc) / kSpan;
    Slot& s = cache[uint64_t(span) % kSlots];
    if (s.span != span) {
        s.span = span;
        s.uniform = false;
        int64_t first, last;
        if (!__builtin_mul_overflow(span, kSpan, &first) && !__builtin_add_overflow(first, kSpan - 1, &last)) {
            const int64_t a = UtcFileTimeToLocal(first) - first;
            const int64_t b = UtcFileTimeToLocal(last) - last;
            if (a == b) {
                s.offset = a;
                s.uniform = true;
            }
        }
    }
    int64_t out;
    if (!s.uniform || __builtin_add_overflow(utc, s.offset, &out)) return UtcFileTimeToLocal(utc);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Arena

void TNTFSArena::FreeBlock::operator()(std::byte* p) const { std::free(p); }

void* TNTFSArena::Allocate(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (n > FLeft) {
        // Blocks are whole huge pages, aligned to and advised for them, and grow with the volume:
        // a million records must not cost a page fault per 4 KiB (on this kind of machine the
        // faults cost more than parsing the records).
        constexpr size_t kHuge = size_t(2) << 20;
        const size_t grow = std::min<size_t>(size_t(32) << 20, std::max<size_t>(kHuge, FTotal / 4));
        const size_t block = (std::max(n, grow) + kHuge - 1) & ~(kHuge - 1);
        auto* p = static_cast<std::byte*>(std::aligned_alloc(kHuge, block));
#ifdef MADV_HUGEPAGE
        if (p) ::madvise(p, block, MADV_HUGEPAGE);
#endif
        if (!p) throw std::bad_alloc();
        FBlocks.push_back(std::unique_ptr<std::byte[], FreeBlock>(p));  // not zero-filled
        FCur = p;
        FLeft = block;
    }
    void* p = FCur;
    FCur += n;
    FLeft -= n;
    FTotal += n;
    return p;
}

const char16_t* TNTFSArena::Store(std::u16string_view s) {
    auto* p = static_cast<char16_t*>(Allocate((s.size() + 1) * sizeof(char16_t)));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    return p;
}

void TNTFSArena::Reset() {
    FBlocks.clear();
    FCur = nullptr;
    FLeft = 0;
    FTotal = 0;
}

void* TNTFSArenaObject::operator new(size_t n) {
    return g_currentArena ? g_currentArena->Allocate(n) : ::operator new(n);
}

bool TNTFSArenaObject::ArenaIsCurrent() { return g_currentArena != nullptr; }

void TNTFS_ATTRIBUTE::operator delete(TNTFS_ATTRIBUTE* p, std::destroying_delete_t) {
    const bool arena = p->FInArena;
    p->~TNTFS_ATTRIBUTE();
    if (!arena) ::operator delete(p);
}

void TNTFS_MFT_Record::operator delete(TNTFS_MFT_Record* p, std::destroying_delete_t) {
    const bool arena = p->FInArena;
    p->~TNTFS_MFT_Record();
    if (!arena) ::operator delete(p);
}

TNTFSArenaObject::Scope::Scope(TNTFSArena* arena) : FPrevious(g_currentArena) { g_currentArena = arena; }
TNTFSArenaObject::Scope::~Scope() { g_currentArena = FPrevious; }

// ---------------------------------------------------------------------------------------------
// Data runs and LZNT1

bool DecodeDataRuns(Bytes runs, int64_t totalClusters, int64_t startVcn, int64_t endVcn, std::vector<TDataRun>& out) {
    size_t pos = 0;
    int64_t lcn = 0;
    int64_t dropped = 0;
    int64_t vcns = 0;
    int64_t extentClusters;  // VCNs come from disk: a wrapping range counts as unbounded
    if (__builtin_sub_overflow(endVcn, startVcn, &extentClusters) ||
        __builtin_add_overflow(extentClusters, int64_t{1}, &extentClusters))
        extentClusters = INT64_MAX;
    while (pos < runs.size()) {
        const uint8_t header = std::to_integer<uint8_t>(runs[pos]);
        if (header == 0) return true;
        const unsigned L = header & 0x0F;
        const unsigned O = header >> 4;
        if (L == 0 || L > 8 || O > 8) return false;
        if (size_t{1} + L + O > runs.size() - pos) return false;  // would pass the attribute
        const auto len = ReadLEn(runs, pos + 1, L);
        if (!len || *len == 0 || *len > uint64_t(INT64_MAX)) return false;
        TDataRun run;
        run.Length = int64_t(*len);
        if (__builtin_add_overflow(vcns, run.Length, &vcns)) return false;
        if (O == 0) {
            run.Kind = 1;
            run.FirstCluster = lcn;
        } else {
            const uint64_t raw = *ReadLEn(runs, pos + 1 + L, O);
            int64_t delta = int64_t(raw);
            if (O < 8 && ((raw >> (8 * O - 1)) & 1)) delta = int64_t(raw | (~uint64_t{0} << (8 * O)));
            int64_t next;
            if (__builtin_add_overflow(lcn, delta, &next)) return false;
            lcn = next;
            run.FirstCluster = lcn;
            int64_t end;
            // Keep a run that ends on the volume's last cluster; drop one that starts on the
            // boot cluster, below 0, or ends past the volume.
            if (lcn <= 0 || __builtin_add_overflow(lcn, run.Length, &end) || (totalClusters > 0 && end > totalClusters)) {
                run.Kind = 2;
                dropped += run.Length;
            }
        }
        out.push_back(run);
        pos += 1 + L + O;
        if (dropped >= extentClusters && endVcn > 0) return true;
    }
    return false;  // no end marker inside the attribute
}

size_t Lznt1Decompress(Bytes in, std::span<std::byte> out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    size_t ip = 0, op = 0;
    while (ip + 2 <= in.size() && op < out.size()) {
        const uint16_t h = LE<uint16_t>(in, ip);
        if (h == 0) break;
        ip += 2;
        size_t csize = size_t(h & 0x0FFF) + 1;
        if (csize > in.size() - ip) csize = in.size() - ip;  // truncated: use what is there
        const size_t cend = ip + csize;
        const size_t chunkStart = op;
        const size_t chunkEnd = std::min(op + 4096, out.size());
        if (!(h & 0x8000)) {
            const size_t n = std::min(csize, chunkEnd - op);
            std::memcpy(out.data() + op, in.data() + ip, n);
            op += n;
            ip = cend;
            continue;
        }
        bool bad = false;
        while (ip < cend && op < chunkEnd && !bad) {
            const uint8_t flags = std::to_integer<uint8_t>(in[ip++]);
            for (int bit = 0; bit < 8 && ip < cend && op < chunkEnd; ++bit) {
                if (!(flags & (1u << bit))) {
                    out[op++] = in[ip++];
                    continue;
                }
                if (cend - ip < 2) {
                    bad = true;
                    break;
                }
                const uint16_t t = LE<uint16_t>(in, ip);
                ip += 2;
                const size_t pos = op - chunkStart;
                if (pos == 0) {
                    bad = true;
                    break;
                }
                unsigned lenBits = 12;
                for (size_t i = pos - 1; i >= 0x10; i >>= 1) --lenBits;
                const size_t len = size_t(t & ((1u << lenBits) - 1)) + 3;
                const size_t off = size_t(t >> lenBits) + 1;
                if (off > pos) {
                    bad = true;
                    break;
                }
                for (size_t k = 0; k < len && op < chunkEnd; ++k, ++op) out[op] = out[op - off];
            }
        }
        if (bad) break;
        ip = cend;
        op = chunkEnd;  // a short chunk stands for 4096 bytes; the rest stays zero
    }
    return op;
}

// ---------------------------------------------------------------------------------------------
// Attributes

struct TNTFS_ATTRIBUTE::Streams {
    const char16_t* name = nullptr;  // NUL-terminated, in the volume's arena
    std::unique_ptr<TDataStream> stream;
    TCommonStream common;
    int64_t unit = -1;  // compressed streams: the unit held in unitData
    std::vector<std::byte> unitData;
};

TNTFSVolume* TNTFS_ATTRIBUTE::Volume() const { return FRecord ? FRecord->VolumePtr() : nullptr; }

TNTFS_ATTRIBUTE::TNTFS_ATTRIBUTE(TNTFSVolume* volume, TNTFS_MFT_Record* rec, Bytes buf)
    : FRecord(rec), FInArena(ArenaIsCurrent()) {
    FAttType = LE<uint32_t>(buf, 0);
    FNonResident = LE<uint8_t>(buf, 8) == 1;
    FAttributeID = LE<uint16_t>(buf, 0x0E);
    const uint8_t nameLen = LE<uint8_t>(buf, 9);
    const uint16_t nameOff = LE<uint16_t>(buf, 0x0A);
    if (nameLen != 0 && size_t{nameOff} + size_t{nameLen} * 2 <= buf.size()) {
        char16_t name[256];
        for (unsigned i = 0; i < nameLen; ++i) name[i] = char16_t(LE<uint16_t>(buf, nameOff + 2 * i));
        Ext().name = ArenaOf(volume).Store(std::u16string_view(name, nameLen));
        FNameLen = nameLen;
    }
}

TNTFS_ATTRIBUTE::~TNTFS_ATTRIBUTE() = default;

TNTFS_ATTRIBUTE::Streams& TNTFS_ATTRIBUTE::Ext() {
    if (!FStreams) FStreams = std::make_unique<Streams>();
    return *FStreams;
}

const char16_t* TNTFS_ATTRIBUTE::AttributeNameText() const {
    return FStreams && FStreams->name ? FStreams->name : u"";
}

TByteStream* TNTFS_ATTRIBUTE::DataStream() { return Stream(); }

TDataStream* TNTFS_ATTRIBUTE::Stream() {
    Streams& e = Ext();
    if (!e.stream) e.stream = std::make_unique<TDataStream>(this);
    return e.stream.get();
}

TCommonStream* TNTFS_ATTRIBUTE::CommonStream() {
    Streams& e = Ext();
    e.common.SetNTFSAttribute(this);
    return &e.common;
}

TNTFS_RESIDENT_ATTRIBUTE::TNTFS_RESIDENT_ATTRIBUTE(TNTFSVolume* volume, TNTFS_MFT_Record* rec, Bytes buf,
                                                   bool internalsave, int64_t sourceRecord, uint32_t attrOffset)
    : TNTFS_ATTRIBUTE(volume, rec, buf) {
    const uint32_t vlen = LE<uint32_t>(buf, 0x10);
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    if (buf.size() >= 0x18 && voff <= buf.size() && vlen <= buf.size() - voff && attrOffset + voff <= UINT16_MAX) {
        FValueValid = true;
        FDataLen = vlen;
        FValueOffset = uint16_t(attrOffset + voff);
    }
    // The value is read again from record `sourceRecord`, which is this record's own number
    // (extension records' values are registered with the volume when they are joined).
    FInternalSave = internalsave && FValueValid && sourceRecord >= 0 && volume != nullptr;
}

Bytes TNTFS_RESIDENT_ATTRIBUTE::Value(Bytes buf) const {
    if (!FValueValid) return {};
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    return buf.subspan(voff, size_t(FDataLen));
}

int64_t TNTFS_RESIDENT_ATTRIBUTE::ReadData(void* buffer, int64_t offset, int64_t count, bool* failed) {
    if (!FInternalSave || offset < 0 || count <= 0 || offset >= FDataLen) return 0;
    const int64_t n = std::min(count, FDataLen - offset);
    std::vector<std::byte> rec;
    const int64_t source = Volume()->ValueSourceOf(this);
    if (!Volume()->ReadMftRecord(source, rec) || size_t(FValueOffset) + size_t(FDataLen) > rec.size()) {
        Log("NTFS: resident value of MFT record " + std::to_string(source) + " cannot be read again");
        if (failed) *failed = true;
        return 0;
    }
    std::memcpy(buffer, rec.data() + FValueOffset + offset, size_t(n));
    if (Volume()->ReportReadProgress(n, count)) {
        if (failed) *failed = true;
        return 0;
    }
    return n;
}

void TNTFS_RESIDENT_ATTRIBUTE::Append(TNTFS_ATTRIBUTE*) {
    Log("NTFS: TNTFS_RESIDENT_ATTRIBUTE.Append: a resident attribute cannot take further extents (record " +
        std::to_string(FRecord ? FRecord->refnr() : -1) + "); ignored");
}

TNTFS_FILENAME_ATTRIBUTE::TNTFS_FILENAME_ATTRIBUTE(TNTFSVolume* volume, TNTFS_MFT_Record* rec, Bytes buf)
    : TNTFS_RESIDENT_ATTRIBUTE(volume, rec, buf, false) {
    const Bytes v = Value(buf);
    if (v.size() < 0x42) return;
    const uint8_t len = LE<uint8_t>(v, 0x40);
    if (size_t{0x42} + size_t{len} * 2 > v.size()) return;
    FParentRef = LE<uint64_t>(v, 0);
    FCreateTimeUtc = LE<int64_t>(v, 0x08);
    FAlteredTimeUtc = LE<int64_t>(v, 0x10);
    FReadTimeUtc = LE<int64_t>(v, 0x20);
    FFileFlags = LE<uint32_t>(v, 0x38);
    FNameSpace = LE<uint8_t>(v, 0x41);
    // Straight into the arena (the bounds were checked above).
    auto* name = static_cast<char16_t*>(ArenaOf(volume).Allocate((size_t{len} + 1) * sizeof(char16_t)));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(name, v.data() + 0x42, size_t{len} * 2);
    } else {
        for (unsigned i = 0; i < len; ++i) name[i] = char16_t(LE<uint16_t>(v, 0x42 + 2 * i));
    }
    name[len] = 0;
    FFilename = name;
    FFilenameLen = len;
    FValid = true;
}

int64_t TNTFS_FILENAME_ATTRIBUTE::CreateTime() const { return ToLocal(FCreateTimeUtc); }
int64_t TNTFS_FILENAME_ATTRIBUTE::AlteredTime() const { return ToLocal(FAlteredTimeUtc); }
int64_t TNTFS_FILENAME_ATTRIBUTE::ReadTime() const { return ToLocal(FReadTimeUtc); }

std::u16string_view TNTFS_FILENAME_ATTRIBUTE::ParentFolderPath() {
    if (!FPaths) Volume()->BuildPaths(this);
    return std::u16string_view(FPaths->parent);
}

std::u16string_view TNTFS_FILENAME_ATTRIBUTE::FullPath() {
    if (!FPaths) Volume()->BuildPaths(this);
    return std::u16string_view(FPaths->full, FPaths->fullLen);
}

TNTFS_Information_Attribute::TNTFS_Information_Attribute(TNTFSVolume* volume, TNTFS_MFT_Record* rec, Bytes buf)
    : TNTFS_RESIDENT_ATTRIBUTE(volume, rec, buf, false) {
    const Bytes v = Value(buf);
    if (v.size() < 0x24) {
        FValueValid = false;
        return;
    }
    FCreateTimeUtc = LE<int64_t>(v, 0x00);
    FAlteredTimeUtc = LE<int64_t>(v, 0x08);
    FReadTimeUtc = LE<int64_t>(v, 0x18);
    FFileFlags = LE<uint32_t>(v, 0x20);
}

int64_t TNTFS_Information_Attribute::CreateTime() const { return ToLocal(FCreateTimeUtc); }
int64_t TNTFS_Information_Attribute::AlteredTime() const { return ToLocal(FAlteredTimeUtc); }
int64_t TNTFS_Information_Attribute::ReadTime() const { return ToLocal(FReadTimeUtc); }

// ---------------------------------------------------------------------------------------------
// Non-resident attribute

TNTFS_NONRESIDENT_ATTRIBUTE::TNTFS_NONRESIDENT_ATTRIBUTE(TNTFSVolume* volume, TNTFS_MFT_Record* rec, Bytes buf,
                                                         bool decodeRuns)
    : TNTFS_ATTRIBUTE(volume, rec, buf) {
    if (buf.size() < 0x40) return;
    const int64_t startVcn = ClampSize(LE<uint64_t>(buf, 0x10));
    const int64_t lastVcn = ClampSize(LE<uint64_t>(buf, 0x18));
    const uint16_t runOff = LE<uint16_t>(buf, 0x20);
    const uint16_t flags = LE<uint16_t>(buf, 0x0C);
    const uint8_t unit = LE<uint8_t>(buf, 0x22);
    if (startVcn == 0) {
        const int64_t alloc = ClampSize(LE<uint64_t>(buf, 0x28));
        const int64_t real = ClampSize(LE<uint64_t>(buf, 0x30));
        FInitSize = std::min(ClampSize(LE<uint64_t>(buf, 0x38)), real);
        FDataLen = std::min(real, alloc);
        if ((flags & 0x00FF) != 0 && unit > 0 && unit <= 8) FCompressionUnitShift = unit;
    }
    if (!decodeRuns) return;
    FHasRuns = true;
    thread_local std::vector<TDataRun> runs;
    runs.clear();
    const int64_t endVcn = std::max(lastVcn, startVcn);
    if (runOff < buf.size()) {
        const int64_t total = volume ? volume->Volume_Data().TotalClusters : 0;
        if (!DecodeDataRuns(buf.subspan(runOff), total, startVcn, endVcn, runs))
            Log("NTFS: data-run list of MFT record " + std::to_string(rec ? rec->refnr() : -1) +
                " is malformed or runs past its attribute; decoded up to there");
    }
    TNTFSArena& arena = ArenaOf(volume);
    auto* part = new (arena.Allocate(sizeof(TDataRunPart))) TDataRunPart;
    part->FStartVCN = startVcn;
    part->FEndVCN = endVcn;
    if (!runs.empty()) {
        part->FDataRuns = static_cast<TDataRun*>(arena.Allocate(sizeof(TDataRun) * runs.size()));
        std::copy(runs.begin(), runs.end(), part->FDataRuns);
        part->FRunCount = uint32_t(runs.size());
    }
    FDataRunParts = part;
    FPartCount = 1;
}

TNTFS_NONRESIDENT_ATTRIBUTE::~TNTFS_NONRESIDENT_ATTRIBUTE() = default;

int64_t TNTFS_NONRESIDENT_ATTRIBUTE::MappedBytes() const {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    int64_t end = 0;
    for (uint32_t i = 0; i < FPartCount; ++i) {
        int64_t vcn = FDataRunParts[i].FStartVCN;
        for (const TDataRun& r : FDataRunParts[i].DataRuns())
            if (__builtin_add_overflow(vcn, r.Length, &vcn)) return INT64_MAX;
        end = std::max(end, vcn);
    }
    int64_t bytes;
    return __builtin_mul_overflow(end, C, &bytes) ? INT64_MAX : bytes;
}

int32_t TNTFS_NONRESIDENT_ATTRIBUTE::Quality() {
    if (!FHasRuns) return 0;
    if (FQuality < 0) {
        __int128 total = 0, inuse = 0;
        for (const auto& p : DataRunParts())
            for (const auto& r : p.DataRuns()) {
                total += r.Length;
                inuse += r.Kind == 2 ? r.Length : r.InUse;
            }
        if (total == 0) {
            FQuality = 0;
        } else {
            const __int128 num = (total - inuse) * 100;
            int64_t q = int64_t(num / total);
            const __int128 rem = num % total;
            if (2 * rem > total || (2 * rem == total && (q & 1))) ++q;
            FQuality = int32_t(std::clamp<int64_t>(q, 0, 100));
        }
    }
    return std::min(FQuality, 99);
}

void TNTFS_NONRESIDENT_ATTRIBUTE::Append(TNTFS_ATTRIBUTE* att) {
    if (!FHasRuns) return;
    auto* other = dynamic_cast<TNTFS_NONRESIDENT_ATTRIBUTE*>(att);
    if (!other || !other->FHasRuns) return;
    // Parts and runs stay where they are (the arena); only the part array is made anew.
    const uint32_t n = FPartCount + other->FPartCount;
    auto* parts = static_cast<TDataRunPart*>(ArenaOf(Volume()).Allocate(sizeof(TDataRunPart) * n));
    std::copy(FDataRunParts, FDataRunParts + FPartCount, parts);
    std::copy(other->FDataRunParts, other->FDataRunParts + other->FPartCount, parts + FPartCount);
    for (const auto& p : other->DataRunParts())
        if (p.FStartVCN == 0) {
            FDataLen = other->FDataLen;
            FInitSize = other->FInitSize;
            FCompressionUnitShift = other->FCompressionUnitShift;
        }
    other->FDataRunParts = nullptr;
    other->FPartCount = 0;
    std::stable_sort(parts, parts + n,
                     [](const TDataRunPart& a, const TDataRunPart& b) { return a.FStartVCN < b.FStartVCN; });
    FDataRunParts = parts;
    FPartCount = n;
    FQuality = -1;
    if (FStreams) {
        FStreams->unit = -1;
        std::vector<std::byte>().swap(FStreams->unitData);
    }
}

const TDataRun* TNTFS_NONRESIDENT_ATTRIBUTE::MapVcn(int64_t vcn, int64_t& lcn, int64_t& remaining) const {
    int64_t best = INT64_MAX;
    for (const auto& p : std::span<const TDataRunPart>(FDataRunParts, FPartCount)) {
        if (vcn < p.FStartVCN) {
            best = std::min(best, p.FStartVCN - vcn);
            continue;
        }
        if (vcn > p.FEndVCN) continue;
        int64_t cur = p.FStartVCN;
        for (const auto& r : p.DataRuns()) {
            if (cur > p.FEndVCN) break;
            if (vcn < cur + r.Length) {
                const int64_t end = std::min(cur + r.Length, p.FEndVCN + 1);
                remaining = end - vcn;
                lcn = r.FirstCluster + (vcn - cur);
                return &r;
            }
            cur += r.Length;
        }
        best = std::min(best, p.FEndVCN + 1 - vcn);
    }
    remaining = std::max<int64_t>(best, 1);
    lcn = 0;
    return nullptr;
}

bool TNTFS_NONRESIDENT_ATTRIBUTE::ReadRaw(std::byte* out, int64_t offset, int64_t count, int64_t& reported,
                                          int64_t total, bool& stop) {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    int64_t done = 0;
    while (done < count) {
        const int64_t pos = offset + done;
        const int64_t vcn = pos / C;
        const int64_t inCluster = pos % C;
        int64_t lcn = 0, rem = 0;
        const TDataRun* run = MapVcn(vcn, lcn, rem);
        int64_t avail = (rem > (INT64_MAX - C) / C) ? INT64_MAX : rem * C - inCluster;
        const int64_t n = std::min({count - done, avail, kMaxPiece});
        if (run && run->Kind == 0) {
            if (!Volume()->ReadVolume(uint64_t(lcn) * uint64_t(C) + uint64_t(inCluster), out + done, size_t(n))) {
                Log("NTFS: read of cluster " + std::to_string(lcn) + " failed (MFT record " +
                    std::to_string(FRecord ? FRecord->refnr() : -1) + ")");
                return false;
            }
        } else {
            std::memset(out + done, 0, size_t(n));
        }
        done += n;
        reported += n;
        if (Volume()->ReportReadProgress(Volume()->IsRecycling() ? n : reported, total)) {
            stop = true;
            return false;
        }
    }
    return true;
}

bool TNTFS_NONRESIDENT_ATTRIBUTE::ReadUnit(int64_t unit, std::byte* out, int64_t& reported, int64_t total,
                                           bool& stop) {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    const int64_t U = int64_t(1) << FCompressionUnitShift;
    const int64_t vcn0 = unit * U;
    int64_t onDisk = 0;
    while (onDisk < U) {
        int64_t lcn, rem;
        const TDataRun* run = MapVcn(vcn0 + onDisk, lcn, rem);
        if (!run || run->Kind != 0) break;
        onDisk += std::min(rem, U - onDisk);
    }
    int64_t dummy = 0;
    if (onDisk == U) return ReadRaw(out, vcn0 * C, U * C, reported, total, stop);
    std::memset(out, 0, size_t(U * C));
    if (onDisk == 0) return true;
    std::vector<std::byte> packed(size_t(onDisk * C));
    if (!ReadRaw(packed.data(), vcn0 * C, onDisk * C, dummy, total, stop)) return false;
    Lznt1Decompress(packed, std::span<std::byte>(out, size_t(U * C)));
    return true;
}

int64_t TNTFS_NONRESIDENT_ATTRIBUTE::ReadData(void* buffer, int64_t offset, int64_t count, bool* failed) {
    if (!FHasRuns || offset < 0 || count <= 0 || offset >= FDataLen) return 0;
    count = std::min(count, FDataLen - offset);
    auto* out = static_cast<std::byte*>(buffer);
    int64_t reported = 0;
    bool stop = false;
    bool ok = true;
    if (!Compressed()) {
        ok = ReadRaw(out, offset, count, reported, count, stop);
    } else {
        const int64_t C = Volume()->Volume_Data().BytesPerCluster;
        const int64_t UB = C << FCompressionUnitShift;
        Streams& cache = Ext();
        int64_t done = 0;
        while (ok && done < count) {
            const int64_t pos = offset + done;
            const int64_t unit = pos / UB;
            if (cache.unit != unit) {
                cache.unitData.resize(size_t(UB));
                cache.unit = -1;
                int64_t r2 = 0;
                if (!ReadUnit(unit, cache.unitData.data(), r2, count, stop)) {
                    ok = false;
                    break;
                }
                cache.unit = unit;
            }
            const int64_t in = pos - unit * UB;
            const int64_t n = std::min(count - done, UB - in);
            std::memcpy(out + done, cache.unitData.data() + in, size_t(n));
            done += n;
        }
    }
    if (!ok) {
        if (failed) *failed = true;
        return 0;
    }
    // Bytes past the initialized size read as zeros.
    if (offset + count > FInitSize) {
        const int64_t from = std::max(offset, FInitSize);
        std::memset(out + (from - offset), 0, size_t(offset + count - from));
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Stream

int64_t TDataStream::Read(void* buffer, int64_t count) {
    FLastFailed = false;
    const int64_t len = FAttribute->DataLen();
    if (FPosition < 0 || count < 0 || FPosition >= len) return 0;
    bool failed = false;
    const int64_t n = FAttribute->ReadData(buffer, FPosition, std::min(count, len - FPosition), &failed);
    FLastFailed = failed || n == 0;
    FPosition += n;
    return n;
}

int64_t TDataStream::Seek(int64_t offset, SeekOrigin origin) {
    switch (origin) {
        case SeekOrigin::Begin: FPosition = offset; break;
        case SeekOrigin::Current: FPosition += offset; break;
        case SeekOrigin::End: FPosition = FAttribute->DataLen() + offset; break;
    }
    return FPosition;
}

int64_t TDataStream::Size() const { return FAttribute->DataLen(); }

// ---------------------------------------------------------------------------------------------
// MFT record

TNTFS_MFT_Record::TNTFS_MFT_Record(TNTFSVolume* volume, const std::byte* Buf, size_t size, int64_t refnr,
                                   bool savedata, bool summary)
    : FVolume(volume), FRefNr(refnr), FInArena(ArenaIsCurrent()) {
    if (!Buf) {
        FIsPlaceholder = true;
        return;
    }
    const Bytes r(Buf, size);
    const uint64_t baseRef = LE<uint64_t>(r, 0x20);
    FBaseRef = baseRef;
    FisBaseRecord = baseRef == 0;
    const uint16_t flags = LE<uint16_t>(r, 0x16);
    FDeleted = (flags & 1) == 0;
    FisDir = (flags & 2) != 0;
    uint16_t seq = LE<uint16_t>(r, 0x10);
    if (FDeleted) {
        seq = uint16_t(seq - 1);
        if (seq == 0) seq = 0xFFFF;
    }
    FSeqNr = seq;
    const bool undelete = volume ? volume->UndeleteSupport() : true;
    if (summary && volume && !FDeleted && FisBaseRecord && !FisDir && refnr >= kFirstUserRecord) {
        SummaryFacts f;
        if (ReadSummary(r, f)) {
            FSummary = true;
            FSummaryParentRef = f.parent;
            FSummaryDataLen = f.dataLen;
            FFileNameCount = 1;
            FDataCount = uint8_t(f.data);
            return;
        }
    }
    thread_local std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> kept;
    kept.clear();
    auto keep = [&](std::unique_ptr<TNTFS_ATTRIBUTE> a) { kept.push_back(std::move(a)); };
    ForEachAttribute(r, [&](Bytes a, size_t off, uint32_t type) {
        const bool nonres = LE<uint8_t>(a, 8) != 0;
        switch (type) {
            case kNtfsAttrStandardInformation:
                if (!nonres) {
                    auto si = std::make_unique<TNTFS_Information_Attribute>(volume, this, a);
                    if (si->ValueValid()) keep(std::move(si));
                }
                break;
            case kNtfsAttrFileName:
                if (!nonres && FileNameKept(a)) {
                    auto fn = std::make_unique<TNTFS_FILENAME_ATTRIBUTE>(volume, this, a);
                    if (fn->Valid() && fn->NameSpace() != 2) keep(std::move(fn));
                }
                break;
            case kNtfsAttrData:
                if (nonres)
                    keep(std::make_unique<TNTFS_NONRESIDENT_ATTRIBUTE>(volume, this, a, undelete));
                else
                    keep(std::make_unique<TNTFS_RESIDENT_ATTRIBUTE>(volume, this, a, savedata, refnr, uint32_t(off)));
                break;
            default: break;
        }
        return true;
    });
    if (!kept.empty()) {
        FAttrs = static_cast<TNTFS_ATTRIBUTE**>(ArenaOf(volume).Allocate(sizeof(TNTFS_ATTRIBUTE*) * kept.size()));
        FAttrCapacity = uint16_t(kept.size());
    }
    for (auto& a : kept) Keep(std::move(a));
    kept.clear();
}

TNTFS_MFT_Record::~TNTFS_MFT_Record() {
    for (uint16_t i = 0; i < FAttrCount; ++i) delete FAttrs[i];
    if (FExtra) {
        for (ItemNode* n = FExtra->items; n; n = n->next) FreeRecordText(&n->item);
        FExtra->items = nullptr;
    }
}

void TNTFS_MFT_Record::Keep(std::unique_ptr<TNTFS_ATTRIBUTE> a) {
    a->SetRecord(this);
    switch (a->AttributeType()) {
        case kNtfsAttrFileName:
            if (FFileNameCount == 255) return;  // more names than any sound record has
            ++FFileNameCount;
            break;
        case kNtfsAttrData:
            if (FDataCount == 255) return;
            ++FDataCount;
            break;
        default: break;
    }
    if (FAttrCount == UINT16_MAX) return;
    if (FAttrCount == FAttrCapacity) {
        const uint32_t cap = std::min<uint32_t>(UINT16_MAX, std::max<uint32_t>(4, uint32_t(FAttrCapacity) * 2));
        auto** grown = static_cast<TNTFS_ATTRIBUTE**>(ArenaOf(FVolume).Allocate(sizeof(TNTFS_ATTRIBUTE*) * cap));
        std::copy(FAttrs, FAttrs + FAttrCount, grown);
        FAttrs = grown;
        FAttrCapacity = uint16_t(cap);
    }
    FAttrs[FAttrCount++] = a.release();
}

void TNTFS_MFT_Record::ChildList::Resize(uint32_t cap) {
    const uint32_t n = size();
    auto* b = static_cast<Block*>(std::realloc(FBlock, sizeof(Block) + sizeof(TNTFS_MFT_Record*) * size_t(cap)));
    if (!b) throw std::bad_alloc();
    FBlock = b;
    FBlock->size = n;
    FBlock->cap = cap;
}

void TNTFS_MFT_Record::ChildList::push_back(TNTFS_MFT_Record* r) {
    const uint32_t n = uint32_t(size());
    if (n == capacity()) {
        if (n == UINT32_MAX) throw std::length_error("NTFS: too many children");
        Resize(n < 4 ? 4 : uint32_t(std::min<uint64_t>(uint64_t(n) * 2, UINT32_MAX)));
    }
    Items()[n] = r;
    FBlock->size = n + 1;
}

void TNTFS_MFT_Record::ChildList::shrink_to_fit() {
    if (FBlock && FBlock->cap > FBlock->size) Resize(FBlock->size);
}

void TNTFS_MFT_Record::BuildAttributes() {
    FSummary = false;  // first: a record that cannot be read again is not tried on every call
    FFileNameCount = 0;
    FDataCount = 0;
    TNTFSArenaObject::Scope arena(FInArena && FVolume ? &FVolume->Arena() : nullptr);
    std::vector<std::byte> buf;
    bool ok = FVolume && FVolume->ReadMftRecord(FRefNr, buf);
    if (ok) {
        // The record must still be what the summary was made from.
        TNTFS_MFT_Record now(FVolume, buf.data(), buf.size(), FRefNr, FVolume->UndeleteSupport());
        ok = !now.FDeleted && now.FisBaseRecord && !now.FisDir && now.FSeqNr == FSeqNr && now.FFileNameCount == 1 &&
             now.FileName(0)->ParentRef() == FSummaryParentRef;
        if (ok)
            for (auto& a : now.TakeAttributes()) Keep(std::move(a));
    }
    if (ok) return;
    Log("NTFS: MFT record " + std::to_string(FRefNr) + " cannot be read again; listed under a placeholder name");
    for (uint16_t i = 0; i < FAttrCount; ++i) delete FAttrs[i];
    FAttrCount = 0;
    FFileNameCount = 0;
    FDataCount = 0;
    // A file-name attribute with the placeholder name keeps the record where it was in the tree.
    const std::u16string_view name = DummyFilename();
    const size_t valueLen = 0x42 + name.size() * 2;
    std::vector<std::byte> attr(0x18 + valueLen, std::byte{0});
    auto put = [&](size_t off, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) attr[off + size_t(i)] = std::byte(uint8_t(v >> (8 * i)));
    };
    put(0, kNtfsAttrFileName, 4);
    put(4, attr.size(), 4);
    put(0x10, valueLen, 4);
    put(0x14, 0x18, 2);
    put(0x18, FSummaryParentRef, 8);
    put(0x18 + 0x40, name.size(), 1);
    put(0x18 + 0x41, 1, 1);
    for (size_t i = 0; i < name.size(); ++i) put(0x18 + 0x42 + 2 * i, name[i], 2);
    auto fn = std::make_unique<TNTFS_FILENAME_ATTRIBUTE>(FVolume, this, Bytes(attr.data(), attr.size()));
    Keep(std::move(fn));
}

uint64_t TNTFS_MFT_Record::ParentRefOf(int k) const {
    if (FSummary) return FSummaryParentRef;
    const TNTFS_FILENAME_ATTRIBUTE* fn = FileName(k);
    return fn ? fn->ParentRef() : 0;
}

TNTFS_Information_Attribute* TNTFS_MFT_Record::InformationAttribute() const {
    TNTFS_Information_Attribute* si = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrStandardInformation) si = static_cast<TNTFS_Information_Attribute*>(a);
    return si;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::DefaultDataAttribute() const {
    TNTFS_ATTRIBUTE* d = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrData && a->AttributeName().empty()) d = a;
    return d;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::GetAttribute(size_t index) const {
    Materialize();
    return index < FAttrCount ? FAttrs[index] : nullptr;
}

int TNTFS_MFT_Record::CountAttributesOfType(uint32_t type) const {
    int n = 0;
    for (auto* a : Attributes()) n += a->AttributeType() == type;
    return n;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::GetAttributeOfType(uint32_t type, int n) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && n-- == 0) return a;
    return nullptr;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::FindAttribute(uint32_t type, std::u16string_view name) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && a->AttributeName() == name) return a;
    return nullptr;
}

TNTFS_FILENAME_ATTRIBUTE* TNTFS_MFT_Record::FileName(int n) const {
    return static_cast<TNTFS_FILENAME_ATTRIBUTE*>(GetAttributeOfType(kNtfsAttrFileName, n));
}

void TNTFS_MFT_Record::AddAttribute(std::unique_ptr<TNTFS_ATTRIBUTE> attribute) {
    if (attribute->AttributeType() == kNtfsAttrData) {
        if (auto* same = FindAttribute(kNtfsAttrData, attribute->AttributeName())) {
            same->Append(attribute.get());
            return;
        }
    }
    Keep(std::move(attribute));
}

std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> TNTFS_MFT_Record::TakeAttributes() {
    Materialize();
    std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> out;
    for (uint16_t i = 0; i < FAttrCount; ++i) out.emplace_back(FAttrs[i]);
    FAttrCount = 0;
    FFileNameCount = 0;
    FDataCount = 0;
    return out;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::ResolveParent(const TNTFS_FILENAME_ATTRIBUTE* fn) const {
    return FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
}

TNTFS_MFT_Record* TNTFS_MFT_Record::ResolveParentRef(uint64_t ref) const {
    return FindParentRecord(int64_t(ref & 0xFFFFFFFFFFFFull), int64_t(ref >> 48));
}

size_t TNTFS_MFT_Record::FetchParentRecords() {
    // The distinct parents, in name order; this record joins each parent's children once.
    TNTFS_MFT_Record* seen[8];
    size_t nSeen = 0, found = 0;
    for (int k = 0; k < FFileNameCount; ++k) {
        TNTFS_MFT_Record* p = ResolveParentRef(ParentRefOf(k));
        if (!p) continue;
        bool dup = false;
        for (size_t i = 0; i < nSeen && !dup; ++i) dup = seen[i] == p;
        if (!dup && nSeen == 8) dup = std::find(p->FChilds.begin(), p->FChilds.end(), this) != p->FChilds.end();
        if (dup) continue;
        if (nSeen < 8) seen[nSeen++] = p;
        p->FChilds.push_back(this);
        ++found;
    }
    return found;
}

size_t TNTFS_MFT_Record::ParentRecordsCount() const {
    size_t n = 0;
    while (GetParentRecord(n)) ++n;
    return n;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::GetParentRecord(size_t index) const {
    std::vector<TNTFS_MFT_Record*> distinct;
    for (int k = 0; k < FFileNameCount; ++k) {
        TNTFS_MFT_Record* p = ResolveParentRef(ParentRefOf(k));
        if (p && std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
    }
    return index < distinct.size() ? distinct[index] : nullptr;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::FindParentRecord(int64_t number, int64_t seq) const {
    if (number == FRefNr || !FVolume) return nullptr;
    TNTFS_MFT_Record* p = FVolume->FindRecord(number, seq);
    return p == this ? nullptr : p;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::GetChild(size_t index) const {
    return index < FChilds.size() ? FChilds[index] : nullptr;
}

bool TNTFS_MFT_Record::IsIndirectChildOf(TNTFS_FILENAME_ATTRIBUTE* fn, int64_t parentId, int64_t parentIdEx) const {
    const TNTFS_MFT_Record* rec = this;
    std::unordered_set<const TNTFS_MFT_Record*> seen;
    while (fn) {
        if (fn->ParentRefNr() == parentId && (parentIdEx == -1 || fn->ParentSeqNr() == parentIdEx)) return true;
        if (!seen.insert(rec).second) return false;  // the chain loops
        const TNTFS_MFT_Record* parent = rec->FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
        if (!parent || parent->FFileNameCount == 0) return false;
        fn = parent->FileName(0);
        rec = parent;
    }
    return false;
}

int64_t TNTFS_MFT_Record::TotalMainDataSize() const {
    if (FSummary) return FSummaryDataLen;
    const auto* a = FindAttribute(kNtfsAttrData, u"");
    return a ? a->DataLen() : 0;
}

void TNTFS_MFT_Record::UpdateFolderStats() {
    if (FStatsUpdated) return;
    // Children first, iteratively (deep trees, and loops, must not exhaust the stack): a record
    // is marked when it is entered, so a loop ends with the partial values of the loop's start.
    std::vector<std::pair<TNTFS_MFT_Record*, size_t>> stack;
    FStatsUpdated = true;
    stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [r, i] = stack.back();
        if (i < r->FChilds.size()) {
            TNTFS_MFT_Record* c = r->FChilds[i++];
            if (!c->FStatsUpdated) {
                c->FStatsUpdated = true;
                stack.emplace_back(c, 0);
            }
            continue;
        }
        r->FHasFiles = false;
        r->FHasDeletedChilds = false;
        int64_t total = 0, base = 0;
        int32_t subFolders = 0;
        for (auto* c : r->FChilds) {
            if (!c->FisDir || c->FHasFiles) r->FHasFiles = true;
            if (c->FDeleted || c->FHasDeletedChilds) r->FHasDeletedChilds = true;
            if (c->FisDir) ++subFolders;
            if (c->FDeleted) continue;
            if (c->FisDir) {
                total += c->Totalfolderize();
            } else {
                const int64_t s = c->TotalMainDataSize();
                total += s;
                base += s;
            }
        }
        if (total != 0 || base != 0 || subFolders != 0 || r->FExtra) {
            Extra& e = r->Ext();
            e.totalFolderSize = total;
            e.folderBaseSize = base;
            e.subFolders = subFolders;
        }
        stack.pop_back();
    }
}

TNTFS_MFT_Record::Extra& TNTFS_MFT_Record::Ext() {
    if (!FExtra) FExtra = new (ArenaOf(FVolume).Allocate(sizeof(Extra))) Extra;
    return *FExtra;
}

std::u16string_view TNTFS_MFT_Record::DummyFilename() {
    Extra& e = Ext();
    if (!e.dummy) {
        const std::string id = std::to_string(FRefNr) + "_" + std::to_string(FSeqNr);
        const std::string text = FisDir ? "Unknown Folder (" + id + ") " : "Unknown File (" + id + ")";
        const std::u16string t(text.begin(), text.end());
        e.dummy = ArenaOf(FVolume).Store(t);
        e.dummyLen = uint32_t(t.size());
    }
    return std::u16string_view(e.dummy, e.dummyLen);
}

}  // namespace undelix
