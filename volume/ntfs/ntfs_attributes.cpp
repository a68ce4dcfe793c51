/*
 * Builds NTFS attribute objects from the raw bytes of an MFT attribute and serves their data.
 * Names and file names are copied into the volume's arena. Resident values are parsed in place
 * and, when saving, are read again from the MFT record. A non-resident attribute turns its data
 * runs into a part keyed by a VCN range, and Append merges the parts of extension records in
 * start-VCN order. Reads map each VCN to a cluster through MapVcn, then read raw clusters or
 * LZNT1-decompress whole compression units, and zero anything past the initialized size.
 * NtfsDataStream adds a position on top of ReadData.
 */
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

// ReadRaw hands at most this many bytes to one ReadVolume call, so progress is reported, and a
// cancel is seen, at least once per piece.
constexpr int64_t kMaxPiece = 0xA00000;  // 10 MiB per volume read

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attributes

struct NtfsAttribute::Streams {
    const char16_t* name = nullptr;  // NUL-terminated, in the volume's arena
    std::unique_ptr<NtfsDataStream> stream;
    int64_t unit = -1;  // compressed streams: the unit held in unitData
    std::vector<std::byte> unitData;
};

NtfsVolume* NtfsAttribute::Volume() const { return record_ ? record_->VolumePtr() : nullptr; }

NtfsAttribute::NtfsAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf)
    : record_(rec), inArena_(ArenaIsCurrent()) {
    attType_ = LE<uint32_t>(buf, 0);
    nonResident_ = LE<uint8_t>(buf, 8) == 1;
    attributeID_ = LE<uint16_t>(buf, 0x0E);
    const uint8_t nameLen = LE<uint8_t>(buf, 9);
    const uint16_t nameOff = LE<uint16_t>(buf, 0x0A);
    // The name must lie wholly inside the attribute bytes. For example, offset 0x40 with 4
    // characters needs at least 0x48 bytes. A length byte is at most 255, so the 256-unit buffer
    // always holds it.
    if (nameLen != 0 && size_t{nameOff} + size_t{nameLen} * 2 <= buf.size()) {
        char16_t name[256];
        for (unsigned i = 0; i < nameLen; ++i) name[i] = char16_t(LE<uint16_t>(buf, nameOff + 2 * i));
        Ext().name = ArenaOf(volume).Store(std::u16string_view(name, nameLen));
        nameLen_ = nameLen;
    }
}

NtfsAttribute::~NtfsAttribute() = default;

// The side record is made only when a name, stream or decompression cache is needed, so most
// attributes carry just a null pointer.
NtfsAttribute::Streams& NtfsAttribute::Ext() {
    if (!streams_) streams_ = std::make_unique<Streams>();
    return *streams_;
}

const char16_t* NtfsAttribute::AttributeNameText() const {
    // An unnamed attribute gives an empty text, never null.
    return streams_ && streams_->name ? streams_->name : u"";
}

ByteStream* NtfsAttribute::DataStream() { return Stream(); }

NtfsDataStream* NtfsAttribute::Stream() {
    Streams& e = Ext();
    // Made once and owned by the attribute: every caller gets the same stream and shares its
    // position.
    if (!e.stream) e.stream = std::make_unique<NtfsDataStream>(this);
    return e.stream.get();
}

NtfsResidentAttribute::NtfsResidentAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf,
                                                   bool internalsave, int64_t sourceRecord, uint32_t attrOffset)
    : NtfsAttribute(volume, rec, buf) {
    const uint32_t vlen = LE<uint32_t>(buf, 0x10);
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    // Needs the 0x18-byte header, a value lying inside the attribute bytes (checked without
    // overflow as vlen <= size - voff), and an offset from the record's start that fits 16 bits.
    // valueOffset_ finds the value again in a re-read record.
    if (buf.size() >= 0x18 && voff <= buf.size() && vlen <= buf.size() - voff && attrOffset + voff <= UINT16_MAX) {
        valueValid_ = true;
        dataLen_ = vlen;
        valueOffset_ = uint16_t(attrOffset + voff);
    }
    // The value is read again from record `sourceRecord`, which is this record's own number
    // (extension records' values are registered with the volume when they are joined).
    internalSave_ = internalsave && valueValid_ && sourceRecord >= 0 && volume != nullptr;
}

