/*
 * Provides the POSIX volume sources: byte ranges read from a regular file or block device, from
 * borrowed or owned memory, or from a sub-range of another source, all behind the VolumeSource
 * interface. OpenFileSource stats the path, sizes it, checks the optional window and builds a
 * FileSource whose reads and maps add the window offset before reaching the descriptor. Window
 * clips each call to its own length and forwards it to its base, so windows nest and their offsets
 * add up. One mutex guards two registries, 26 drive-letter slots and a map of numbered handles,
 * each holding a shared_ptr that keeps its source alive until it is unmapped or released.
 */
#include "source.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "../log.h"

namespace undelix {
namespace {

// Owns its descriptor and closes it on destruction; offset_ and length_ pick the bytes of the file
// that offsets 0 to Size() of this source stand for.
class FileSource final : public VolumeSource {
public:
    FileSource(int fd, std::filesystem::path path, bool blockdev, uint64_t offset, uint64_t length)
        : fd_(fd), path_(std::move(path)), blockdev_(blockdev), offset_(offset), length_(length) {
        // Only block devices get a read-ahead window; for regular files ReadAheadWindow stays 0.
        if (blockdev_) readAheadWindow_ = DeviceReadAheadWindow(fd_);
    }
    ~FileSource() override { ::close(fd_); }

    uint64_t Size() const override { return length_; }

    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        // The bound is checked without computing offset + len, so it cannot overflow: with length_
        // 100, offset 90 and len 20, 20 > 10 and the read is refused.
        if (offset > length_ || len > length_ - offset) return false;
        auto* p = static_cast<char*>(buf);
        uint64_t pos = offset_ + offset;
        while (len > 0) {
            // pread leaves the descriptor's file position alone, so reads on one FileSource do not
            // disturb each other; a short count loops for the rest.
            const ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(pos));
            if (n < 0) {
                if (errno == EINTR) continue;
                Log("read error at byte " + std::to_string(pos) + " of " + path_.string() + ": " +
                    std::strerror(errno));
                return false;
            }
            // Zero means end of file before len bytes arrived, as when the file shrank after
            // opening; without this the loop would never end.
            if (n == 0) return false;
            p += n;
            pos += static_cast<uint64_t>(n);
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    // A mapping per request, read-only and shared: the caller parses the bytes where they lie in
    // the page cache instead of copying them out, and its resident size does not grow with the
    // image (the pages are unmapped with the view).
    MappedBytes MapRange(uint64_t offset, size_t len) override {
        // Block devices and empty or out-of-range requests get a default MappedBytes and are not
        // mapped.
        if (blockdev_ || len == 0 || offset > length_ || len > length_ - offset) return {};
        // Touching a page past the end of a file that shrank since it was opened raises SIGBUS.
        struct stat st {};
        const uint64_t pos = offset_ + offset;
        // The size is checked again on every call because it may have changed since OpenFileSource
        // measured it.
        if (::fstat(fd_, &st) != 0 || uint64_t(st.st_size) < pos + len) return {};
        static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        // mmap needs a page-aligned file offset: with 4096-byte pages, pos 10000 maps from 8192,
        // mapLen is 1808 + len, and the view starts 1808 bytes in.
        const uint64_t start = pos - pos % page;
        const size_t mapLen = size_t(pos - start) + len;
        void* p = ::mmap(nullptr, mapLen, PROT_READ, MAP_SHARED, fd_, off_t(start));
        if (p == MAP_FAILED) return {};
        // The view keeps the base address and full length so its destructor unmaps exactly what
        // was mapped, including on the early returns below.
        MappedBytes view(static_cast<const std::byte*>(p) + (pos - start), p, mapLen);
        // Read ahead front to back, then fill the page tables in one call: a page that cannot be
        // read fails here, as an error the caller answers with ReadAt, instead of a SIGBUS later.
        ::madvise(p, mapLen, MADV_SEQUENTIAL);
#ifdef MADV_POPULATE_READ
        if (::madvise(p, mapLen, MADV_POPULATE_READ) != 0 && errno != EINVAL) return {};  // EINVAL: kernel before 5.14
#endif
        return view;
    }

