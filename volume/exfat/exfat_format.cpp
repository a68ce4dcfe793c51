/*
 * Parses and checks the exFAT boot sector and computes the boot-region checksum, the entry-set
 * checksum and the name hash. It also converts exFAT timestamps and probes a volume.
 * ReadBootRegion tries the main region at offset 0, then the backup at sector 12 for each sector
 * size from 512 to 4096; it records whether the checksum sector matches but does not reject on a
 * mismatch. ProbeVolume follows FAT chains one entry at a time through the root directory to find
 * the active allocation bitmap and the label. It then counts free clusters from that bitmap,
 * limited to the clusters the source really holds.
 */
#include "exfat/exfat_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "commonfs_funcs.h"
#include "fat/fat_format.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"

namespace undelix::exfat {
namespace {

void Why(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

std::optional<Boot> ParseBoot(Bytes s, std::string* why) {
    // Each failure stores a reason through Why and returns nullopt, using the comma operator.
    if (s.size() < 512) return Why(why, "boot sector shorter than 512 bytes"), std::nullopt;
    if (std::memcmp(s.data() + 3, "EXFAT   ", 8) != 0) return Why(why, "no EXFAT name"), std::nullopt;
    // The old BIOS parameter block must be zero, so no FAT reader takes the sector for its own.
    for (size_t i = 11; i < 64; ++i)
        if (s[i] != std::byte{0}) return Why(why, "bytes 11..63 are not zero"), std::nullopt;
    Boot b;
    b.partition_offset = LE<uint64_t>(s, 64);
    b.volume_length = LE<uint64_t>(s, 72);
    b.fat_offset = LE<uint32_t>(s, 80);
    b.fat_length = LE<uint32_t>(s, 84);
    b.cluster_heap_offset = LE<uint32_t>(s, 88);
    b.cluster_count = LE<uint32_t>(s, 92);
    b.root_cluster = LE<uint32_t>(s, 96);
    b.serial = LE<uint32_t>(s, 100);
    b.volume_flags = LE<uint16_t>(s, 106);
    b.sector_shift = LE<uint8_t>(s, 108);
    b.cluster_shift = LE<uint8_t>(s, 109);
    b.number_of_fats = LE<uint8_t>(s, 110);
    if (b.sector_shift < 9 || b.sector_shift > 12)
        return Why(why, "bytes-per-sector shift " + std::to_string(b.sector_shift) + " is not 9..12"), std::nullopt;
    // Sector and cluster shifts together may not exceed 25, since 2^25 bytes is 32 MiB. A sector
    // shift of 9 allows cluster shifts up to 16.
    if (b.cluster_shift > 25 - b.sector_shift)
        return Why(why, "sectors-per-cluster shift " + std::to_string(b.cluster_shift) + " makes clusters above 32 MiB"),
               std::nullopt;
    if (b.number_of_fats != 1 && b.number_of_fats != 2)
        return Why(why, "number of FATs " + std::to_string(b.number_of_fats)), std::nullopt;
    // The first 24 sectors hold the main and the backup boot region, 12 sectors each.
    if (b.fat_offset < 24) return Why(why, "FAT at sector " + std::to_string(b.fat_offset) + ", inside the boot regions"), std::nullopt;
    if (b.cluster_count == 0 || b.cluster_count > 0xFFFFFFF5u)
        return Why(why, "cluster count " + std::to_string(b.cluster_count)), std::nullopt;
    // The FAT needs 4 bytes for each cluster plus the two reserved entries. 1000 clusters need
    // 4008 bytes, which is 8 sectors of 512.
    if (uint64_t{b.fat_length} * b.BytesPerSector() < (uint64_t{b.cluster_count} + 2) * 4)
        return Why(why, "FAT of " + std::to_string(b.fat_length) + " sectors is too short for the clusters"), std::nullopt;
    const uint64_t fats_end = uint64_t{b.fat_offset} + uint64_t{b.fat_length} * b.number_of_fats;
    if (b.cluster_heap_offset < fats_end) return Why(why, "cluster heap overlaps the FAT"), std::nullopt;
    // cluster_count << cluster_shift is in sectors, so heap_end is a sector number to compare with
    // the volume length.
    const uint64_t heap_end = b.cluster_heap_offset + (uint64_t{b.cluster_count} << b.cluster_shift);
    if (b.volume_length < heap_end)
        return Why(why, "cluster heap ends at sector " + std::to_string(heap_end) + ", past the volume's " +
                            std::to_string(b.volume_length)),
               std::nullopt;
    // Cluster numbers start at kFirstCluster, so the root must lie among the cluster_count
    // clusters that follow.
    if (b.root_cluster < kFirstCluster || b.root_cluster - kFirstCluster >= b.cluster_count)
        return Why(why, "root cluster " + std::to_string(b.root_cluster) + " outside the heap"), std::nullopt;
    return b;
}

// Rotates the sum right by one bit and adds each byte. Bytes 106 and 107 (the volume flags parsed
// above) and byte 112 are left out.
uint32_t BootChecksum(Bytes region) {
    uint32_t sum = 0;
    for (size_t i = 0; i < region.size(); ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + std::to_integer<uint8_t>(region[i]);
    }
    return sum;
}

// The same rotate-and-add at 16 bits, leaving out bytes 2 and 3 of the set.
uint16_t SetChecksum(Bytes set) {
    uint16_t sum = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + std::to_integer<uint8_t>(set[i]));
    }
    return sum;
}

// Feeds each UTF-16 unit low byte first, then high byte, through the 16-bit rotate-and-add.
uint16_t NameHash(std::u16string_view name) {
    uint16_t hash = 0;
    for (const char16_t c : name) {
        for (const uint8_t byte : {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000u : 0u) + (hash >> 1) + byte);
    }
    return hash;
}

int64_t TimestampToFileTime(uint32_t stamp, uint8_t tenms, uint8_t utc_offset) {
    const int64_t local = fatfmt::DosToFileTime(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp & 0xFFFF));
    if (local == 0) return 0;
    const int64_t fine = local + (tenms < 200 ? int64_t{tenms} * 100000 : 0);
    if (!(utc_offset & 0x80)) return fine;  // no offset recorded: the stamp is local time already
    // Seven-bit two's complement quarter hours, -12:00 .. +14:00 in practice.
    const int quarters = (utc_offset & 0x40) ? static_cast<int>(utc_offset & 0x7F) - 128 : (utc_offset & 0x7F);
    const int64_t utc = fine - int64_t{quarters} * 15 * 60 * 10000000;
    return ntfs_internal::ToLocal(utc);  // cached per day: a card holds many files
}