// Re-reads the value offset from `buf`, so it expects the same attribute bytes the constructor
// checked.
Bytes NtfsResidentAttribute::Value(Bytes buf) const {
    if (!valueValid_) return {};
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    return buf.subspan(voff, size_t(dataLen_));
}

int64_t NtfsResidentAttribute::ReadData(void* buffer, int64_t offset, int64_t count, bool* failed) {
    // Requests outside the value, or on an attribute not set up for saving, return 0 without
    // marking a failure.
    if (!internalSave_ || offset < 0 || count <= 0 || offset >= dataLen_) return 0;
    const int64_t n = std::min(count, dataLen_ - offset);
    std::vector<std::byte> rec;
    const int64_t source = Volume()->ValueSourceOf(this);
    // The whole source record is read again for each call. The length check ensures the value
    // still fits in what was read before copying from valueOffset_.
    if (!Volume()->ReadMftRecord(source, rec) || size_t(valueOffset_) + size_t(dataLen_) > rec.size()) {
        Log("NTFS: resident value of MFT record " + std::to_string(source) + " cannot be read again");
        if (failed) *failed = true;
        return 0;
    }
    std::memcpy(buffer, rec.data() + valueOffset_ + offset, size_t(n));
    // A non-zero answer from the progress callback cancels: the bytes already copied are reported
    // as none and the read as failed.
    if (Volume()->ReportReadProgress(n, count)) {
        if (failed) *failed = true;
        return 0;
    }
    return n;
}

// A resident value is a single piece inside its record, so extension extents are only logged.
void NtfsResidentAttribute::Append(NtfsAttribute*) {
    Log("NTFS: NtfsResidentAttribute.Append: a resident attribute cannot take further extents (record " +
        std::to_string(record_ ? record_->refnr() : -1) + "); ignored");
}

NtfsFileNameAttribute::NtfsFileNameAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf)
    : NtfsResidentAttribute(volume, rec, buf, false) {
    const Bytes v = Value(buf);
    // The value must hold the 0x42-byte fixed part and `len` UTF-16 units of name; for example, 8
    // characters need 0x52 bytes. Otherwise valid_ stays false and every field keeps its default.
    if (v.size() < 0x42) return;
    const uint8_t len = LE<uint8_t>(v, 0x40);
    if (size_t{0x42} + size_t{len} * 2 > v.size()) return;
    parentRef_ = LE<uint64_t>(v, 0);
    createTimeUtc_ = LE<int64_t>(v, 0x08);
    alteredTimeUtc_ = LE<int64_t>(v, 0x10);
    readTimeUtc_ = LE<int64_t>(v, 0x20);
    fileFlags_ = LE<uint32_t>(v, 0x38);
    nameSpace_ = LE<uint8_t>(v, 0x41);
    // Straight into the arena (the bounds were checked above).
    auto* name = static_cast<char16_t*>(ArenaOf(volume).Allocate((size_t{len} + 1) * sizeof(char16_t)));
    // The disk holds UTF-16LE, which a little-endian host can copy as is; other hosts assemble
    // each unit.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(name, v.data() + 0x42, size_t{len} * 2);
    } else {
        for (unsigned i = 0; i < len; ++i) name[i] = char16_t(LE<uint16_t>(v, 0x42 + 2 * i));
    }
    name[len] = 0;
    filename_ = name;
    filenameLen_ = len;
    valid_ = true;
}

int64_t NtfsFileNameAttribute::CreateTime() const { return ToLocal(createTimeUtc_); }
int64_t NtfsFileNameAttribute::AlteredTime() const { return ToLocal(alteredTimeUtc_); }
int64_t NtfsFileNameAttribute::ReadTime() const { return ToLocal(readTimeUtc_); }

std::u16string_view NtfsFileNameAttribute::ParentFolderPath() {
    // Both paths are built together by the volume on first request and then kept.
    if (!paths_) Volume()->BuildPaths(this);
    return std::u16string_view(paths_->parent);
}

