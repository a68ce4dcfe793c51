/*
 * Reads a whole-disk source's partition table and names the file system at its start. ReadTable
 * sets sector 0 aside when it is unreadable or is itself a boot sector. Otherwise, an 0xAA55
 * signature with an 0xEE slot sends the read to GPT, and any other signed sector is parsed as an
 * MBR with its extended chain. Every range taken from disk passes SectorRange before it is read,
 * and each dropped header or entry leaves a note on the table. ReadPartitionTable then logs those
 * notes, and Crc32 serves the GPT checksums.
 */
#include "partition_table.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include "boot_sector.h"
#include "exfat/exfat_format.h"
#include "le.h"
#include "log.h"
#include "text.h"

namespace undelix {
namespace {

constexpr uint32_t kMbrSector = 512;
constexpr int kMaxLogical = 128;            // an EBR chain longer than this is a loop or garbage
constexpr uint32_t kMaxGptEntries = 16384;  // far beyond any real table
constexpr uint32_t kMaxGptEntrySize = 4096;

// The MBR type codes taken as extended containers: ReadMbr lists such a slot and walks its chain,
// and ReadLogicals follows such an entry as a link.
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Two hex digits, lower case, with the prefix: type 12 gives "0x0c"; the buffer of 8 holds the 5
// characters and the terminator.
std::string HexType(uint8_t t) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", t);
    return buf;
}

// The first three GUID fields are read little-endian and the last eight bytes in stored order,
// giving the usual 36-character text.
std::string GuidText(Bytes g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LE<uint32_t>(g, 0),
                  LE<uint16_t>(g, 4), LE<uint16_t>(g, 6), LE<uint8_t>(g, 8), LE<uint8_t>(g, 9), LE<uint8_t>(g, 10),
                  LE<uint8_t>(g, 11), LE<uint8_t>(g, 12), LE<uint8_t>(g, 13), LE<uint8_t>(g, 14), LE<uint8_t>(g, 15));
    return buf;
}

// Used on a GPT entry's 16-byte type GUID: all zero marks an unused slot.
bool AllZero(Bytes b) {
    for (auto x : b)
        if (x != std::byte{0}) return false;
    return true;
}

// Byte range of `count` sectors from `lba`, checked against the source; false when it
// overflows or runs past the end.
bool SectorRange(uint64_t lba, uint64_t count, uint32_t ss, uint64_t src_size, uint64_t& start, uint64_t& len) {
    // Both products are checked before multiplying, and start <= src_size is tested before the
    // subtraction so it cannot wrap. Example: lba 3, count 2, ss 512 gives start 1536 and len
    // 1024, accepted when the source has at least 2560 bytes.
    if (lba > UINT64_MAX / ss || count > UINT64_MAX / ss) return false;
    start = lba * ss;
    len = count * ss;
    return start <= src_size && len <= src_size - start;
}

std::vector<std::byte> ReadSector(VolumeSource& src, uint64_t lba, uint32_t ss) {
    std::vector<std::byte> s(ss);
    uint64_t start = 0, len = 0;
    // An empty vector is the failure signal that callers test.
    if (!SectorRange(lba, 1, ss, src.Size(), start, len) || !src.ReadAt(start, s.data(), s.size())) s.clear();
    return s;
}

bool LooksLikeBootSector(Bytes s) {
    return ParseNtfsBoot(s).has_value() || ParseFatBpb(s).has_value() || exfat::ParseBoot(s).has_value();
}

