#include "ntfs/ntfs_types.h"

#include <algorithm>
#include <cstring>

#include "commonfs_funcs.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"
#include "ntfs/ntfs_volume.h"

namespace undelix {

using ntfs_internal::ArenaOf;
using ntfs_internal::ClampSize;
using ntfs_internal::ToLocal;

namespace {

constexpr int64_t kMaxPiece = 0xA00000;  // 10 MiB per volume read

}  // namespace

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
        // Sizes from disk: one that cannot be true is cut to the volume's size here, so that no
        // sum or listing downstream carries it.
        const int64_t volBytes = ntfs_internal::VolumeBytes(volume);
        bool implausible = false;
        const int64_t alloc = ntfs_internal::NonResidentSize(buf, 0x28, volBytes, &implausible);
        const int64_t real = ntfs_internal::NonResidentSize(buf, 0x30, volBytes, &implausible);
        FInitSize = std::min(ntfs_internal::NonResidentSize(buf, 0x38, volBytes, &implausible), real);
        FDataLen = std::min(real, alloc);
        if (implausible)
            Log("NTFS: data sizes of MFT record " + std::to_string(rec ? rec->refnr() : -1) +
                " exceed the volume; cut to its " + std::to_string(volBytes) + " bytes");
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
    // The extent's VCN range comes from disk: it ends where its runs end.  A last VCN past them
    // (up to 2^63 - 1) would make every VCN after the runs look mapped and the arithmetic on
    // the range wrap; runs that would carry a VCN past 2^63 - 1 are dropped.
    int64_t mappedEnd = startVcn;  // one past the last VCN the runs cover
    size_t kept = 0;
    for (; kept < runs.size(); ++kept) {
        int64_t next;
        if (__builtin_add_overflow(mappedEnd, runs[kept].Length, &next)) break;
        mappedEnd = next;
    }
    if (kept < runs.size()) {
        Log("NTFS: data runs of MFT record " + std::to_string(rec ? rec->refnr() : -1) +
            " pass the largest VCN; the runs from there are ignored");
        runs.resize(kept);
    }
    int64_t rangeEnd = endVcn;
    if (endVcn >= mappedEnd) {
        rangeEnd = mappedEnd - 1;  // below startVcn when there are no runs: maps nothing
        if (lastVcn >= mappedEnd && !runs.empty())
            Log("NTFS: last VCN " + std::to_string(lastVcn) + " of MFT record " +
                std::to_string(rec ? rec->refnr() : -1) + " lies past its data runs (which end at VCN " +
                std::to_string(mappedEnd - 1) + "); the extent ends with its runs");
    }
    TNTFSArena& arena = ArenaOf(volume);
    auto* part = new (arena.Allocate(sizeof(TDataRunPart))) TDataRunPart;
    part->FStartVCN = startVcn;
    part->FEndVCN = rangeEnd;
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
        // Clusters past the end of the source (a truncated image) are lost like reused ones.
        const TNTFSVolume* v = Volume();
        const uint64_t C = v ? v->Volume_Data().BytesPerCluster : 0;
        const int64_t present = C ? int64_t(std::min<uint64_t>(v->SourceSize() / C, INT64_MAX)) : INT64_MAX;
        __int128 total = 0, inuse = 0;
        for (const auto& p : DataRunParts())
            for (const auto& r : p.DataRuns()) {
                total += r.Length;
                __int128 lost = r.Kind == 2 ? r.Length : r.InUse;
                if (r.Kind == 0 && r.FirstCluster > 0) {
                    const __int128 end = __int128(r.FirstCluster) + r.Length;
                    if (end > present) lost = std::max(lost, end - std::max<__int128>(r.FirstCluster, present));
                }
                inuse += lost;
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
    // Every part's range lies inside [FStartVCN, FStartVCN + its run lengths), which the
    // constructor checked to fit in 64 bits; the sums below still refuse to wrap.
    int64_t best = INT64_MAX;  // VCNs from `vcn` to the next part
    for (const auto& p : std::span<const TDataRunPart>(FDataRunParts, FPartCount)) {
        if (vcn < p.FStartVCN) {
            best = std::min(best, p.FStartVCN - vcn);
            continue;
        }
        if (vcn > p.FEndVCN) continue;
        int64_t cur = p.FStartVCN;
        for (const auto& r : p.DataRuns()) {
            if (cur > p.FEndVCN) break;
            int64_t runEnd;
            if (__builtin_add_overflow(cur, r.Length, &runEnd)) break;
            if (vcn < runEnd) {
                const int64_t end = p.FEndVCN < INT64_MAX ? std::min(runEnd, p.FEndVCN + 1) : runEnd;
                remaining = end - vcn;
                lcn = r.FirstCluster + (vcn - cur);
                return &r;
            }
            cur = runEnd;
        }
    }
    remaining = best;
    lcn = 0;
    return nullptr;
}

bool TNTFS_NONRESIDENT_ATTRIBUTE::ReadRaw(std::byte* out, int64_t offset, int64_t count, int64_t& reported,
                                          int64_t total, bool& stop, int64_t* delivered) {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    int64_t done = 0;
    auto end = [&](bool ok) {
        if (delivered) *delivered = done;
        return ok;
    };
    while (done < count) {
        const int64_t pos = offset + done;
        const int64_t vcn = pos / C;
        const int64_t inCluster = pos % C;
        int64_t lcn = 0, rem = 0;
        const TDataRun* run = MapVcn(vcn, lcn, rem);
        if (!run) {
            // No extent holds this VCN (an extension record is lost or damaged): its bytes are
            // unknown, and zeros would pass for them.
            Log("NTFS: VCN " + std::to_string(vcn) + " of MFT record " + std::to_string(FRecord ? FRecord->refnr() : -1) +
                " lies in no extent of its data runs; the read ends at byte " + std::to_string(pos));
            return end(false);
        }
        const int64_t avail = (rem > (INT64_MAX - C) / C) ? INT64_MAX : rem * C - inCluster;
        const int64_t n = std::min({count - done, avail, kMaxPiece});
        if (n <= 0) return end(false);  // cannot happen with a mapped VCN; never loop on it
        if (run->Kind == 0) {
            const uint64_t at = uint64_t(lcn) * uint64_t(C) + uint64_t(inCluster);
            if (!Volume()->ReadVolume(at, out + done, size_t(n))) {
                // Keep what can be read: cluster by cluster up to the first that cannot (a bad
                // sector, the end of a truncated image).
                int64_t got = 0;
                while (got < n) {
                    const int64_t step = std::min(n - got, C - (inCluster + got) % C);
                    if (!Volume()->ReadVolume(at + uint64_t(got), out + done + got, size_t(step))) break;
                    got += step;
                }
                done += got;
                Log("NTFS: read of cluster " + std::to_string(lcn + (inCluster + got) / C) + " failed (MFT record " +
                    std::to_string(FRecord ? FRecord->refnr() : -1) + "); the read ends at byte " +
                    std::to_string(pos + got));
                return end(false);
            }
        } else if (run->Kind == 2) {
            // A run the decoder dropped (it starts on the boot cluster or lies past the volume):
            // its bytes are nowhere, and zeros would pass for them.
            Log("NTFS: VCN " + std::to_string(vcn) + " of MFT record " + std::to_string(FRecord ? FRecord->refnr() : -1) +
                " lies in a run outside the volume; the read ends at byte " + std::to_string(pos));
            return end(false);
        } else {
            std::memset(out + done, 0, size_t(n));  // sparse
        }
        done += n;
        reported += n;
        if (Volume()->ReportReadProgress(Volume()->IsRecycling() ? n : reported, total)) {
            stop = true;
            return end(false);
        }
    }
    return end(true);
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
    int64_t done = 0;  // bytes delivered before a failure
    if (!Compressed()) {
        ok = ReadRaw(out, offset, count, reported, count, stop, &done);
    } else {
        const int64_t C = Volume()->Volume_Data().BytesPerCluster;
        const int64_t UB = C << FCompressionUnitShift;
        Streams& cache = Ext();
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
        // A read that fails part-way delivers what it read (a cancel delivers nothing).
        if (stop || done <= 0) return 0;
        count = done;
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
    // Lengths come from disk and may be near 2^63: positions saturate instead of wrapping.
    auto add = [](int64_t a, int64_t b) {
        int64_t r;
        return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
    };
    switch (origin) {
        case SeekOrigin::Begin: FPosition = offset; break;
        case SeekOrigin::Current: FPosition = add(FPosition, offset); break;
        case SeekOrigin::End: FPosition = add(FAttribute->DataLen(), offset); break;
    }
    return FPosition;
}

int64_t TDataStream::Size() const { return FAttribute->DataLen(); }

}  // namespace undelix