std::u16string_view NtfsFileNameAttribute::FullPath() {
    if (!paths_) Volume()->BuildPaths(this);
    return std::u16string_view(paths_->full, paths_->fullLen);
}

NtfsInformationAttribute::NtfsInformationAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf)
    : NtfsResidentAttribute(volume, rec, buf, false) {
    const Bytes v = Value(buf);
    // The times and flags need 0x24 bytes. A shorter value is marked invalid and the fields keep
    // their defaults.
    if (v.size() < 0x24) {
        valueValid_ = false;
        return;
    }
    createTimeUtc_ = LE<int64_t>(v, 0x00);
    alteredTimeUtc_ = LE<int64_t>(v, 0x08);
    readTimeUtc_ = LE<int64_t>(v, 0x18);
    fileFlags_ = LE<uint32_t>(v, 0x20);
}

int64_t NtfsInformationAttribute::CreateTime() const { return ToLocal(createTimeUtc_); }
int64_t NtfsInformationAttribute::AlteredTime() const { return ToLocal(alteredTimeUtc_); }
int64_t NtfsInformationAttribute::ReadTime() const { return ToLocal(readTimeUtc_); }

// ---------------------------------------------------------------------------------------------
// Non-resident attribute

NtfsNonResidentAttribute::NtfsNonResidentAttribute(NtfsVolume* volume, NtfsMftRecord* rec, Bytes buf,
                                                         bool decodeRuns)
    : NtfsAttribute(volume, rec, buf) {
    // Without the 0x40-byte header no sizes or runs are taken; hasRuns_ stays false, so reads and
    // Quality give 0.
    if (buf.size() < 0x40) return;
    const int64_t startVcn = ClampSize(LE<uint64_t>(buf, 0x10));
    const int64_t lastVcn = ClampSize(LE<uint64_t>(buf, 0x18));
    const uint16_t runOff = LE<uint16_t>(buf, 0x20);
    const uint16_t flags = LE<uint16_t>(buf, 0x0C);
    const uint8_t unit = LE<uint8_t>(buf, 0x22);
    // Only the first extent carries the sizes and the compression unit; later extents supply runs
    // only.
    if (startVcn == 0) {
        // Sizes from disk: one that cannot be true is cut to the volume's size here, so that no
        // sum or listing downstream carries it.
        const int64_t volBytes = ntfs_internal::VolumeBytes(volume);
        bool implausible = false;
        const int64_t alloc = ntfs_internal::NonResidentSize(buf, 0x28, volBytes, &implausible);
        const int64_t real = ntfs_internal::NonResidentSize(buf, 0x30, volBytes, &implausible);
        // The initialized size is kept at or below the real size, and the data length at or below
        // both the real and the allocated size.
        initSize_ = std::min(ntfs_internal::NonResidentSize(buf, 0x38, volBytes, &implausible), real);
        dataLen_ = std::min(real, alloc);
        if (implausible)
            Log("NTFS: data sizes of MFT record " + std::to_string(rec ? rec->refnr() : -1) +
                " exceed the volume; cut to its " + std::to_string(volBytes) + " bytes");
        // Compressed only when a low flag bit is set and the unit shift is 1 to 8; a shift of 4
        // means 16-cluster units.
        if ((flags & 0x00FF) != 0 && unit > 0 && unit <= 8) compressionUnitShift_ = unit;
    }
    if (!decodeRuns) return;
    hasRuns_ = true;
    // Scratch space kept per thread and reused across attributes. The runs are copied into the
    // arena below, so nothing keeps pointing into it.
    thread_local std::vector<DataRun> runs;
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
    // Adds run lengths from the start VCN and stops at the first run whose end would overflow. For
    // example, start 0 with runs of 8 and 4 clusters gives mappedEnd 12.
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
    // The range is cut back to the runs. With start 0, runs covering 12 clusters and a last VCN of
    // 20, rangeEnd becomes 11. With no runs, rangeEnd is start - 1 and MapVcn finds nothing in the
    // part.
    if (endVcn >= mappedEnd) {
        rangeEnd = mappedEnd - 1;  // below startVcn when there are no runs: maps nothing
        if (lastVcn >= mappedEnd && !runs.empty())
            Log("NTFS: last VCN " + std::to_string(lastVcn) + " of MFT record " +
                std::to_string(rec ? rec->refnr() : -1) + " lies past its data runs (which end at VCN " +
                std::to_string(mappedEnd - 1) + "); the extent ends with its runs");
    }
    NtfsArena& arena = ArenaOf(volume);
    // The part and its run array live in the arena and are released only with it, never one by
    // one.
    auto* part = new (arena.Allocate(sizeof(DataRunPart))) DataRunPart;
    part->startVCN_ = startVcn;
    part->endVCN_ = rangeEnd;
    if (!runs.empty()) {
        part->dataRuns_ = static_cast<DataRun*>(arena.Allocate(sizeof(DataRun) * runs.size()));
        std::copy(runs.begin(), runs.end(), part->dataRuns_);
        part->runCount_ = uint32_t(runs.size());
    }
    dataRunParts_ = part;
    partCount_ = 1;
}