// One MBR slot (16 bytes at `off`) as a partition; false (with a note) when it does not fit.
bool MbrSlot(Bytes sector, size_t off, uint64_t base_lba, uint64_t src_size, int index, PartitionTable& t,
             PartitionEntry& out) {
    // Standard MBR slot layout: type at +4, start sector relative to base_lba at +8, sector count
    // at +12, always in 512-byte sectors.
    const uint8_t type = LE<uint8_t>(sector, off + 4);
    const uint32_t rel = LE<uint32_t>(sector, off + 8);
    const uint32_t count = LE<uint32_t>(sector, off + 12);
    // An unused slot is skipped without a note.
    if (type == 0 || count == 0) return false;
    uint64_t start = 0, len = 0;
    // base_lba is 0 for primaries and the EBR's own sector for logicals; the first test keeps
    // their sum from overflowing.
    if (base_lba > UINT64_MAX - rel || !SectorRange(base_lba + rel, count, kMbrSector, src_size, start, len)) {
        t.notes.push_back("partition " + std::to_string(index) + " (type " + HexType(type) + ", sectors " +
                          std::to_string(base_lba) + "+" + std::to_string(rel) + ", " + std::to_string(count) +
                          " long) lies outside the source of " + std::to_string(src_size) + " bytes");
        return false;
    }
    out = PartitionEntry{index, start, len, PartitionScheme::MBR, type, HexType(type), {}};
    return true;
}

// Walks the extended boot records below the container at `ext_lba`.  Systems differ in which
// slots they use, so every data entry of a record is a logical partition (numbered in the order
// found, from 5) and every extended-type entry a link to another record, relative to the
// container's start.  Each record is read once, and the walk is bounded.
void ReadLogicals(VolumeSource& src, uint64_t ext_lba, PartitionTable& t) {
    std::set<uint64_t> seen;
    std::vector<uint64_t> queue{ext_lba};
    int next_index = 5;
    // The queue is indexed rather than iterated, so links appended during the loop are still
    // visited in order.
    for (size_t q = 0; q < queue.size(); ++q) {
        const uint64_t ebr = queue[q];
        // One bound covers records visited and another logical partitions found; hitting either
        // ends the whole walk with a single note.
        if (q >= static_cast<size_t>(kMaxLogical) || next_index - 5 >= kMaxLogical) {
            t.notes.push_back("more than " + std::to_string(kMaxLogical) + " logical partitions; the rest is ignored");
            return;
        }
        // A revisited record is noted and skipped, so a looping chain ends without stopping other
        // branches.
        if (!seen.insert(ebr).second) {
            t.notes.push_back("extended partition chain loops back to sector " + std::to_string(ebr));
            continue;
        }
        const auto s = ReadSector(src, ebr, kMbrSector);
        if (s.empty() || LE<uint16_t>(s, 510) != 0xAA55) {
            t.notes.push_back("no valid extended boot record at sector " + std::to_string(ebr));
            continue;
        }
        for (int slot = 0; slot < 4; ++slot) {
            const size_t off = 446 + 16 * static_cast<size_t>(slot);
            const uint8_t type = LE<uint8_t>(s, off + 4);
            const uint32_t rel = LE<uint32_t>(s, off + 8);
            const uint32_t count = LE<uint32_t>(s, off + 12);
            if (type == 0 || count == 0) continue;
            if (IsExtended(type)) {
                // Links are relative to the outermost container ext_lba, not to the current
                // record. A rel of 0 would point back at the container and is not followed.
                if (rel != 0 && ext_lba <= UINT64_MAX - rel) queue.push_back(ext_lba + rel);
                continue;
            }
            PartitionEntry p;
            // Data entries are relative to the record holding them. next_index advances even when
            // the slot is rejected, so numbers follow the order found.
            if (MbrSlot(s, off, ebr, src.Size(), next_index, t, p)) t.partitions.push_back(p);
            ++next_index;
        }
    }
}

bool ReadMbr(VolumeSource& src, Bytes s, PartitionTable& t) {
    if (LE<uint16_t>(s, 510) != 0xAA55) return false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t boot = LE<uint8_t>(s, 446 + 16 * i);
        // Only 0x00 and 0x80 are accepted as boot flags; anything else means the signed sector is
        // not taken as a partition table.
        if (boot != 0x00 && boot != 0x80) return false;
    }
    t.scheme = PartitionScheme::MBR;
    bool extended_seen = false;
    for (int i = 0; i < 4; ++i) {
        PartitionEntry p;
        if (!MbrSlot(s, 446 + 16 * i, 0, src.Size(), i + 1, t, p)) continue;
        if (IsExtended(p.mbr_type)) {
            if (extended_seen) {
                t.notes.push_back("second extended partition in slot " + std::to_string(i + 1) + " ignored");
                continue;
            }
            extended_seen = true;
            // The container is listed too (it holds no file system of its own), then its
            // logical partitions.
            t.partitions.push_back(p);
            // p.start is converted back to a 512-byte sector number for the chain walk.
            ReadLogicals(src, p.start / kMbrSector, t);
            continue;
        }
        t.partitions.push_back(p);
    }
    return true;
}

