/*
 * Finds where the numeric fields of an NTFS, exFAT or FAT image lie, and sets or reads them so
 * that each structure's own integrity check still passes. LocateFields picks the file system from
 * the boot sector's name, walks the structures reachable in the image through a Collector, and
 * returns the fields together with a Geometry (sector, cluster and volume sizes, cluster and
 * record counts) that boundary values are measured against. Fields inside an NTFS record or index
 * block carry that block's place and size, so SetField undoes the update-sequence fixup on a copy,
 * writes, redoes the fixup and copies back; exFAT set fields get their set checksum recomputed
 * instead. BoundaryValues and ValueName share one candidate list, so a chosen value can be named
 * back. LocateRecycleFields does the same for recycle-bin index files picked by the first input
 * byte.
 */
#include "fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <utility>

namespace undelix::fuzzing {
namespace {

// Little-endian read of `width` bytes. The bound is checked as a difference after at <= size, so
// at + width never overflows; any read out of range gives 0.
uint64_t Load(std::span<const uint8_t> b, uint64_t at, unsigned width) {
    if (at > b.size() || width > b.size() - at) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
}

// The mirror of Load: low byte first, and nothing is written when the field does not fit.
void Store(std::span<uint8_t> b, uint64_t at, unsigned width, uint64_t v) {
    if (at > b.size() || width > b.size() - at) return;
    for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Used for `where` texts and for values that have no candidate name.
std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Update sequence of one block (MFT record or index block): the stride is the block's size
// divided by (count - 1), as the reader takes it.
struct Usa {
    uint32_t offset = 0, count = 0, stride = 0;
};

// The header word at 4 gives the sequence array's offset and the word at 6 its count (the sequence
// number plus one saved word per sector). A 1024-byte record with count 3 gets stride 512. A
// stride under 256, or one that does not divide the block exactly, is refused, as is an array that
// starts before byte 8 or ends past the block.
bool ReadUsa(std::span<const uint8_t> block, Usa& u) {
    if (block.size() < 512) return false;
    u.offset = uint32_t(Load(block, 4, 2));
    u.count = uint32_t(Load(block, 6, 2));
    if (u.count < 2 || u.offset < 0x08 || uint64_t(u.offset) + 2ull * u.count > block.size()) return false;
    u.stride = uint32_t(block.size() / (u.count - 1));
    if (u.stride < 256 || uint64_t(u.stride) * (u.count - 1) != block.size()) return false;
    return true;
}

// Puts the saved words back at the sector ends; false (and nothing changed) when the block's
// sequence does not check.
bool Unprotect(std::span<uint8_t> block) {
    // Every sector end must hold the sequence number, checked in a pass of its own before any
    // write, so a failing block is left untouched rather than half restored.
    Usa u;
    if (!ReadUsa(block, u)) return false;
    const uint64_t usn = Load(block, u.offset, 2);
    for (uint32_t i = 1; i < u.count; ++i)
        if (Load(block, uint64_t(i) * u.stride - 2, 2) != usn) return false;
    for (uint32_t i = 1; i < u.count; ++i) Store(block, uint64_t(i) * u.stride - 2, 2, Load(block, u.offset + 2 * i, 2));
    return true;
}

// The inverse of Unprotect: each sector's last word is saved into array slot i and replaced by the
// sequence number already at u.offset. A block whose header does not check is left as it is.
void Protect(std::span<uint8_t> block) {
    Usa u;
    if (!ReadUsa(block, u)) return;
    const uint64_t usn = Load(block, u.offset, 2);
    for (uint32_t i = 1; i < u.count; ++i) {
        const uint64_t end = uint64_t(i) * u.stride - 2;
        Store(block, u.offset + 2 * i, 2, Load(block, end, 2));
        Store(block, end, 2, usn);
    }
}

// Writes v as f.kind lays it out; a SplitCluster puts the low 16 bits at `at` and the high 16 at
// `at2`.
void WriteRaw(std::span<uint8_t> image, const Field& f, uint64_t v) {
    switch (f.kind) {
        case Kind::Plain:
            Store(image, f.at, f.width, v);
            break;
        case Kind::SplitCluster:
            Store(image, f.at, 2, v & 0xFFFF);
            Store(image, f.at2, 2, (v >> 16) & 0xFFFF);
            break;
        // For FAT12, `at` is the cluster number and `at2` the FAT's offset; entry n starts at byte
        // n*3/2. An odd entry is the word's high 12 bits and an even one the low 12, and the other
        // nibble, which belongs to the neighbouring entry, is kept. Entry 3 sits at byte 4, in
        // bits 4..15.
        case Kind::Fat12Entry: {
            const uint64_t at = f.at2 + f.at * 3 / 2;
            uint64_t w = Load(image, at, 2);
            w = (f.at & 1) ? (w & 0x000F) | ((v & 0xFFF) << 4) : (w & 0xF000) | (v & 0xFFF);
            Store(image, at, 2, w);
            break;
        }
        case Kind::ExfatSetField: {
            // The reader checks the set first: keep the checksum right so it gets to the field.
            Store(image, f.at, f.width, v);
            // The set's length comes from the secondary count at at2 + 1: 2 secondaries make (2 +
            // 1) * 32 = 96 bytes. A set running past the image keeps the new value but gets no new
            // checksum.
            const uint64_t size = (Load(image, f.at2 + 1, 1) + 1) * 32;
            if (f.at2 + size > image.size()) break;
            uint16_t sum = 0;
            // The checksum skips its own bytes at 2 and 3 and rotates right by one before each
            // add. Each entry's first byte is summed with its top bit set, so the sum is the same
            // whether that bit is set or clear in the image.
            for (uint64_t i = 0; i < size; ++i) {
                if (i == 2 || i == 3) continue;
                const uint8_t b = uint8_t(image[f.at2 + i] | (i % 32 == 0 ? 0x80 : 0));
                sum = uint16_t(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + b);
            }
            Store(image, f.at2 + 2, 2, sum);
            break;
        }
    }
}

// A set field reads like a plain one; the FAT12 case takes the same nibbles that WriteRaw writes.
uint64_t ReadRaw(std::span<const uint8_t> image, const Field& f) {
    switch (f.kind) {
        case Kind::Plain:
        case Kind::ExfatSetField:
            return Load(image, f.at, f.width);
        case Kind::SplitCluster:
            return Load(image, f.at, 2) | (Load(image, f.at2, 2) << 16);
        case Kind::Fat12Entry: {
            const uint64_t w = Load(image, f.at2 + f.at * 3 / 2, 2);
            return (f.at & 1) ? w >> 4 : w & 0xFFF;
        }
    }
    return 0;
}

// Collects fields; `base` is where the current buffer lies in the image (blocks are located in
// a fixed-up copy), `block`/`blockSize` the protected block, if any.
class Collector {
public:
    Collector(std::vector<Field>& out, bool describe) : describe(describe), out_(out) {}

    // Whether fields get their `where`: the mutator runs this for every input and needs none.
    const bool describe;

    // Groups start at 1, and 0 (Add's default) means no group; a group ties fields that describe
    // one quantity, such as an allocated size and a data size.
    uint32_t NewGroup() { return ++groups_; }

    void Add(uint64_t at, uint8_t width, Unit unit, std::string_view what, const std::string& where, uint32_t group = 0,
             uint32_t unitSize = 0) {
        Field f;
        f.at = base_ + at;
        f.width = width;
        f.unit = unit;
        f.unitSize = unitSize;
        f.block = block_;
        f.blockSize = blockSize_;
        f.group = group;
        f.what = what;
        // Callers build `where` only when describing, and Add keeps it only then.
        if (describe) f.where = where;
        out_.push_back(std::move(f));
    }
    // Takes the field as given: no base or block is applied, so callers pass image offsets; here
    // it is used only while no block is set.
    void Push(Field f) { out_.push_back(std::move(f)); }

    void SetBlock(uint64_t base, uint64_t block, uint32_t blockSize) {
        base_ = base;
        block_ = block;
        blockSize_ = blockSize;
    }

private:
    std::vector<Field>& out_;
    // `base_` is added to each offset so that fields parsed in a copy get image positions;
    // `block_` UINT64_MAX means no protected block, which SetField and GetField test for.
    uint64_t base_ = 0, block_ = UINT64_MAX;
    uint32_t blockSize_ = 0;
    uint32_t groups_ = 0;
};

// ---------------------------------------------------------------------------------------- NTFS

uint32_t NtfsBlockSize(int8_t v, uint32_t cluster, uint32_t fallback) {
    // A positive v counts clusters, a negative v is a power-of-two exponent: -10 gives 1024. A
    // result that is not a power of two from 512 to 65536 (v = 0, or 64 clusters of 4096) gives
    // the fallback.
    uint64_t s = 0;
    if (v > 0)
        s = uint64_t(uint8_t(v)) * cluster;
    else if (v < 0 && v >= -20)
        s = uint64_t(1) << -v;
    if (s < 512 || s > 65536 || (s & (s - 1))) return fallback;
    return uint32_t(s);
}

// A file-name value shorter than 0x42 bytes has no name-length byte and yields nothing; the two
// sizes share a group.
void FileNameFields(Collector& c, std::span<const uint8_t> b, uint64_t at, uint64_t len, const std::string& where) {
    if (len < 0x42 || at + len > b.size()) return;
    c.Add(at + 0x00, 8, Unit::Records, "filename.parent", where);
    const uint32_t g = c.NewGroup();
    c.Add(at + 0x28, 8, Unit::Bytes, "filename.allocated_size", where, g);
    c.Add(at + 0x30, 8, Unit::Bytes, "filename.data_size", where, g);
    c.Add(at + 0x38, 4, Unit::None, "filename.flags", where);
    c.Add(at + 0x40, 1, Unit::InBlock, "filename.name_length", where, 0, uint32_t(len));
}

// An index header at `h` and the entries it lists, all inside [h, end).
void IndexFields(Collector& c, std::span<const uint8_t> b, uint64_t h, uint64_t end, const std::string& where) {
    // Only entries inside [h, end) of a buffer that holds `end` are read. Entries start at h plus
    // the entries offset and stop at the smaller of `end` and h plus the index length.
    if (h + 16 > end || end > b.size()) return;
    const uint32_t span = uint32_t(end - h);
    c.Add(h + 0, 4, Unit::InBlock, "index.entries_offset", where, 0, span);
    c.Add(h + 4, 4, Unit::InBlock, "index.index_length", where, 0, span);
    c.Add(h + 8, 4, Unit::InBlock, "index.allocated_length", where, 0, span);
    uint64_t e = h + Load(b, h, 4);
    const uint64_t stop = std::min<uint64_t>(end, h + Load(b, h + 4, 4));
    // At most 256 entries. The fixed fields are added before the length check, so a malformed
    // entry still yields fields, and a length under 0x10 stops the walk.
    for (int n = 0; n < 256 && e + 0x10 <= stop; ++n) {
        const uint64_t len = Load(b, e + 8, 2), key = Load(b, e + 10, 2), flags = Load(b, e + 12, 4);
        const std::string w = c.describe ? where + " entry " + std::to_string(n) : std::string();
        // Flag 2 marks the last entry, which carries no file reference or key and ends the walk;
        // flag 1 means a subnode number in the entry's last 8 bytes.
        if (!(flags & 2)) c.Add(e + 0, 8, Unit::Records, "ientry.file_ref", w);
        c.Add(e + 8, 2, Unit::InBlock, "ientry.length", w, 0, uint32_t(stop - e));
        c.Add(e + 10, 2, Unit::InBlock, "ientry.key_length", w, 0, uint32_t(stop - e));
        c.Add(e + 12, 4, Unit::None, "ientry.flags", w);
        if (len < 0x10 || e + len > stop) break;
        // The key is read as a file-name value only when it fits in the entry past its 16-byte
        // header.
        if (!(flags & 2) && key <= len - 0x10) FileNameFields(c, b, e + 0x10, key, w);
        if ((flags & 1) && len >= 0x18) c.Add(e + len - 8, 8, Unit::Clusters, "ientry.subnode_vcn", w);
        if (flags & 2) break;
        e += len;
    }
}

// Each entry needs 0x1A bytes; an entry length under that ends the walk after its fields are
// added, which also stops a zero length from looping.
void AttrListFields(Collector& c, std::span<const uint8_t> b, uint64_t at, uint64_t len, const std::string& where) {
    uint64_t e = at;
    for (int n = 0; n < 256 && e + 0x1A <= at + len; ++n) {
        const std::string w = c.describe ? where + " entry " + std::to_string(n) : std::string();
        const uint64_t elen = Load(b, e + 4, 2);
        c.Add(e + 0x00, 4, Unit::None, "attrlist.type", w);
        c.Add(e + 0x04, 2, Unit::InBlock, "attrlist.length", w, 0, uint32_t(len));
        c.Add(e + 0x06, 1, Unit::None, "attrlist.name_length", w);
        c.Add(e + 0x07, 1, Unit::InBlock, "attrlist.name_offset", w, 0, uint32_t(elen));
        c.Add(e + 0x08, 8, Unit::Clusters, "attrlist.start_vcn", w);
        c.Add(e + 0x10, 8, Unit::Records, "attrlist.base_ref", w);
        if (elen < 0x1A) break;
        e += elen;
    }
}

// A run header's low nibble is the length field's byte count and its high nibble the offset's:
// header 0x21 means 1 length byte and 2 offset bytes, 4 bytes in all. A zero header ends the list;
// a zero or over-8 size, or a run past `end`, stops it. At most 64 runs.
void RunFields(Collector& c, std::span<const uint8_t> b, uint64_t at, uint64_t end, const std::string& where) {
    uint64_t pos = at;
    for (int n = 0; n < 64 && pos < end; ++n) {
        const uint8_t h = b[pos];
        if (h == 0) break;
        const unsigned L = h & 15, O = h >> 4;
        if (L == 0 || L > 8 || O > 8 || pos + 1 + L + O > end) break;
        const std::string w = c.describe ? where + " run " + std::to_string(n) : std::string();
        const uint32_t g = c.NewGroup();
        c.Add(pos, 1, Unit::None, "run.header", w);
        c.Add(pos + 1, uint8_t(L), Unit::Clusters, "run.length", w, g);
        if (O) c.Add(pos + 1 + L, uint8_t(O), Unit::Clusters, "run.offset", w, g);
        pos += 1 + L + O;
    }
}

// Fields of one fixed-up MFT record in `r` (its own buffer).
void RecordFields(Collector& c, std::span<const uint8_t> r, const std::string& where) {
    // Header fields at fixed offsets first, then up to 64 attributes from the offset at 0x14,
    // stopping at type 0xFFFFFFFF, at a length under 0x10 or at one past the record.
    const uint32_t rs = uint32_t(r.size());
    c.Add(0x10, 2, Unit::None, "record.sequence", where);
    c.Add(0x12, 2, Unit::None, "record.link_count", where);
    c.Add(0x14, 2, Unit::InBlock, "record.attrs_offset", where, 0, rs);
    c.Add(0x16, 2, Unit::None, "record.flags", where);
    c.Add(0x18, 4, Unit::InBlock, "record.bytes_used", where, 0, rs);
    c.Add(0x1C, 4, Unit::InBlock, "record.bytes_allocated", where, 0, rs);
    c.Add(0x20, 8, Unit::Records, "record.base_ref", where);
    c.Add(0x2C, 4, Unit::Records, "record.number", where);
    uint64_t off = Load(r, 0x14, 2);
    for (int n = 0; n < 64; ++n) {
        if (off + 0x10 > rs) break;
        const uint32_t type = uint32_t(Load(r, off, 4));
        if (type == 0xFFFFFFFF) break;
        const uint64_t len = Load(r, off + 4, 4);
        if (len < 0x10 || off + len > rs) break;
        char tag[32];
        std::snprintf(tag, sizeof tag, " attr 0x%x#%d", type, n);
        const std::string w = c.describe ? where + tag : std::string();
        const uint32_t alen = uint32_t(len);
        c.Add(off + 0x04, 4, Unit::InBlock, "attr.length", w, 0, rs);
        c.Add(off + 0x08, 1, Unit::None, "attr.nonresident", w);
        c.Add(off + 0x09, 1, Unit::None, "attr.name_length", w);
        c.Add(off + 0x0A, 2, Unit::InBlock, "attr.name_offset", w, 0, alen);
        c.Add(off + 0x0C, 2, Unit::None, "attr.flags", w);
        // Byte 8 zero means the value is stored in the record. Its type picks the parser: 0x30
        // goes to FileNameFields, 0x20 to AttrListFields, and 0x90 to IndexFields with the header
        // 0x10 into the value.
        if (r[off + 8] == 0) {
            if (len >= 0x18) {
                c.Add(off + 0x10, 4, Unit::InBlock, "attr.res.value_length", w, 0, alen);
                c.Add(off + 0x14, 2, Unit::InBlock, "attr.res.value_offset", w, 0, alen);
                const uint64_t vlen = Load(r, off + 0x10, 4), voff = Load(r, off + 0x14, 2);
                // Checked as differences, so voff + vlen cannot overflow.
                if (voff <= len && vlen <= len - voff) {
                    const uint64_t v = off + voff;
                    if (type == 0x30) FileNameFields(c, r, v, vlen, w);
                    if (type == 0x20) AttrListFields(c, r, v, vlen, w);
                    if (type == 0x90 && vlen >= 0x20) IndexFields(c, r, v + 0x10, v + vlen, w);
                }
            }
        } else if (len >= 0x40) {
            // The start and last VCN form one group and the three or four sizes another.
            const uint32_t range = c.NewGroup(), sizes = c.NewGroup();
            c.Add(off + 0x10, 8, Unit::Clusters, "attr.nonres.start_vcn", w, range);
            c.Add(off + 0x18, 8, Unit::Clusters, "attr.nonres.last_vcn", w, range);
            c.Add(off + 0x20, 2, Unit::InBlock, "attr.nonres.runs_offset", w, 0, alen);
            c.Add(off + 0x22, 2, Unit::None, "attr.nonres.compression_unit", w);
            c.Add(off + 0x28, 8, Unit::Bytes, "attr.nonres.allocated_size", w, sizes);
            c.Add(off + 0x30, 8, Unit::Bytes, "attr.nonres.data_size", w, sizes);
            c.Add(off + 0x38, 8, Unit::Bytes, "attr.nonres.initialized_size", w, sizes);
            // The compressed size is taken only when the flags' low byte is nonzero and the header
            // is long enough to hold it.
            if ((Load(r, off + 0x0C, 2) & 0x00FF) && len >= 0x48)
                c.Add(off + 0x40, 8, Unit::Bytes, "attr.nonres.compressed_size", w, sizes);
            const uint64_t runs = Load(r, off + 0x20, 2);
            // The run list is read only when its offset lies past the fixed header and inside the
            // attribute.
            if (runs >= 0x40 && runs < len) RunFields(c, r, off + runs, off + len, w);
        }
        off += len;
    }
}

void LocateNtfs(std::span<const uint8_t> img, FieldMap& m, bool describe) {
    std::vector<Field>& out = m.fields;
    Collector c(out, describe);
    Geometry& g = m.geo;
    const std::string boot = "boot";
    c.Add(0x0B, 2, Unit::None, "ntfsboot.bytes_per_sector", boot);
    c.Add(0x0D, 1, Unit::None, "ntfsboot.sectors_per_cluster", boot);
    c.Add(0x28, 8, Unit::Sectors, "ntfsboot.total_sectors", boot);
    c.Add(0x30, 8, Unit::Clusters, "ntfsboot.mft_lcn", boot);
    c.Add(0x38, 8, Unit::Clusters, "ntfsboot.mftmirr_lcn", boot);
    c.Add(0x40, 1, Unit::None, "ntfsboot.clusters_per_record", boot);
    c.Add(0x44, 1, Unit::None, "ntfsboot.clusters_per_index", boot);

    const uint32_t bps = uint32_t(Load(img, 0x0B, 2));
    // A bytes-per-sector value that is not a power of two from 256 to 4096 falls back to 512.
    g.sectorSize = (bps >= 256 && bps <= 4096 && !(bps & (bps - 1))) ? bps : 512;
    uint32_t spc = uint32_t(Load(img, 0x0D, 1));
    // A value above 0x80 is a negative exponent: 0xF4 gives 256 - 244 = 12, so 4096 sectors per
    // cluster; an exponent over 16 gives 0 and the cluster size falls back.
    if (spc > 0x80) spc = (256 - spc) <= 16 ? 1u << (256 - spc) : 0;
    const uint64_t cs = uint64_t(g.sectorSize) * spc;
    // The cluster size must be a power of two from 512 bytes to 2 MiB, else 4096 is used.
    g.clusterSize = (cs >= 512 && cs <= (2u << 20) && !(cs & (cs - 1))) ? uint32_t(cs) : 4096;
    g.clusters = g.volumeBytes / g.clusterSize;
    const uint32_t recSize = NtfsBlockSize(int8_t(Load(img, 0x40, 1)), g.clusterSize, 1024);
    const uint32_t idxSize = NtfsBlockSize(int8_t(Load(img, 0x44, 1)), g.clusterSize, 4096);

    // Records and index blocks are found by their signature: a fuzz input may have lost the
    // run list that says where they are, and the mirror's records count as much as the MFT's.
    std::vector<uint8_t> buf;
    const size_t first = out.size();
    // Checks each 512-byte step from the second sector on; after a block is taken, the scan jumps
    // to its end.
    for (uint64_t at = 512; at + 512 <= img.size(); at += 512) {
        const bool file = std::memcmp(&img[at], "FILE", 4) == 0;
        const bool indx = !file && std::memcmp(&img[at], "INDX", 4) == 0;
        if (!file && !indx) continue;
        const uint32_t size = file ? recSize : idxSize;
        if (at + size > img.size()) continue;
        buf.assign(img.begin() + at, img.begin() + at + size);
        // Only the copy in `buf` is fixed up; the image is never changed here.
        Unprotect(buf);  // a block whose sequence fails is located as it stands
        // Fields of this block get image offsets `at` + x and remember the block's place and size
        // for SetField.
        c.SetBlock(at, at, size);
        if (file) {
            // Counts FILE blocks found; this is the size that Records-unit fields are measured
            // against.
            ++g.records;
            const uint64_t flags = Load(buf, 0x16, 2);
            const std::string where = !c.describe ? std::string()
                                                  : "mft " + std::to_string(Load(buf, 0x2C, 4)) + ((flags & 1) ? "" : " deleted") +
                                                        ((flags & 2) ? " dir" : " file") + " @" + Hex(at);
            RecordFields(c, buf, where);
        } else {
            const std::string where = c.describe ? "indx @" + Hex(at) : std::string();
            c.Add(0x10, 8, Unit::Clusters, "index.block_vcn", where);
            IndexFields(c, buf, 0x18, size, where);
        }
        at += size - 512;
    }
    // Clears the block so the collector no longer ties fields to it.
    c.SetBlock(0, UINT64_MAX, 0);
    // Group numbers are per collector; fields already numbered keep theirs.
    (void)first;
}

// ----------------------------------------------------------------------------------------- FAT

void LocateFat(std::span<const uint8_t> img, FieldMap& m, bool describe) {
    std::vector<Field>& out = m.fields;
    Collector c(out, describe);
    Geometry& g = m.geo;
    const std::string bpb = "bpb";
    const uint64_t fat16 = Load(img, 0x16, 2);
    // A zero 16-bit FAT size at 0x16 is taken as the FAT32 layout, which adds the extended BPB
    // fields.
    const bool fat32layout = fat16 == 0;
    c.Add(0x0B, 2, Unit::None, "bpb.bytes_per_sector", bpb);
    c.Add(0x0D, 1, Unit::None, "bpb.sectors_per_cluster", bpb);
    c.Add(0x0E, 2, Unit::Sectors, "bpb.reserved_sectors", bpb);
    c.Add(0x10, 1, Unit::None, "bpb.fats", bpb);
    c.Add(0x11, 2, Unit::None, "bpb.root_entries", bpb);
    c.Add(0x13, 2, Unit::Sectors, "bpb.total_sectors16", bpb);
    c.Add(0x16, 2, Unit::Sectors, "bpb.fat_size16", bpb);
    c.Add(0x1C, 4, Unit::Sectors, "bpb.hidden_sectors", bpb);
    c.Add(0x20, 4, Unit::Sectors, "bpb.total_sectors32", bpb);
    if (fat32layout) {
        c.Add(0x24, 4, Unit::Sectors, "bpb.fat_size32", bpb);
        c.Add(0x2C, 4, Unit::FatCluster, "bpb.root_cluster", bpb);
        c.Add(0x30, 2, Unit::Sectors, "bpb.fsinfo_sector", bpb);
        c.Add(0x32, 2, Unit::Sectors, "bpb.backup_boot_sector", bpb);
    }

    const uint64_t bps = Load(img, 0x0B, 2), spc = Load(img, 0x0D, 1), rsv = Load(img, 0x0E, 2),
                   nfats = Load(img, 0x10, 1), rootEnt = Load(img, 0x11, 2);
    const uint64_t fatSize = fat32layout ? Load(img, 0x24, 4) : fat16;
    // The 16-bit total is used unless it is zero, then the 32-bit one.
    const uint64_t total = Load(img, 0x13, 2) ? Load(img, 0x13, 2) : Load(img, 0x20, 4);
    // With unusable geometry only the BPB fields are returned and the geometry keeps its defaults.
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || spc == 0 || (spc & (spc - 1)) || rsv == 0 || nfats == 0 ||
        fatSize == 0)
        return;
    g.sectorSize = uint32_t(bps);
    g.clusterSize = uint32_t(bps * spc);
    // 512 root entries at 32 bytes are 16384 bytes, 32 sectors of 512; with 1 reserved sector and
    // two 3-sector FATs, data starts at sector 1 + 6 + 32 = 39.
    const uint64_t rootDirSectors = (rootEnt * 32 + bps - 1) / bps;
    const uint64_t firstData = rsv + nfats * fatSize + rootDirSectors;
    if (firstData >= total) return;
    const uint64_t clusters = (total - firstData) / spc;
    g.clusters = clusters;
    // Under 4085 clusters means FAT12, else FAT16 unless the layout is FAT32.
    const int bits = fat32layout ? 32 : clusters < 4085 ? 12 : 16;
    const uint64_t fatOff = rsv * bps;

    if (fat32layout) {
        const uint64_t fsinfo = Load(img, 0x30, 2) * bps;
        // The FSInfo fields are added only when the sector it names lies in the image and starts
        // with that signature value.
        if (fsinfo && fsinfo + 512 <= img.size() && Load(img, fsinfo, 4) == 0x41615252) {
            c.Add(fsinfo + 0x1E8, 4, Unit::FatCluster, "fsinfo.free_count", "fsinfo");
            c.Add(fsinfo + 0x1EC, 4, Unit::FatCluster, "fsinfo.next_free", "fsinfo");
        }
    }

    // An entry past the image returns an end-of-chain value, which `valid` refuses, so the chain
    // stops.
    auto entry = [&](uint64_t n) -> uint64_t {
        switch (bits) {
            case 12: {
                const uint64_t at = fatOff + n * 3 / 2;
                if (at + 2 > img.size()) return 0xFFF;
                const uint64_t w = Load(img, at, 2);
                return (n & 1) ? w >> 4 : w & 0xFFF;
            }
            case 16:
                return fatOff + 2 * n + 2 <= img.size() ? Load(img, fatOff + 2 * n, 2) : 0xFFFF;
            default:
                return fatOff + 4 * n + 4 <= img.size() ? Load(img, fatOff + 4 * n, 4) & 0x0FFFFFFF : 0x0FFFFFFF;
        }
    };
    auto clusterAt = [&](uint64_t cl) { return (firstData + (cl - 2) * spc) * bps; };
    // Valid clusters run from 2 to clusters + 1.
    auto valid = [&](uint64_t cl) { return cl >= 2 && cl < clusters + 2; };

    std::unordered_set<uint64_t> seenClusters, seenFatEntries;
    // Directory extents to read: (offset, bytes).
    std::deque<std::pair<uint64_t, uint64_t>> work;
    // Queues each cluster of a chain once, at most 4096 per call; seenClusters is shared, so loops
    // and clusters reached twice are queued once. With `follow` false only the first cluster is
    // queued.
    auto addChain = [&](uint64_t cl, bool follow) {
        for (int steps = 0; steps < 4096 && valid(cl) && seenClusters.insert(cl).second; ++steps) {
            work.emplace_back(clusterAt(cl), g.clusterSize);
            if (!follow) break;
            cl = entry(cl);
        }
    };
    // The FAT32 root is a cluster chain; the FAT12/16 root is the fixed region right after the
    // FATs.
    if (fat32layout)
        addChain(Load(img, 0x2C, 4), true);
    else
        work.emplace_back((rsv + nfats * fatSize) * bps, rootEnt * 32);

    size_t entries = 0;
    // Directories are read first in, first out, with a cap of 20000 entries over all of them.
    while (!work.empty() && entries < 20000) {
        auto [at, bytes] = work.front();
        work.pop_front();
        for (uint64_t e = at; e + 32 <= at + bytes && e + 32 <= img.size() && entries < 20000; e += 32, ++entries) {
            const uint8_t first = img[e];
            // A first byte of 0 ends this extent.
            if (first == 0) break;
            const uint8_t attr = img[e + 0x0B];
            const std::string where = c.describe ? "dirent @" + Hex(e) : std::string();
            // Long-name entries (attribute low six bits 0x0F) give only their order and checksum
            // bytes.
            if ((attr & 0x3F) == 0x0F) {
                c.Add(e + 0x00, 1, Unit::None, "lfn.order", where);
                c.Add(e + 0x0D, 1, Unit::None, "lfn.checksum", where);
                continue;
            }
            const uint32_t grp = c.NewGroup();
            c.Add(e + 0x0B, 1, Unit::None, "dirent.attr", where);
            c.Add(e + 0x14, 2, Unit::FatCluster, "dirent.cluster_hi", where);
            c.Add(e + 0x1A, 2, Unit::FatCluster, "dirent.cluster_lo", where);
            // The split field sets both halves with one value and shares the size's group.
            Field split;
            split.at = e + 0x1A;
            split.at2 = e + 0x14;
            split.width = 4;
            split.kind = Kind::SplitCluster;
            split.unit = Unit::FatCluster;
            split.group = grp;
            split.what = "dirent.cluster";
            split.where = where;  // empty unless describing
            c.Push(split);
            c.Add(e + 0x1C, 4, Unit::Bytes, "dirent.size", where, grp);

            // The high half counts only on FAT32.
            const uint64_t cl = Load(img, e + 0x1A, 2) | (bits == 32 ? Load(img, e + 0x14, 2) << 16 : 0);
            // One FAT entry field per distinct first cluster; FAT12 entries use the Fat12Entry
            // kind, others sit at fatOff + cl * 2 or 4.
            if (valid(cl) && seenFatEntries.insert(cl).second) {
                Field fe;
                fe.unit = Unit::FatCluster;
                fe.what = "fat.entry";
                if (c.describe) fe.where = "fat entry " + std::to_string(cl);
                if (bits == 12) {
                    fe.kind = Kind::Fat12Entry;
                    fe.at = cl;
                    fe.at2 = fatOff;
                    fe.width = 2;
                } else {
                    fe.at = fatOff + cl * (bits / 8);
                    fe.width = uint8_t(bits / 8);
                }
                c.Push(fe);
            }
            // Descends into directories (0x10) that are not volume labels (0x08) or dot entries;
            // for a deleted one (first byte 0xE5) only the first cluster is queued.
            if ((attr & 0x10) && first != '.' && !(attr & 0x08)) addChain(cl, first != 0xE5);
        }
    }
}

void LocateExfat(std::span<const uint8_t> img, FieldMap& m, bool describe) {
    Collector c(m.fields, describe);
    Geometry& g = m.geo;
    const std::string boot = "boot";
    const uint32_t grp = c.NewGroup();
    c.Add(64, 8, Unit::Sectors, "exfat.partition_offset", boot);
    c.Add(72, 8, Unit::Sectors, "exfat.volume_length", boot, grp);
    c.Add(80, 4, Unit::Sectors, "exfat.fat_offset", boot, grp);
    c.Add(84, 4, Unit::Sectors, "exfat.fat_length", boot, grp);
    c.Add(88, 4, Unit::Sectors, "exfat.heap_offset", boot, grp);
    c.Add(92, 4, Unit::FatCluster, "exfat.cluster_count", boot, grp);
    c.Add(96, 4, Unit::FatCluster, "exfat.root_cluster", boot);
    c.Add(106, 2, Unit::None, "exfat.volume_flags", boot);
    c.Add(108, 1, Unit::None, "exfat.sector_shift", boot);
    c.Add(109, 1, Unit::None, "exfat.cluster_shift", boot);
    c.Add(110, 1, Unit::None, "exfat.fats", boot);
    const uint64_t sshift = Load(img, 108, 1), cshift = Load(img, 109, 1);
    // The sector shift must be 9..12 and both shifts together at most 25; otherwise only the boot
    // fields are returned.
    if (sshift < 9 || sshift > 12 || cshift > 25 - sshift) return;
    const uint64_t bps = uint64_t{1} << sshift, bpc = bps << cshift;
    g.sectorSize = uint32_t(bps);
    g.clusterSize = uint32_t(bpc);
    g.clusters = Load(img, 92, 4);
    // When bit 0 of the volume flags is set and there are two FATs, the FAT one FAT length further
    // on is used.
    const uint64_t fatOff = Load(img, 80, 4) * bps + ((Load(img, 106, 2) & 1) && Load(img, 110, 1) == 2 ? Load(img, 84, 4) * bps : 0);
    const uint64_t heap = Load(img, 88, 4) * bps;
    auto valid = [&](uint64_t cl) { return cl >= 2 && cl < g.clusters + 2; };
    // An entry past the image gives 0xFFFFFFFF, which `valid` refuses, ending the chain.
    auto fatEntry = [&](uint64_t cl) { return fatOff + 4 * cl + 4 <= img.size() ? Load(img, fatOff + 4 * cl, 4) : 0xFFFFFFFF; };
    std::unordered_set<uint64_t> seen, seenFat;
    std::deque<uint64_t> work;  // cluster offsets of directories to read
    // Queues up to min(clusters, 4096) clusters, one after another when contiguous, else through
    // the FAT; `seen` keeps each cluster to one visit.
    auto addDir = [&](uint64_t cl, uint64_t clusters, bool contiguous) {
        for (uint64_t k = 0; k < std::min<uint64_t>(clusters, 4096) && valid(cl) && seen.insert(cl).second; ++k) {
            work.push_back(heap + (cl - 2) * bpc);
            cl = contiguous ? cl + 1 : fatEntry(cl);
        }
    };
    auto fatField = [&](uint64_t cl) {
        if (!valid(cl) || !seenFat.insert(cl).second) return;
        c.Add(fatOff + 4 * cl, 4, Unit::FatCluster, "exfat.fat_entry", c.describe ? "fat entry " + std::to_string(cl) : "");
    };
    // The root is followed through the FAT, up to 4096 clusters.
    addDir(Load(img, 96, 4), 4096, false);
    size_t entries = 0;
    while (!work.empty() && entries < 20000) {
        const uint64_t at = work.front();
        work.pop_front();
        for (uint64_t e = at; e + 32 <= at + bpc && e + 32 <= img.size() && entries < 20000; e += 32, ++entries) {
            const uint8_t type = img[e];
            if (type == 0) break;
            const std::string where = c.describe ? "entry @" + Hex(e) : std::string();
            // Entries of type 0x81 and 0x82 give a first cluster at 20 and a length at 24.
            if (type == 0x81 || type == 0x82) {
                c.Add(e + 20, 4, Unit::FatCluster, "exfat.system.first_cluster", where);
                c.Add(e + 24, 8, Unit::Bytes, "exfat.system.length", where);
                fatField(Load(img, e + 20, 4));
                continue;
            }
            // The top bit is ignored, so entry sets with that bit set or clear are both located.
            if ((type & 0x7F) != 0x05) continue;
            const uint64_t secondaries = Load(img, e + 1, 1);
            // The primary entry and its first secondary (64 bytes) must both be in the image.
            if (e + 64 > img.size()) continue;
            auto set = [&](uint64_t off, uint8_t width, Unit unit, std::string_view what, uint32_t group = 0) {
                Field f;
                f.at = e + off;
                f.at2 = e;
                f.width = width;
                f.kind = Kind::ExfatSetField;
                f.unit = unit;
                f.group = group;
                f.what = what;
                f.where = where;
                c.Push(f);
            };
            const uint32_t sizes = c.NewGroup();
            set(1, 1, Unit::None, "exfat.set.secondaries");
            set(4, 2, Unit::None, "exfat.set.attributes");
            set(32 + 1, 1, Unit::None, "exfat.stream.flags");
            set(32 + 3, 1, Unit::None, "exfat.stream.name_length");
            set(32 + 8, 8, Unit::Bytes, "exfat.stream.valid_length", sizes);
            set(32 + 20, 4, Unit::FatCluster, "exfat.stream.first_cluster");
            set(32 + 24, 8, Unit::Bytes, "exfat.stream.length", sizes);
            // Offset 52 is the stream entry's first cluster and 56 its length. Attribute bit 0x10
            // queues the directory, contiguous when bit 1 of the stream flags is set; its length
            // is rounded up to clusters, so 10000 bytes with 4096-byte clusters is 3.
            const uint64_t first = Load(img, e + 52, 4);
            fatField(first);
            if (Load(img, e + 4, 2) & 0x10)
                addDir(first, (Load(img, e + 56, 8) + bpc - 1) / bpc, (img[e + 33] & 2) != 0);
            // Skips the secondaries, at most 18, beside the loop's own step; the entry cap counts
            // the whole set once.
            e += 32 * std::min<uint64_t>(secondaries, 18);
        }
    }
}

}  // namespace

FieldMap LocateFields(std::span<const uint8_t> image, uint64_t volumeBytes, bool describe) {
    FieldMap m;
    // Volume bytes are the larger of the given size and the image.
    m.geo.volumeBytes = std::max<uint64_t>(volumeBytes, image.size());
    // An image under 512 bytes yields no fields and keeps the default record count.
    if (image.size() < 512) return m;
    m.geo.ntfs = std::memcmp(&image[3], "NTFS    ", 8) == 0;
    if (m.geo.ntfs)
        LocateNtfs(image, m, describe);
    else if (std::memcmp(&image[3], "EXFAT   ", 8) == 0)
        LocateExfat(image, m, describe);
    else
        LocateFat(image, m, describe);
    // FAT and exFAT images, and NTFS images with no FILE block, get 64 so Records fields still
    // have a size.
    if (m.geo.records == 0) m.geo.records = 64;
    return m;
}

namespace {

struct Named {
    uint64_t value;
    const char* name;
};

std::vector<Named> Candidates(const Field& f, const Geometry& g) {
    // FAT12 entries count as 12 bits; every candidate is masked to the width, so with width 2, -1
    // becomes 0xFFFF, 2^31 becomes 0 and smax is 0x7FFF.
    const unsigned bits = f.kind == Kind::Fat12Entry ? 12 : 8u * f.width;
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    std::vector<Named> v = {
        {0, "0"},
        {1, "1"},
        {~uint64_t{0}, "-1"},
        {(uint64_t{1} << 31) - 1, "2^31-1"},
        {uint64_t{1} << 31, "2^31"},
        {(uint64_t{1} << 32) - 1, "2^32-1"},
        {(uint64_t{1} << 63) - 1, "2^63-1"},
        {(uint64_t{1} << (bits - 1)) - 1, "smax"},
        {uint64_t{1} << (bits - 1), "smin"},
    };
    uint64_t size = 0;
    switch (f.unit) {
        case Unit::None: break;
        case Unit::Bytes: size = g.volumeBytes; break;
        case Unit::Sectors: size = g.volumeBytes / std::max<uint32_t>(g.sectorSize, 1); break;
        case Unit::Clusters: size = g.clusters; break;
        case Unit::FatCluster: size = g.clusters + 2; break;
        case Unit::Records: size = g.records; break;
        case Unit::InBlock: size = f.unitSize; break;
    }
    // Only fields with a unit get their unit's size and one past it.
    if (f.unit != Unit::None) {
        v.push_back({size, "size"});
        v.push_back({size + 1, "size+1"});
    }
    for (auto& n : v) n.value &= mask;
    return v;
}

}  // namespace

// The first input byte picks the index format and the file starts at byte 1; each field's InBlock
// size is the input size capped at 32 bits, and a field that does not fit is skipped.
FieldMap LocateRecycleFields(std::span<const uint8_t> input, bool describe) {
    FieldMap m;
    m.geo.volumeBytes = input.size();
    if (input.empty()) return m;
    const uint64_t size = input.size();
    uint32_t group = 0;
    auto add = [&](uint64_t at, uint8_t width, Unit unit, std::string_view what, uint32_t grp, const std::string& where) {
        if (at + width > size) return;
        Field f;
        f.at = at;
        f.width = width;
        f.unit = unit;
        f.unitSize = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
        f.group = grp;
        f.what = what;
        if (describe) f.where = where;
        m.fields.push_back(std::move(f));
    };
    constexpr uint64_t kFile = 1;  // the index file starts after the selector
    switch (RecycleIndexOf(input[0])) {
        case RecycleIndex::DollarI: {
            add(kFile + 0, 8, Unit::None, "recycle.i.version", 0, "$I header");
            add(kFile + 8, 8, Unit::Bytes, "recycle.i.size", 0, "$I header");
            add(kFile + 16, 8, Unit::None, "recycle.i.time", 0, "$I header");
            add(kFile + 24, 4, Unit::InBlock, "recycle.i.path_units", 0, "$I header");
            break;
        }
        case RecycleIndex::Info2: {
            add(kFile + 0, 4, Unit::None, "recycle.info2.version", 0, "INFO2 header");
            add(kFile + 12, 4, Unit::InBlock, "recycle.info2.record_size", 0, "INFO2 header");
            if (kFile + 16 > size) break;
            uint32_t recordSize = 0;
            // The record size is read little-endian from offset 12 of the file.
            for (int i = 3; i >= 0; --i) recordSize = (recordSize << 8) | input[kFile + 12 + i];
            if (recordSize < 280) break;  // the reader's own minimum: no record fields to find
            uint64_t at = kFile + 20;
            // Records start 20 bytes into the file; up to 64 whole records are read, each giving
            // its number and drive their own group.
            for (unsigned n = 0; n < 64 && at + recordSize <= size; ++n, at += recordSize) {
                const std::string where = describe ? "INFO2 record " + std::to_string(n) : std::string();
                ++group;
                add(at + 260, 4, Unit::None, "recycle.info2.number", group, where);
                add(at + 264, 4, Unit::None, "recycle.info2.drive", group, where);
                add(at + 268, 8, Unit::None, "recycle.info2.time", 0, where);
                add(at + 276, 4, Unit::Bytes, "recycle.info2.size", 0, where);
            }
            break;
        }
        case RecycleIndex::TrashInfo:
            break;
    }
    return m;
}

// Candidate values with repeats removed, in candidate order.
std::vector<uint64_t> BoundaryValues(const Field& f, const Geometry& g) {
    std::vector<uint64_t> out;
    for (const Named& n : Candidates(f, g))
        if (std::find(out.begin(), out.end(), n.value) == out.end()) out.push_back(n.value);
    return out;
}

// The first candidate with that value names it, so masked values that coincide take the earlier
// name: with width 2, 2^31 masks to 0 and is named "0".
std::string ValueName(const Field& f, const Geometry& g, uint64_t value) {
    for (const Named& n : Candidates(f, g))
        if (n.value == value) return n.name;
    return Hex(value);
}

// A field outside a block, whose block does not fit the image or whose block's fixup fails is
// written directly. Otherwise it is written into a fixed-up copy at its block-relative offset, the
// fixup is redone, and the block copied back, so the sequence still checks.
void SetField(std::span<uint8_t> image, const Field& f, uint64_t value) {
    if (f.block == UINT64_MAX || f.block > image.size() || f.blockSize > image.size() - f.block) {
        WriteRaw(image, f, value);
        return;
    }
    std::span<uint8_t> block = image.subspan(f.block, f.blockSize);
    std::vector<uint8_t> copy(block.begin(), block.end());
    if (!Unprotect(copy)) {
        WriteRaw(image, f, value);
        return;
    }
    Field local = f;
    local.at -= f.block;
    WriteRaw(copy, local, value);
    Protect(copy);
    std::copy(copy.begin(), copy.end(), block.begin());
}

// Reads through a fixed-up copy; when the fixup fails, Unprotect leaves the copy as it stands and
// the raw bytes are read.
uint64_t GetField(std::span<const uint8_t> image, const Field& f) {
    if (f.block == UINT64_MAX || f.block > image.size() || f.blockSize > image.size() - f.block) return ReadRaw(image, f);
    std::vector<uint8_t> copy(image.begin() + f.block, image.begin() + f.block + f.blockSize);
    Unprotect(copy);
    Field local = f;
    local.at -= f.block;
    return ReadRaw(copy, local);
}

}  // namespace undelix::fuzzing
