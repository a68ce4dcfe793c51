// Where the numeric fields of an NTFS, FAT or exFAT image lie, and how to set them to the values that
// break arithmetic (0, 1, all ones, around 2^31, 2^32 and 2^63, the volume's size and one past
// it).  Byte flips almost never produce such a value in an 8-byte field, and never in two
// related fields at once; the custom mutator of the volume harnesses and the boundary sweep
// both work from this one map.
//
// MFT records and index blocks are protected by an update sequence: a field is written into
// the fixed-up view of its block and the sequence is applied again, so the block still passes
// its check and the reader gets as far as the field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace undelix::fuzzing {

// What a field counts, which sets its "size" boundary (and one past it).
enum class Unit : uint8_t {
    None,      // flags, small counts: no size boundary
    Bytes,     // the volume's size in bytes
    Sectors,   // the volume's size in sectors
    Clusters,  // NTFS clusters / VCNs / LCNs
    FatCluster,  // a FAT cluster number: the first past the data area is clusters + 2
    Records,   // an MFT reference: the records found
    InBlock,   // an offset or length inside its record, attribute or entry: the block's size
};

enum class Kind : uint8_t {
    Plain,       // little-endian, `width` bytes at `at`
    SplitCluster,  // FAT first cluster: low 16 bits at `at`, high 16 bits at `at2`
    Fat12Entry,  // 12-bit FAT entry; `at` is the entry's number, `at2` the FAT's offset
    ExfatSetField,  // a field of an exFAT entry set starting at `at2`: the set's checksum is redone
};

struct Field {
    uint64_t at = 0;
    uint64_t at2 = 0;
    uint8_t width = 0;  // bytes (1..8); 2 for Fat12Entry (12 bits used)
    Kind kind = Kind::Plain;
    Unit unit = Unit::None;
    uint32_t unitSize = 0;  // for InBlock: the block's size
    // The update-sequence-protected block holding the field (MFT record, index block), or
    // UINT64_MAX when none.
    uint64_t block = UINT64_MAX;
    uint32_t blockSize = 0;
    // Fields of one structure that mean one thing together (a VCN range, the three sizes of an
    // attribute) share a group number; 0 when alone.
    uint32_t group = 0;
    // The field's kind, the same wherever it occurs ("attr.nonres.last_vcn"); a literal.
    std::string_view what;
    // Where it is, for reports ("mft 35 attr 0x80#1").
    std::string where;
};

struct Geometry {
    bool ntfs = false;
    uint64_t volumeBytes = 0;
    uint32_t sectorSize = 512;
    uint32_t clusterSize = 512;
    uint64_t clusters = 0;  // NTFS: volume clusters; FAT: data clusters
    uint64_t records = 0;   // MFT records found
};

struct FieldMap {
    Geometry geo;
    std::vector<Field> fields;
};

// Finds the fields of the image.  `volumeBytes` is the size of the volume the image stands for
// (a fuzz input is a prefix of a larger, zero-extended image).  Never reads outside `image`;
// damaged structures give fewer fields, never an error.  Without `describe`, fields get no
// `where` (much faster: the mutator maps every input it changes).
FieldMap LocateFields(std::span<const uint8_t> image, uint64_t volumeBytes, bool describe = true);

// The harness input of the recycle-bin index parsers: a first byte that names the format,
// then the index file's bytes.
enum class RecycleIndex : uint8_t { DollarI = 0, Info2 = 1, TrashInfo = 2 };
inline RecycleIndex RecycleIndexOf(uint8_t selector) { return static_cast<RecycleIndex>(selector % 3); }

// The numeric fields of such an input, at their offsets in it (the selector included): a $I
// file's version, size, time and (version 2) path length; an INFO2 file's header and each
// record's number, drive, time and size (one group per record).  A .trashinfo is text: it has
// none.  `geo.volumeBytes` is the input's size.
FieldMap LocateRecycleFields(std::span<const uint8_t> input, bool describe = true);

// The boundary values of a field, deduplicated after truncation to its width.
std::vector<uint64_t> BoundaryValues(const Field& f, const Geometry& g);

// Writes `value` (truncated to the field's width) into the image, keeping its block's update
// sequence valid when it was valid before.  Offsets past the image are ignored.
void SetField(std::span<uint8_t> image, const Field& f, uint64_t value);

// The value a field holds now.
uint64_t GetField(std::span<const uint8_t> image, const Field& f);

// "2^63-1", "size+1", "0x1f": a readable name of a boundary value.
std::string ValueName(const Field& f, const Geometry& g, uint64_t value);

}  // namespace undelix::fuzzing