NtfsNonResidentAttribute::~NtfsNonResidentAttribute() = default;

// Takes the highest VCN the runs reach over all parts (not endVCN_) and multiplies by the cluster
// size. Either overflow gives INT64_MAX.
int64_t NtfsNonResidentAttribute::MappedBytes() const {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    int64_t end = 0;
    for (uint32_t i = 0; i < partCount_; ++i) {
        int64_t vcn = dataRunParts_[i].startVCN_;
        for (const DataRun& r : dataRunParts_[i].DataRuns())
            if (__builtin_add_overflow(vcn, r.Length, &vcn)) return INT64_MAX;
        end = std::max(end, vcn);
    }
    int64_t bytes;
    return __builtin_mul_overflow(end, C, &bytes) ? INT64_MAX : bytes;
}

// Computed once into quality_ (negative: not yet computed) and reset by Append. Lost clusters are
// whole Kind 2 runs, the InUse count of other runs, and clusters of Kind 0 runs past the source's
// end, taking the larger of the last two. The result is the share not lost in percent, rounded
// half to even. For example, 1 lost of 3 gives 66.67 rounded to 67. The returned value is never
// above 99.
int32_t NtfsNonResidentAttribute::Quality() {
    if (!hasRuns_) return 0;
    if (quality_ < 0) {
        // Clusters past the end of the source (a truncated image) are lost like reused ones.
        const NtfsVolume* v = Volume();
        const uint64_t C = v ? v->Volume_Data().BytesPerCluster : 0;
        // The number of whole clusters the source holds; with no cluster size nothing counts as
        // past the end.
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
            quality_ = 0;
        } else {
            const __int128 num = (total - inuse) * 100;
            int64_t q = int64_t(num / total);
            const __int128 rem = num % total;
            // Round half to even: 2.5 % becomes 2, 3.5 % becomes 4.
            if (2 * rem > total || (2 * rem == total && (q & 1))) ++q;
            quality_ = int32_t(std::clamp<int64_t>(q, 0, 100));
        }
    }
    return std::min(quality_, 99);
}

// The parts of both attributes go into one new arena array sorted by start VCN; the stable sort
// keeps equal starts in append order. Sizes come from whichever part begins at VCN 0. The other
// attribute is left with no parts. The cached quality and decompressed unit are dropped because
// the mapping changed.
void NtfsNonResidentAttribute::Append(NtfsAttribute* att) {
    if (!hasRuns_) return;
    auto* other = dynamic_cast<NtfsNonResidentAttribute*>(att);
    if (!other || !other->hasRuns_) return;
    // Parts and runs stay where they are (the arena); only the part array is made anew.
    const uint32_t n = partCount_ + other->partCount_;
    auto* parts = static_cast<DataRunPart*>(ArenaOf(Volume()).Allocate(sizeof(DataRunPart) * n));
    std::copy(dataRunParts_, dataRunParts_ + partCount_, parts);
    std::copy(other->dataRunParts_, other->dataRunParts_ + other->partCount_, parts + partCount_);
    for (const auto& p : other->DataRunParts())
        if (p.startVCN_ == 0) {
            dataLen_ = other->dataLen_;
            initSize_ = other->initSize_;
            compressionUnitShift_ = other->compressionUnitShift_;
        }
    other->dataRunParts_ = nullptr;
    other->partCount_ = 0;
    std::stable_sort(parts, parts + n,
                     [](const DataRunPart& a, const DataRunPart& b) { return a.startVCN_ < b.startVCN_; });
    dataRunParts_ = parts;
    partCount_ = n;
    quality_ = -1;
    if (streams_) {
        streams_->unit = -1;
        // Swapping with an empty vector releases the buffer's memory, which clear() would keep.
        std::vector<std::byte>().swap(streams_->unitData);
    }
}