    void AdviseSequential(uint64_t offset, uint64_t len) override {
        if (offset > length_) return;
        // Clipped so the advice stays inside the window; offset_ then shifts it into file
        // coordinates.
        len = std::min(len, length_ - offset);
        ::posix_fadvise(fd_, off_t(offset_ + offset), off_t(len), POSIX_FADV_SEQUENTIAL);
    }

    uint64_t ReadAheadWindow() const override { return readAheadWindow_; }

    void ReadAhead(uint64_t offset, uint64_t len) override {
        if (offset > length_) return;
        len = std::min(len, length_ - offset);
        // A zero length is skipped because posix_fadvise reads len 0 as everything from offset to
        // the end of the file.
        if (len) ::posix_fadvise(fd_, off_t(offset_ + offset), off_t(len), POSIX_FADV_WILLNEED);
    }

    std::string Describe() const override {
        // The bare path only when the source starts at byte 0 and no length was given; otherwise
        // "@offset+length" is appended.
        if (offset_ == 0 && !windowed_) return path_.string();
        return path_.string() + " @" + std::to_string(offset_) + "+" + std::to_string(length_);
    }
    std::filesystem::path HostPath() const override { return path_; }
    bool IsBlockDevice() const override { return blockdev_; }
    uint64_t WindowOffset() const override { return offset_; }
    // Public so OpenFileSource can set it after construction; true when a window offset or length
    // was passed.
    bool windowed_ = false;

private:
    int fd_;
    std::filesystem::path path_;
    bool blockdev_;
    uint64_t offset_;
    uint64_t length_;
    uint64_t readAheadWindow_ = 0;