std::optional<BootRegion> ReadBootRegion(VolumeSource& src, std::string* why) {
    std::string main_why;
    // Parses the first 512 bytes, then reads 12 sectors and compares each 4-byte word of sector 11
    // with the checksum of sectors 0..10. If the 12 sectors cannot be read, checksum_ok is not set
    // here.
    auto region_at = [&](uint64_t sector0_pos, uint32_t expect_bps, std::string* reason) -> std::optional<BootRegion> {
        std::vector<std::byte> s(512);
        if (!src.ReadAt(sector0_pos, s.data(), s.size())) return Why(reason, "boot sector unreadable"), std::nullopt;
        auto b = ParseBoot(s, reason);
        if (!b) return std::nullopt;
        // A backup must name the same sector size it was found with, or the probe at that size is
        // a false hit.
        if (expect_bps != 0 && b->BytesPerSector() != expect_bps)
            return Why(reason, "backup boot sector names another sector size"), std::nullopt;
        BootRegion r;
        r.boot = *b;
        const size_t bps = b->BytesPerSector();
        std::vector<std::byte> region(12 * bps);
        if (src.ReadAt(sector0_pos, region.data(), region.size())) {
            const uint32_t sum = BootChecksum(Bytes(region).first(11 * bps));
            r.checksum_ok = true;
            for (size_t i = 11 * bps; i + 4 <= region.size(); i += 4)
                if (LE<uint32_t>(region, i) != sum) r.checksum_ok = false;
        }
        return r;
    };
    if (auto r = region_at(0, 0, &main_why)) return r;
    // The backup region starts at sector 12; its sector size is whichever one it names itself.
    for (uint32_t shift = 9; shift <= 12; ++shift) {
        std::string ignored;
        // The backup is sought at 12 sectors of each size: byte 6144 for 512-byte sectors, up to
        // 49152 for 4096-byte ones.
        if (auto r = region_at(uint64_t{12} << shift, 1u << shift, &ignored)) {
            Log("exFAT: main boot region unusable (" + main_why + "); opened from the backup at sector 12 on " +
                src.Describe());
            r->backup_used = true;
            return r;
        }
    }
    // Only the main region's reason is passed on; the backup attempts' reasons are dropped.
    Why(why, main_why);
    return std::nullopt;
}