// Finds the part and run holding `vcn` and returns the run, its cluster and the clusters left up
// to the run's or the part's end. For a part at VCN 100 with runs (500, 8) and (900, 4), VCN 105
// gives cluster 505 with 3 left, and VCN 110 gives 902 with 2 left. When no part holds it,
// `remaining` is the distance to the next part (INT64_MAX if none), with null and cluster 0.
const DataRun* NtfsNonResidentAttribute::MapVcn(int64_t vcn, int64_t& lcn, int64_t& remaining) const {
    // Every part's range lies inside [startVCN_, startVCN_ + its run lengths), which the
    // constructor checked to fit in 64 bits; the sums below still refuse to wrap.
    int64_t best = INT64_MAX;  // VCNs from `vcn` to the next part
    for (const auto& p : std::span<const DataRunPart>(dataRunParts_, partCount_)) {
        if (vcn < p.startVCN_) {
            best = std::min(best, p.startVCN_ - vcn);
            continue;
        }
        if (vcn > p.endVCN_) continue;
        int64_t cur = p.startVCN_;
        for (const auto& r : p.DataRuns()) {
            // Runs beyond the part's end VCN are not mapped.
            if (cur > p.endVCN_) break;
            int64_t runEnd;
            if (__builtin_add_overflow(cur, r.Length, &runEnd)) break;
            if (vcn < runEnd) {
                const int64_t end = p.endVCN_ < INT64_MAX ? std::min(runEnd, p.endVCN_ + 1) : runEnd;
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

// Reads piece by piece, each limited by the bytes left, the mapped bytes still ahead and
// kMaxPiece. Every return goes through `end`, so *delivered always holds the bytes placed in
// `out`.
bool NtfsNonResidentAttribute::ReadRaw(std::byte* out, int64_t offset, int64_t count, int64_t& reported,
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
        const DataRun* run = MapVcn(vcn, lcn, rem);
        if (!run) {
            // No extent holds this VCN (an extension record is lost or damaged): its bytes are
            // unknown, and zeros would pass for them.
            Log("NTFS: VCN " + std::to_string(vcn) + " of MFT record " + std::to_string(record_ ? record_->refnr() : -1) +
                " lies in no extent of its data runs; the read ends at byte " + std::to_string(pos));
            return end(false);
        }
        // Bytes left in the mapped range from this position, saturating. With 4096-byte clusters,
        // 3 clusters left and 100 bytes into the cluster, that is 12188.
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
                    // Each step ends on a cluster boundary: 100 bytes into a 4096-byte cluster,
                    // the first step is 3996 bytes.
                    const int64_t step = std::min(n - got, C - (inCluster + got) % C);
                    if (!Volume()->ReadVolume(at + uint64_t(got), out + done + got, size_t(step))) break;
                    got += step;
                }
                done += got;
                Log("NTFS: read of cluster " + std::to_string(lcn + (inCluster + got) / C) + " failed (MFT record " +
                    std::to_string(record_ ? record_->refnr() : -1) + "); the read ends at byte " +
                    std::to_string(pos + got));
                return end(false);
            }
        } else if (run->Kind == 2) {
            // A run the decoder dropped (it starts on the boot cluster or lies past the volume):
            // its bytes are nowhere, and zeros would pass for them.
            Log("NTFS: VCN " + std::to_string(vcn) + " of MFT record " + std::to_string(record_ ? record_->refnr() : -1) +
                " lies in a run outside the volume; the read ends at byte " + std::to_string(pos));
            return end(false);
        } else {
            // Any run kind other than 0 or 2 reads as zeros.
            std::memset(out + done, 0, size_t(n));  // sparse
        }
        done += n;
        reported += n;
        // While recycling, the callback hears each piece's size; otherwise it hears the running
        // total against `total`.
        if (Volume()->ReportReadProgress(Volume()->IsRecycling() ? n : reported, total)) {
            stop = true;
            return end(false);
        }
    }
    return end(true);
}

