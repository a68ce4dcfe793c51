// Boot-sector recognition and the little NTFS reading that drive identification needs:
// the volume-data block, the allocation bitmap and the label.  The full readers live in
// ntfs/ and fat/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "le.h"
#include "platform/source.h"

namespace undelix {

struct FatBpb {
    uint16_t bytes_per_sector = 0;
    uint8_t sectors_per_cluster = 0;
    uint16_t reserved_sectors = 0;
    uint8_t number_of_fats = 0;
    uint16_t root_entry_count = 0;
    uint32_t total_sectors = 0;
    uint32_t sectors_per_fat = 0;
    bool fat32_layout = false;
    uint32_t root_cluster = 0;  // FAT32 layout only
    uint32_t serial = 0;
    std::string label;          // from the extended boot record, trimmed
};

// Width of a FAT entry: 32 for the FAT32 layout (16-bit FAT size 0) whatever the cluster count;
// otherwise the cluster count tells FAT12 from FAT16.
inline unsigned FatEntryBits(bool fat32_layout, uint64_t cluster_count) {
    if (fat32_layout) return 32;
    return cluster_count < 4085 ? 12 : 16;
}

// Parses a FAT BIOS parameter block.  nullopt with `why` set when it is not a usable FAT boot
// sector (zero or odd geometry, a data area that starts past the end, an exFAT or NTFS sector).
std::optional<FatBpb> ParseFatBpb(Bytes sector0, std::string* why = nullptr);

struct NtfsBoot {
    uint16_t bytes_per_sector = 0;
    uint32_t bytes_per_cluster = 0;
    uint64_t total_sectors = 0;
    int64_t mft_lcn = 0;
    int64_t mft2_lcn = 0;
    uint32_t record_size = 0;
    uint32_t index_block_size = 0;
    uint64_t serial = 0;
};

std::optional<NtfsBoot> ParseNtfsBoot(Bytes sector0, std::string* why = nullptr);

// Applies the update sequence of one MFT record in place.  The protected stride is the record
// size divided by (count - 1), so volumes with 4096-byte sectors work too.
bool NtfsApplyFixup(std::span<std::byte> record, std::string* why = nullptr);
// The same checks without the repair: whether NtfsApplyFixup would succeed.
bool NtfsFixupValid(std::span<const std::byte> record, std::string* why = nullptr);

struct NtfsRun {
    int64_t lcn = 0;      // first cluster; meaningless when sparse
    int64_t length = 0;   // clusters
    bool sparse = false;
};

// Decodes a data-run list.  Stops at a 0 header, at the end of `runs`, or on a malformed run
// (then `complete` is false).  Arithmetic is checked; a run whose first cluster would be negative
// or overflow ends the list.
std::vector<NtfsRun> DecodeRunList(Bytes runs, bool* complete = nullptr);

// The 96-byte NTFS_VOLUME_DATA_BUFFER, computed from the boot sector, $MFT and $Bitmap.
struct NtfsVolumeData {
    int64_t VolumeSerialNumber = 0;
    int64_t NumberSectors = 0;
    int64_t TotalClusters = 0;
    int64_t FreeClusters = 0;
    int64_t TotalReserved = 0;
    uint32_t BytesPerSector = 0;
    uint32_t BytesPerCluster = 0;
    uint32_t BytesPerFileRecordSegment = 0;
    uint32_t ClustersPerFileRecordSegment = 0;
    int64_t MftValidDataLength = 0;
    int64_t MftStartLcn = 0;
    int64_t Mft2StartLcn = 0;
    int64_t MftZoneStart = 0;
    int64_t MftZoneEnd = 0;
};
static_assert(sizeof(NtfsVolumeData) == 96);

struct NtfsProbe {
    NtfsVolumeData data;
    std::vector<uint8_t> bitmap;  // $Bitmap data, may be empty when unreadable
    bool bitmap_ok = false;
    std::u16string label;
};

// Reads what identification needs from an NTFS volume.  nullopt when the boot sector is not
// NTFS; a damaged $MFT record 0 leaves MftValidDataLength 0 and no bitmap or label.
std::optional<NtfsProbe> ProbeNtfs(VolumeSource& src, bool want_bitmap, std::string* why = nullptr);

struct FatProbe {
    FatBpb bpb;
    uint32_t cluster_count = 0;
    uint32_t first_data_sector = 0;
    uint32_t free_clusters = 0;
    std::vector<uint8_t> bitmap;  // derived from the first FAT copy
    bool fat_ok = false;
};

std::optional<FatProbe> ProbeFat(VolumeSource& src, bool want_bitmap, std::string* why = nullptr);

}  // namespace undelix