std::optional<Probe> ProbeVolume(VolumeSource& src, std::string* why, bool want_bitmap) {
    auto region = ReadBootRegion(src, why);
    if (!region) return std::nullopt;
    Probe p;
    p.boot = region->boot;
    const Boot& b = p.boot;
    const uint64_t bps = b.BytesPerSector();
    const uint64_t bpc = b.BytesPerCluster();
    // When the volume flags mark the second FAT active, chains are read from the copy after the
    // first.
    const uint64_t fat_pos = (uint64_t{b.fat_offset} + (b.SecondFatActive() ? b.fat_length : 0)) * bps;
    auto cluster_pos = [&](uint32_t c) { return uint64_t{b.cluster_heap_offset} * bps + uint64_t{c - 2} * bpc; };
    auto valid = [&](uint32_t c) { return c >= 2 && c - 2 < b.cluster_count; };
    // Follows a chain one FAT entry at a time: identification reads only what it needs.
    auto chain = [&](uint32_t first, uint64_t max_clusters) {
        std::vector<uint32_t> out;
        std::set<uint32_t> seen;
        // A chain ends at an out-of-heap number (end markers included), at the cluster limit, or
        // on a repeated cluster, which stops loops.
        for (uint32_t c = first; valid(c) && out.size() < max_clusters && seen.insert(c).second;) {
            out.push_back(c);
            uint32_t next = 0;
            std::byte raw[4];
            // A FAT read error ends the chain early but keeps the clusters found so far.
            if (!src.ReadAt(fat_pos + uint64_t{c} * 4, raw, 4)) break;
            next = LE<uint32_t>(Bytes(raw, 4), 0);
            c = next;
        }
        return out;
    };
    // The root directory: the entries we want sit at its start, 256 clusters is plenty.
    std::vector<std::byte> cluster(bpc);
    uint32_t bitmap_first = 0;
    uint64_t bitmap_len = 0;
    bool done = false;
    // The scan stops at the end-of-directory entry, at an unreadable cluster, or after 256
    // clusters.
    for (const uint32_t c : chain(b.root_cluster, 256)) {
        if (done || !src.ReadAt(cluster_pos(c), cluster.data(), cluster.size())) break;
        for (size_t off = 0; off + kEntrySize <= cluster.size(); off += kEntrySize) {
            const uint8_t type = LE<uint8_t>(cluster, off);
            if (type == kEndOfDirectory) {
                done = true;
                break;
            }
            if (type == kAllocationBitmap) {
                // Bit 0 of the bitmap entry's flags names the FAT it belongs to; only the bitmap
                // matching the active FAT is used.
                const unsigned which = LE<uint8_t>(cluster, off + 1) & 1;
                if (which == (b.SecondFatActive() ? 1u : 0u)) {
                    bitmap_first = LE<uint32_t>(cluster, off + 20);
                    bitmap_len = LE<uint64_t>(cluster, off + 24);
                }
            } else if (type == kVolumeLabel) {
                // The label length is capped at 11 UTF-16 units; a later label entry replaces an
                // earlier one.
                const unsigned n = std::min<unsigned>(LE<uint8_t>(cluster, off + 1), 11);
                p.label.clear();
                for (unsigned i = 0; i < n; ++i) p.label += static_cast<char16_t>(LE<uint16_t>(cluster, off + 2 + 2 * i));
            }
        }
    }
    // Control characters are replaced with '_' so that a damaged label can still be shown.
    for (char16_t& c : p.label)
        if (c < 0x20) c = u'_';
    // Only the clusters the source holds are counted: a boot sector may claim far more.
    const uint64_t heap_pos = uint64_t{b.cluster_heap_offset} * bps;
    // With a 1 GiB source, a heap at 1 MiB and 32 KiB clusters, at most 32736 clusters are
    // counted, whatever the boot sector claims.
    const uint64_t in_source = std::min<uint64_t>(
        b.cluster_count, src.Size() > heap_pos ? (src.Size() - heap_pos) / bpc : 0);
    const uint64_t need = (in_source + 7) / 8;
    // A bitmap too short for the claimed clusters is not used, and free space is then left
    // unknown.
    if (bitmap_first != 0 && bitmap_len >= (uint64_t{b.cluster_count} + 7) / 8 && need > 0) {
        std::vector<uint8_t> bits;
        bits.reserve(need);
        for (const uint32_t c : chain(bitmap_first, (need + bpc - 1) / bpc)) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bpc, need - bits.size()));
            const size_t at = bits.size();
            bits.resize(at + n);
            if (!src.ReadAt(cluster_pos(c), bits.data() + at, n)) break;
        }
        // Only a bitmap read in full is counted; a short read leaves bitmap_ok false.
        if (bits.size() == need) {
            uint64_t used = 0;
            for (uint64_t i = 0; i < need; ++i) {
                uint8_t v = bits[i];
                // Bits past in_source in the last byte are masked off: with 10 clusters the second
                // byte keeps only its low 2 bits.
                if (i == need - 1 && in_source % 8) v &= static_cast<uint8_t>((1u << (in_source % 8)) - 1);
                used += static_cast<unsigned>(std::popcount(v));
            }
            p.free_clusters = in_source - used;
            p.bitmap_ok = true;
            if (want_bitmap) p.bitmap = std::move(bits);
        }
    }
    // The probe still succeeds without a bitmap; free_clusters then keeps its default value.
    if (!p.bitmap_ok) Log("exFAT probe: allocation bitmap unreadable on " + src.Describe());
    return p;
}

}  // namespace undelix::exfat
