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
#include <utility>
#include <vector>

namespace undelix {

// A read-only view of source bytes; unmaps what it mapped when it goes.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(const std::byte* data, void* mapping = nullptr, size_t mappingLength = 0)
        : data_(data), mapping_(mapping), mappingLength_(mappingLength) {}
    MappedBytes(MappedBytes&& o) noexcept { Swap(o); }
    MappedBytes& operator=(MappedBytes&& o) noexcept {
        MappedBytes gone(std::move(*this));
        Swap(o);
        return *this;
    }
    ~MappedBytes();
    const std::byte* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void Swap(MappedBytes& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(mapping_, o.mapping_);
        std::swap(mappingLength_, o.mappingLength_);
    }
    const std::byte* data_ = nullptr;
    void* mapping_ = nullptr;
    size_t mappingLength_ = 0;
};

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
    // The bytes [offset, offset + len) in memory, read-only, for as long as the returned view
    // lives; an empty view when this source cannot hand them out so (a block device, a range past
    // the end, a file that shrank): then read them with ReadAt.  Block devices are never mapped:
    // a failing sector would arrive as SIGBUS instead of a read error.
    virtual MappedBytes MapRange(uint64_t /*offset*/, size_t /*len*/) { return {}; }
    // Tells the host that [offset, offset + len) is about to be read once, front to back.
    virtual void AdviseSequential(uint64_t /*offset*/, uint64_t /*len*/) {}
    // How far ahead of a long sequential read to ask for data, in bytes; 0 where the host's own
    // read-ahead is enough (files: the page cache follows a sequential reader by itself).
    virtual uint64_t ReadAheadWindow() const { return 0; }
    // Starts reading [offset, offset + len) in the background; returns at once.
    virtual void ReadAhead(uint64_t /*offset*/, uint64_t /*len*/) {}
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
