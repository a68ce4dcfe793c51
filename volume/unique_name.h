// Target names for recovered files: never overwrite, never leave the destination folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace undelix {

// The first of path, stem(1).ext, stem(2).ext, ... that names no existing file.  A folder of
// that name does not count as taken; anything else that exists (a file, a link, even a dangling
// one) does.
std::filesystem::path MakeUniqueFileName(const std::filesystem::path& path);

// Turns a name read from a volume into exactly one safe host file name: no separator, no "."
// or "..", no NUL or control character, at most 255 bytes of UTF-8 (the extension kept where
// it fits).  Never empty.
std::string SafeHostName(std::u16string_view name);

// A file created for writing a recovered stream: created exclusively (never an existing file,
// never through a link), closed on destruction.
class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(HostFile&& other) noexcept;
    HostFile& operator=(HostFile&& other) noexcept;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Creates `path` exclusively.  On failure returns an invalid file and sets `error`.
    static HostFile CreateNew(const std::filesystem::path& path, std::string* error = nullptr);
    bool Valid() const { return fd_ >= 0; }
    // Writes all bytes; false (with the reason logged) on any failure.
    bool Write(const void* data, size_t len);
    // Extends the file with a hole up to `size` (for sparse output); false on failure.
    bool Truncate(uint64_t size);
    bool Close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Creates the folder `parent / SafeHostName(name)` when missing (an existing folder is reused;
// an existing non-folder of that name gives a unique variant).  Returns the folder, or an empty
// path with `error` set.
std::filesystem::path MakeChildFolder(const std::filesystem::path& parent, std::u16string_view name,
                                      std::string* error = nullptr);

}  // namespace undelix