    // A synchronous 1 MiB read leaves a device idle while the records in it are parsed: keep
    // several of the device's own read-ahead units in flight (16 of them, between 4 and 64 MiB;
    // UNDELIX_READAHEAD_MB overrides, 0 turns it off).
    static uint64_t DeviceReadAheadWindow(int fd) {
        constexpr uint64_t kMiB = uint64_t(1) << 20;
        // A non-empty variable wins, read in MiB and capped at 1024; text that does not parse
        // gives 0, like an explicit 0.
        if (const char* v = std::getenv("UNDELIX_READAHEAD_MB"); v && *v)
            return std::min<uint64_t>(std::strtoull(v, nullptr, 10), 1024) * kMiB;
        unsigned long sectors = 0;  // the device's read-ahead, in 512-byte sectors
#ifdef BLKRAGET
        if (::ioctl(fd, BLKRAGET, &sectors) != 0) sectors = 0;
#else
        (void)fd;
#endif
        // For example 256 sectors (128 KiB) times 16 is 2 MiB, raised to the 4 MiB floor; a failed
        // ioctl also ends at 4 MiB, and 8192 sectors or more hit the 64 MiB cap.
        return std::clamp<uint64_t>(uint64_t(sectors) * 512 * 16, 4 * kMiB, 64 * kMiB);
    }
};

// Borrows the span without copying, so the bytes must outlive every holder of this source.
class SpanSource final : public VolumeSource {
public:
    explicit SpanSource(std::span<const std::byte> data) : data_(data) {}
    uint64_t Size() const override { return data_.size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        if (offset > data_.size() || len > data_.size() - offset) return false;
        if (len) std::memcpy(buf, data_.data() + offset, len);
        return true;
    }
    MappedBytes MapRange(uint64_t offset, size_t len) override {
        if (offset > data_.size() || len > data_.size() - offset) return {};
        // Unlike FileSource, a zero-length request inside the range still returns a view here.
        return MappedBytes(data_.data() + offset);
    }
    std::string Describe() const override { return "memory"; }

protected:
    std::span<const std::byte> data_;
};

// Same reads as SpanSource, but it holds the vector, so the bytes live as long as the source.
class OwnedSource final : public VolumeSource {
public:
    explicit OwnedSource(std::vector<std::byte> data) : bytes_(std::move(data)) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
        if (len) std::memcpy(buf, bytes_.data() + offset, len);
        return true;
    }
    MappedBytes MapRange(uint64_t offset, size_t len) override {
        if (offset > bytes_.size() || len > bytes_.size() - offset) return {};
        return MappedBytes(bytes_.data() + offset);
    }
    std::string Describe() const override { return "memory"; }

private:
    std::vector<std::byte> bytes_;
};

// Keeps its base alive through base_; each call is checked against length_ and then shifted by
// offset_.
class Window final : public VolumeSource {
public:
    Window(std::shared_ptr<VolumeSource> base, uint64_t offset, uint64_t length)
        : base_(std::move(base)), offset_(offset), length_(length) {}
    uint64_t Size() const override { return length_; }
    bool ReadAt(uint64_t offset, void* buf, size_t len) override {
        if (offset > length_ || len > length_ - offset) return false;
        return base_->ReadAt(offset_ + offset, buf, len);
    }
    MappedBytes MapRange(uint64_t offset, size_t len) override {
        if (offset > length_ || len > length_ - offset) return {};
        return base_->MapRange(offset_ + offset, len);
    }
    void AdviseSequential(uint64_t offset, uint64_t len) override {
        // Advice that starts past the end is dropped; a range running past the end is clipped to
        // it.
        if (offset <= length_) base_->AdviseSequential(offset_ + offset, std::min(len, length_ - offset));
    }
    uint64_t ReadAheadWindow() const override { return base_->ReadAheadWindow(); }
    void ReadAhead(uint64_t offset, uint64_t len) override {
        if (offset <= length_) base_->ReadAhead(offset_ + offset, std::min(len, length_ - offset));
    }
    std::string Describe() const override {
        return base_->Describe() + " @" + std::to_string(offset_) + "+" + std::to_string(length_);
    }
    std::filesystem::path HostPath() const override { return base_->HostPath(); }
    bool IsBlockDevice() const override { return base_->IsBlockDevice(); }
    // Offsets accumulate: a window at 512 over a FileSource opened at 1024 reports 1536.
    uint64_t WindowOffset() const override { return base_->WindowOffset() + offset_; }

private:
    std::shared_ptr<VolumeSource> base_;
    uint64_t offset_;
    uint64_t length_;
};

// Guards g_drives, g_handles and g_next_handle; every function below holds it for its whole lookup
// or change.
std::mutex g_mutex;
// Index 0 is letter A; a filled slot keeps its source alive until UnmapDrive clears it.
std::array<std::shared_ptr<VolumeSource>, 26> g_drives;
std::map<VolumeHandle, std::shared_ptr<VolumeSource>> g_handles;
// Starts at 1 and is only incremented under the lock, so each registration gets a new number.
VolumeHandle g_next_handle = 1;

// Maps a to z and A to Z onto 0 to 25 and anything else to -1; 'c' and 'C' both give 2.
int LetterIndex(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = letter - u'a' + u'A';
    if (letter < u'A' || letter > u'Z') return -1;
    return letter - u'A';
}

}  // namespace

MappedBytes::~MappedBytes() {
    if (mapping_) ::munmap(mapping_, mappingLength_);
}

// Each failure closes the descriptor, sets error->message when error is given and returns nullptr;
// on success the FileSource owns the descriptor.
std::shared_ptr<VolumeSource> OpenFileSource(const std::filesystem::path& path, uint64_t window_offset,
                                             std::optional<uint64_t> window_length, SourceError* error) {
    auto fail = [&](std::string msg) -> std::shared_ptr<VolumeSource> {
        if (error) error->message = std::move(msg);
        return nullptr;
    };
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const std::string msg = path.string() + ": " + std::strerror(errno);
        ::close(fd);
        return fail(msg);
    }
    uint64_t size = 0;
    bool blockdev = false;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        blockdev = true;
