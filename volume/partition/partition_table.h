// Partition tables of whole-disk sources: MBR (primary, extended and logical) and GPT.
// Everything read from the table is checked against the source before it is used; a broken
// entry is dropped with a note and the rest of the table is still read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive_infos.h"
#include "platform/source.h"

namespace undelix {

enum class PartitionScheme : uint8_t { None = 0, MBR = 1, GPT = 2 };

struct PartitionEntry {
    // 1-based, as the system numbers them: MBR primaries 1..4, logical partitions from 5,
    // GPT entries by their slot.
    int index = 0;
    uint64_t start = 0;  // bytes from the start of the source
    uint64_t size = 0;   // bytes
    PartitionScheme scheme = PartitionScheme::None;
    uint8_t mbr_type = 0;  // 0 for GPT
    std::string type;      // "0x0c" for MBR, the type GUID for GPT
    std::string name;      // GPT partition name (UTF-8), empty for MBR
};

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::None;
    uint32_t sector_size = 512;
    std::vector<PartitionEntry> partitions;
    // Why entries or headers were dropped; empty for a sound table.
    std::vector<std::string> notes;
};

// Reads the partition table of a source.  A source whose first sector is a FAT or NTFS boot
// sector, or that has no valid table, gives scheme None and no partitions.
PartitionTable ReadPartitionTable(VolumeSource& src);

// The file system whose boot sector starts `src`: dfst_NTFS, a FAT kind, or dfst_UNKNOWN.
struct DetectedFileSystem {
    DriveFsType kind = dfst_UNKNOWN;
    std::string label;
};
DetectedFileSystem DetectFileSystem(VolumeSource& src);

const char* FileSystemName(DriveFsType kind);

uint32_t Crc32(const void* data, size_t len, uint32_t crc = 0);

}  // namespace undelix