// Parses a GPT header at `lba` and its entry array; false when the header is not a sound one.
bool ReadGptAt(VolumeSource& src, uint64_t lba, uint32_t ss, PartitionTable& t) {
    const auto h = ReadSector(src, lba, ss);
    // A read outside the source gives an empty vector, which the size test rejects along with
    // short headers.
    if (h.size() < 92 || std::memcmp(h.data(), "EFI PART", 8) != 0) return false;
    const uint32_t header_size = LE<uint32_t>(h, 12);
    if (header_size < 92 || header_size > ss) {
        t.notes.push_back("GPT header at sector " + std::to_string(lba) + " has size " + std::to_string(header_size));
        return false;
    }
    // The checksum covers header_size bytes with its own field at offset 16 zeroed.
    std::vector<std::byte> copy(h.begin(), h.begin() + header_size);
    std::memset(copy.data() + 16, 0, 4);
    if (Crc32(copy.data(), copy.size()) != LE<uint32_t>(h, 16)) {
        t.notes.push_back("GPT header at sector " + std::to_string(lba) + " fails its checksum");
        return false;
    }
    const uint64_t entries_lba = LE<uint64_t>(h, 72);
    const uint32_t count = LE<uint32_t>(h, 80);
    const uint32_t esize = LE<uint32_t>(h, 84);
    if (count > kMaxGptEntries || esize < 128 || esize > kMaxGptEntrySize || esize % 8 != 0) {
        t.notes.push_back("GPT header at sector " + std::to_string(lba) + " declares " + std::to_string(count) +
                          " entries of " + std::to_string(esize) + " bytes");
        return false;
    }
    // The limits cap this at 64 MiB. It is rounded up to whole sectors for the range check: 128
    // entries of 128 bytes are 16384 bytes, 32 sectors of 512.
    const uint64_t bytes = uint64_t{count} * esize;
    uint64_t start = 0, len = 0;
    if (!SectorRange(entries_lba, (bytes + ss - 1) / ss, ss, src.Size(), start, len)) {
        t.notes.push_back("GPT entry array at sector " + std::to_string(entries_lba) + " lies outside the source");
        return false;
    }
    std::vector<std::byte> entries(bytes);
    // An empty array is not read; its CRC is then taken over zero bytes.
    if (bytes && !src.ReadAt(start, entries.data(), entries.size())) return false;
    // A bad array checksum only leaves a note; each entry is still range-checked below.
    if (Crc32(entries.data(), entries.size()) != LE<uint32_t>(h, 88))
        t.notes.push_back("GPT entry array fails its checksum; entries are checked one by one");

    t.scheme = PartitionScheme::GPT;
    t.sector_size = ss;
    for (uint32_t i = 0; i < count; ++i) {
        const Bytes e = Bytes(entries).subspan(size_t{i} * esize, esize);
        if (AllZero(e.subspan(0, 16))) continue;
        const uint64_t first = LE<uint64_t>(e, 32);
        const uint64_t last = LE<uint64_t>(e, 40);
        uint64_t pstart = 0, plen = 0;
        // The guard on last - first keeps the inclusive +1 from wrapping.
        if (last < first || last - first == UINT64_MAX || !SectorRange(first, last - first + 1, ss, src.Size(), pstart, plen)) {
            t.notes.push_back("GPT entry " + std::to_string(i + 1) + " (sectors " + std::to_string(first) + ".." +
                              std::to_string(last) + ") lies outside the source");
            continue;
        }
        std::u16string name;
        // The name is at most 36 UTF-16 units at offset 56 and ends at the first NUL.
        for (size_t k = 0; k < 36; ++k) {
            const auto c = static_cast<char16_t>(LE<uint16_t>(e, 56 + 2 * k));
            if (c == 0) break;
            name += c;
        }
        t.partitions.push_back(
            PartitionEntry{static_cast<int>(i) + 1, pstart, plen, PartitionScheme::GPT, 0, GuidText(e.subspan(0, 16)), ToUtf8(name)});
    }
    return true;
}