// Counts how many leading clusters of the unit are mapped to disk. A full unit is stored
// uncompressed and read directly. A unit with none is all zeros. A partial one is read packed,
// with its progress going to a scratch counter, and LZNT1-decompressed into the zeroed unit. With
// 16-cluster units, 5 clusters on disk decompress into 16.
bool NtfsNonResidentAttribute::ReadUnit(int64_t unit, std::byte* out, int64_t& reported, int64_t total,
                                           bool& stop) {
    const int64_t C = Volume()->Volume_Data().BytesPerCluster;
    const int64_t U = int64_t(1) << compressionUnitShift_;
    const int64_t vcn0 = unit * U;
    int64_t onDisk = 0;
    while (onDisk < U) {
        int64_t lcn, rem;
        const DataRun* run = MapVcn(vcn0 + onDisk, lcn, rem);
        if (!run || run->Kind != 0) break;
        // Counting stops at the first VCN that is unmapped or not on disk.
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

// Limits the request to the data length. Uncompressed data goes straight through ReadRaw.
// Compressed data is served from one cached unit, so sequential reads inside a unit decompress it
// only once.
int64_t NtfsNonResidentAttribute::ReadData(void* buffer, int64_t offset, int64_t count, bool* failed) {
    if (!hasRuns_ || offset < 0 || count <= 0 || offset >= dataLen_) return 0;
    count = std::min(count, dataLen_ - offset);
    auto* out = static_cast<std::byte*>(buffer);
    int64_t reported = 0;
    bool stop = false;
    bool ok = true;
    int64_t done = 0;  // bytes delivered before a failure
    if (!Compressed()) {
        ok = ReadRaw(out, offset, count, reported, count, stop, &done);
    } else {
        const int64_t C = Volume()->Volume_Data().BytesPerCluster;
        const int64_t UB = C << compressionUnitShift_;
        Streams& cache = Ext();
        while (ok && done < count) {
            const int64_t pos = offset + done;
            const int64_t unit = pos / UB;
            if (cache.unit != unit) {
                cache.unitData.resize(size_t(UB));
                // The cache is marked empty before the read, so a failed read never leaves
                // half-filled bytes labelled as a valid unit.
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
        // A partial failure still returns its bytes, and they get the zeroing below.
        count = done;
    }
    // Bytes past the initialized size read as zeros.
    if (offset + count > initSize_) {
        const int64_t from = std::max(offset, initSize_);
        std::memset(out + (from - offset), 0, size_t(offset + count - from));
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Stream

int64_t NtfsDataStream::Read(void* buffer, int64_t count) {
    // Reading at or past the end, or at a negative position, returns 0 without marking a failure.
    lastFailed_ = false;
    const int64_t len = attribute_->DataLen();
    if (position_ < 0 || count < 0 || position_ >= len) return 0;
    bool failed = false;
    const int64_t n = attribute_->ReadData(buffer, position_, std::min(count, len - position_), &failed);
    // Inside the data, a read that delivers nothing also counts as failed.
    lastFailed_ = failed || n == 0;
    position_ += n;
    return n;
}

int64_t NtfsDataStream::Seek(int64_t offset, SeekOrigin origin) {
    // Lengths come from disk and may be near 2^63: positions saturate instead of wrapping.
    auto add = [](int64_t a, int64_t b) {
        int64_t r;
        return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
    };
    switch (origin) {
        case SeekOrigin::Begin: position_ = offset; break;
        case SeekOrigin::Current: position_ = add(position_, offset); break;
        case SeekOrigin::End: position_ = add(attribute_->DataLen(), offset); break;
    }
    return position_;
}

// The size is the data length, not the allocated or initialized size.
int64_t NtfsDataStream::Size() const { return attribute_->DataLen(); }

}  // namespace undelix