#ifdef BLKGETSIZE64
        // When the ioctl is missing or fails, seeking to the end is tried; a device that reports
        // neither opens with size 0.
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
#endif
        if (size == 0) {
            const off_t end = ::lseek(fd, 0, SEEK_END);
            size = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    } else {
        ::close(fd);
        return fail(path.string() + ": not a regular file or block device");
    }
    // An offset equal to the size is accepted and gives an empty source.
    if (window_offset > size) {
        ::close(fd);
        return fail(path.string() + ": window starts past the end of the source");
    }
    // Without window_length the window runs to the end: size 1000 and offset 200 give length 800,
    // and a requested length above 800 is refused.
    uint64_t length = size - window_offset;
    if (window_length) {
        if (*window_length > length) {
            ::close(fd);
            return fail(path.string() + ": window runs past the end of the source");
        }
        length = *window_length;
    }
    auto src = std::make_shared<FileSource>(fd, path, blockdev, window_offset, length);
    src->windowed_ = window_offset != 0 || window_length.has_value();
    return src;
}

std::shared_ptr<VolumeSource> MemorySource(std::span<const std::byte> data) {
    return std::make_shared<SpanSource>(data);
}

std::shared_ptr<VolumeSource> OwnedMemorySource(std::vector<std::byte> data) {
    return std::make_shared<OwnedSource>(std::move(data));
}

std::shared_ptr<VolumeSource> WindowSource(std::shared_ptr<VolumeSource> base, uint64_t offset,
                                           uint64_t length) {
    if (!base || offset > base->Size() || length > base->Size() - offset) return nullptr;
    return std::make_shared<Window>(std::move(base), offset, length);
}

// A preferred letter succeeds only if it is a letter and free; otherwise the scan starts at index
// 2, C, so A and B are given only on request. Returns the uppercase letter, or 0 when nothing was
// mapped.
char16_t MapDrive(std::shared_ptr<VolumeSource> source, char16_t preferred) {
    if (!source) return 0;
    std::lock_guard lock(g_mutex);
    if (preferred != 0) {
        const int i = LetterIndex(preferred);
        if (i < 0 || g_drives[i]) return 0;
        g_drives[i] = std::move(source);
        return static_cast<char16_t>(u'A' + i);
    }
    for (int i = 2; i < 26; ++i) {
        if (!g_drives[i]) {
            g_drives[i] = std::move(source);
            return static_cast<char16_t>(u'A' + i);
        }
    }
    return 0;
}

// Letters outside A to Z are ignored; the source is freed once no other shared_ptr holds it.
void UnmapDrive(char16_t letter) {
    const int i = LetterIndex(letter);
    if (i < 0) return;
    std::lock_guard lock(g_mutex);
    g_drives[i].reset();
}

// Returns a copy of the shared_ptr, so the caller keeps the source even if the drive is unmapped
// meanwhile.
std::shared_ptr<VolumeSource> SourceForDrive(char16_t letter) {
    const int i = LetterIndex(letter);
    if (i < 0) return nullptr;
    std::lock_guard lock(g_mutex);
    return g_drives[i];
}

// A null source gets kInvalidHandle and uses up no number.
VolumeHandle RegisterHandle(std::shared_ptr<VolumeSource> source) {
    if (!source) return kInvalidHandle;
    std::lock_guard lock(g_mutex);
    const VolumeHandle h = g_next_handle++;
    g_handles.emplace(h, std::move(source));
    return h;
}

// False when the handle was never issued or was already released.
bool ReleaseHandle(VolumeHandle handle) {
    std::lock_guard lock(g_mutex);
    return g_handles.erase(handle) > 0;
}

std::shared_ptr<VolumeSource> SourceForHandle(VolumeHandle handle) {
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second;
}

}  // namespace undelix