bool ReadGpt(VolumeSource& src, PartitionTable& t) {
    // 512-byte sectors are tried before 4096, each time primary at sector 1, then the backup at
    // the last sector. Notes from a failed size stay on the table.
    for (uint32_t ss : {512u, 4096u}) {
        if (ReadGptAt(src, 1, ss, t)) return true;
        const uint64_t sectors = src.Size() / ss;
        // sectors > 2 keeps the backup position past the primary's sector 1.
        if (sectors > 2 && ReadGptAt(src, sectors - 1, ss, t)) {
            t.notes.push_back("primary GPT unusable; the backup copy was read");
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t Crc32(const void* data, size_t len, uint32_t crc) {
    // The reflected IEEE polynomial table is built once, on the first call.
    static const auto table = [] {
        std::array<uint32_t, 256> tbl{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            tbl[i] = c;
        }
        return tbl;
    }();
    const auto* p = static_cast<const uint8_t*>(data);
    // The pre- and post-inversion make the result chainable: passing a previous result as crc
    // continues over more data.
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

PartitionTable ReadTable(VolumeSource& src) {
    PartitionTable t;
    const auto s0 = ReadSector(src, 0, kMbrSector);
    // Both cases return scheme None with no notes.
    if (s0.empty() || LooksLikeBootSector(s0)) return t;
    if (LE<uint16_t>(s0, 510) != 0xAA55) return t;
    bool protective = false;
    for (int i = 0; i < 4; ++i)
        if (LE<uint8_t>(s0, 446 + 16 * i + 4) == 0xEE) protective = true;
    if (protective) {
        if (ReadGpt(src, t)) return t;
        t.notes.push_back("protective MBR without a readable GPT");
        t.scheme = PartitionScheme::None;
        t.partitions.clear();
        return t;
    }
    if (!ReadMbr(src, s0, t)) {
        // The table is reset so this note is all that remains.
        t = PartitionTable{};
        t.notes.push_back("sector 0 carries a boot signature but no valid partition table");
    }
    return t;
}

}  // namespace

PartitionTable ReadPartitionTable(VolumeSource& src) {
    PartitionTable t = ReadTable(src);
    // Each note is logged with the source's description in front.
    for (const auto& n : t.notes) Log(src.Describe() + ": " + n);
    return t;
}

DetectedFileSystem DetectFileSystem(VolumeSource& src) {
    DetectedFileSystem d;
    std::vector<std::byte> s(512);
    // A source shorter than one 512-byte sector, or unreadable, stays unknown.
    if (src.Size() < s.size() || !src.ReadAt(0, s.data(), s.size())) return d;
    // NTFS is tested first, then FAT, then the exFAT probe. The label is left empty when ProbeNtfs
    // fails.
    if (ParseNtfsBoot(s)) {
        d.kind = dfst_NTFS;
        if (auto p = ProbeNtfs(src, false)) d.label = ToUtf8(p->label);
        return d;
    }
    FatFacts fat;
    if (fat.LoadBootSector(s)) {
        d.kind = fat.FATType();
        d.label = fat.Label();
    } else if (auto x = exfat::ProbeVolume(src)) {
        d.kind = dfst_EXFAT;
        d.label = ToUtf8(x->label);
    }
    return d;
}

const char* FileSystemName(DriveFsType kind) {
    switch (kind) {
        case dfst_UnknownFAT: return "FAT";
        case dfst_FAT12: return "FAT12";
        case dfst_FAT16: return "FAT16";
        case dfst_FAT32: return "FAT32";
        case dfst_NTFS: return "NTFS";
        case dfst_EXFAT: return "exFAT";
        // Kinds without a name here give an empty string.
        default: return "";
    }
}

}  // namespace undelix
