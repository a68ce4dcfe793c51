// exFAT on-disk structures: the boot region, directory entry sets, checksums, times, and the
// probe that drive identification uses.  Everything here reads hostile bytes: every field is
// checked before it indexes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "le.h"
#include "platform/source.h"

namespace undelix::exfat {

inline constexpr size_t kEntrySize = 32;
inline constexpr uint32_t kFirstCluster = 2;
// FAT values at or above this end a chain (0xFFFFFFF7 marks a bad cluster).
inline constexpr uint32_t kBadCluster = 0xFFFFFFF7;
// A file set holds the stream extension and up to 17 name entries: 255 characters.
inline constexpr unsigned kMaxSecondaries = 18;
inline constexpr unsigned kMaxNameLength = 255;
inline constexpr unsigned kNameCharsPerEntry = 15;

// Entry types with the in-use bit; a deleted entry has the bit (0x80) cleared.
enum EntryType : uint8_t {
    kEndOfDirectory = 0x00,
    kAllocationBitmap = 0x81,
    kUpcaseTable = 0x82,
    kVolumeLabel = 0x83,
    kFile = 0x85,
    kStreamExtension = 0xC0,
    kFileName = 0xC1,
    kInUse = 0x80,
};

// Stream extension flags.
inline constexpr uint8_t kAllocationPossible = 0x01;
inline constexpr uint8_t kNoFatChain = 0x02;
inline constexpr uint16_t kAttrDirectory = 0x10;

struct Boot {
    uint64_t partition_offset = 0;
    uint64_t volume_length = 0;      // sectors
    uint32_t fat_offset = 0;         // sectors
    uint32_t fat_length = 0;         // sectors
    uint32_t cluster_heap_offset = 0;  // sectors
    uint32_t cluster_count = 0;
    uint32_t root_cluster = 0;
    uint32_t serial = 0;
    uint16_t volume_flags = 0;
    uint8_t sector_shift = 0;
    uint8_t cluster_shift = 0;       // sectors per cluster, as a power of two
    uint8_t number_of_fats = 0;
    uint32_t BytesPerSector() const { return 1u << sector_shift; }
    uint32_t BytesPerCluster() const { return 1u << (sector_shift + cluster_shift); }
    // TexFAT: the second FAT and bitmap are the live ones.
    bool SecondFatActive() const { return number_of_fats == 2 && (volume_flags & 1) != 0; }
};

// Parses sector 0 of a boot region.  nullopt with `why` set when it is not a usable exFAT boot
// sector (wrong name, shifts out of range, FAT or heap outside the volume).
std::optional<Boot> ParseBoot(Bytes sector0, std::string* why = nullptr);

// The boot checksum over the first 11 sectors of a region (`bytes` = 11 sectors), leaving out
// VolumeFlags and PercentInUse, which change while the volume is in use.
uint32_t BootChecksum(Bytes region11);

// The checksum of an entry set, leaving out its own field (bytes 2 and 3 of the first entry).
uint16_t SetChecksum(Bytes set);

// The name hash over an up-cased name.
uint16_t NameHash(std::u16string_view upcased);

// A timestamp field (local time, 2-second steps), its 10-ms increment (0..199) and its UTC
// offset byte (bit 7: valid; bits 0..6: signed quarter hours), as a FILETIME in local time of
// this machine.  0 when the date is not a valid one.
int64_t TimestampToFileTime(uint32_t stamp, uint8_t tenms, uint8_t utc_offset);

// The boot region that opens: the main one, or the backup (sectors 12..23) when the main one is
// damaged.  `checksum_ok` tells whether that region's checksum matched (a mismatch is only a
// warning); `backup_used` whether the main one had to be passed over.
struct BootRegion {
    Boot boot;
    bool checksum_ok = false;
    bool backup_used = false;
};
std::optional<BootRegion> ReadBootRegion(VolumeSource& src, std::string* why = nullptr);

// What identification needs: the boot facts, the label, free clusters from the active bitmap.
struct Probe {
    Boot boot;
    std::u16string label;
    uint64_t free_clusters = 0;
    bool bitmap_ok = false;
    // The active bitmap (bit i: cluster i + 2) over the clusters the source holds, when asked for.
    std::vector<uint8_t> bitmap;
};
std::optional<Probe> ProbeVolume(VolumeSource& src, std::string* why = nullptr, bool want_bitmap = false);

}  // namespace undelix::exfat
