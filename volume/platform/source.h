// Volume sources: the read-only byte ranges a volume is read from (an image file, a block
// device, a byte window inside either, or a memory buffer), and the drive map that gives each
// source a letter.  Nothing here ever opens anything for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace undelix {

class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // Length of the source in bytes.
    virtual uint64_t Size() const = 0;
    // Reads exactly `len` bytes at `offset`; false on an error or when the range passes the end.
    virtual bool ReadAt(uint64_t offset, void* buf, size_t len) = 0;
    // Human-readable origin: the path, with the window when there is one.
    virtual std::string Describe() const = 0;
    // Host path of the image or device, empty for memory sources.
    virtual std::filesystem::path HostPath() const { return {}; }
    virtual bool IsBlockDevice() const { return false; }
    // Byte offset of this source inside its host file or device.
    virtual uint64_t WindowOffset() const { return 0; }
    // Partition index when the source is a partition window, else -1.
    int PartitionIndex = -1;
};

struct SourceError {
    std::string message;
};

// Opens an image file or block device read-only.  `window_offset`/`window_length` restrict the
// source to a byte range (a partition); a length of nullopt runs to the end.
std::shared_ptr<VolumeSource> OpenFileSource(const std::filesystem::path& path,
                                             uint64_t window_offset = 0,
                                             std::optional<uint64_t> window_length = std::nullopt,
                                             SourceError* error = nullptr);

// A source over a buffer the caller keeps alive (fuzzing, tests).
std::shared_ptr<VolumeSource> MemorySource(std::span<const std::byte> data);
// A source that owns its bytes.
std::shared_ptr<VolumeSource> OwnedMemorySource(std::vector<std::byte> data);
// A byte window on another source.
std::shared_ptr<VolumeSource> WindowSource(std::shared_ptr<VolumeSource> base, uint64_t offset,
                                           uint64_t length);

// The drive map.  Letters are 'A'..'Z'; a source mapped without a preferred letter gets the first
// free letter from 'C'.  Returns 0 when no letter is free or the preferred one is taken.
char16_t MapDrive(std::shared_ptr<VolumeSource> source, char16_t preferred = 0);
void UnmapDrive(char16_t letter);
std::shared_ptr<VolumeSource> SourceForDrive(char16_t letter);

// Open handles on sources: what the raw-access functions hand out.  -1 is no handle.
using VolumeHandle = intptr_t;
constexpr VolumeHandle kInvalidHandle = -1;
VolumeHandle RegisterHandle(std::shared_ptr<VolumeSource> source);
bool ReleaseHandle(VolumeHandle handle);
std::shared_ptr<VolumeSource> SourceForHandle(VolumeHandle handle);

}  // namespace undelix
