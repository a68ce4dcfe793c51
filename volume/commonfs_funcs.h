// Raw read-only access to volume sources and the small shared helpers around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/source.h"

namespace undelix {

// "X:\" names drive X; the device path is the description of the mapped source, empty when the
// letter maps nothing.
std::u16string GetVolumeDevicePath(char16_t drive);

// 0 and a handle on success; 1 ("Error opening volume.") and -1 when the letter maps nothing.
int32_t OpenVolumeHandle(VolumeHandle& handle, char16_t drive);
// 0 when a handle was closed, 3 when it was 0 or -1 (or unknown); the handle is -1 afterwards.
int32_t CloseVolumeHandle(VolumeHandle& handle);

// Reads exactly count * bytes_per_sector bytes at start * bytes_per_sector; false otherwise.
bool ReadSectors(VolumeHandle handle, uint32_t count, uint32_t bytes_per_sector, int64_t start, void* buffer);
bool ReadDriveSectors(char16_t drive, uint32_t count, uint32_t bytes_per_sector, int64_t start, void* buffer);

// Appends the allocation bitmap of the volume (bit i = cluster i in use, LSB first) to `block`
// and stores the number of bytes appended.  0 on success, 6 for handle -1, 7 when the volume's
// allocation data cannot be read.
int32_t GetVolumeBitmap(VolumeHandle handle, std::vector<uint8_t>& block, uint64_t& count);

// All three -1 unless the source is a block device (or a partition window of an image).
void GetStorageDeviceNumber(VolumeHandle handle, int32_t& device_type, int32_t& device_number,
                            int32_t& partition_number);

bool IsNtfsVolume(char16_t drive);
bool IsFatVolume(char16_t drive);
// The main boot region, or its backup when the main one is damaged, is exFAT.
bool IsExfatVolume(char16_t drive);

// UTC FILETIME to the same instant as a local-time FILETIME; a value the time-zone database
// cannot convert comes back unchanged.
int64_t UtcFileTimeToLocal(int64_t filetime);

void SplitText(std::u16string_view text, std::u16string_view delimiter, std::vector<std::u16string>& list);

// "YYYY-MM-DD HH:MM:SS" of a FILETIME without time-zone conversion; midnight gives the date alone;
// an unconvertible value gives an empty text.
std::string FileTimeToText(int64_t filetime);

// FILETIME <-> Unix seconds.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
bool FileTimeToUnix(int64_t filetime, int64_t& seconds, int64_t& nanos);

}  // namespace undelix
