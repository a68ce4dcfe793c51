// Target names for recovered files: never overwrite, never leave the destination folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "include/undelfs_records.h"

namespace undelix {

// The first of path, stem(1).ext, stem(2).ext, ... that names no existing file.  A folder of
// that name does not count as taken; anything else that exists (a file, a link, even a dangling
// one) does.
std::filesystem::path MakeUniqueFileName(const std::filesystem::path& path);

// Turns a name read from a volume into exactly one safe host file name: no separator, no "."
// or "..", no NUL or control character, no trailing blank or dot, at most 255 bytes of UTF-8
// (the extension kept where it fits).  Never empty: a name with nothing left becomes "_".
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
    // Writes all bytes; false (with the reason logged, and in `error` when given) on any failure.
    bool Write(const void* data, size_t len, std::string* error = nullptr);
    // Extends the file with a hole up to `size` (for sparse output); false on failure.
    bool Truncate(uint64_t size, std::string* error = nullptr);
    bool Close(std::string* error = nullptr);

private:
    friend class PartFile;
    int fd_ = -1;
    std::filesystem::path path_;
};

// One recovered file on its way to the destination.  Partial output never sits under a final
// name: the bytes go to "<name>.part", created exclusively, and Commit gives the file the first
// free variant of its name without ever replacing anything.  A file that cannot be finished
// keeps its ".part" name (its bytes may be all that is left of it).  Errors are the system's
// reason alone ("No space left on device"); callers name the path.
class PartFile {
public:
    // `name` is already a safe host name.  On failure the file is invalid, `error` says why and
    // PartPath() names the file that could not be made.
    static PartFile Create(const std::filesystem::path& folder, const std::string& name, std::string* error);
    bool Valid() const { return file_.Valid(); }
    const std::filesystem::path& PartPath() const { return part_; }
    // The name the file is meant to have.
    std::filesystem::path IntendedPath() const { return folder_ / name_; }
    bool Write(const void* data, size_t len, std::string* error);
    bool Truncate(uint64_t size, std::string* error);
    // Bytes that reached the file, a failed write's partial block included.
    uint64_t Written() const { return written_; }
    // Closes and renames; the final path, or empty with `error` set (the .part file stays).
    std::filesystem::path Commit(std::string* error);
    // Closes and leaves the file under its .part name, removing it when nothing was written
    // into it.  The path left behind, or empty.
    std::filesystem::path Abandon();

private:
    HostFile file_;
    std::filesystem::path folder_, part_;
    std::string name_;
    uint64_t written_ = 0;
    bool created_ = false, committed_ = false;
};

// What a save tells its host about each file (the progress callback's file statuses, see
// undelfs_records.h): `data` becomes target, source and reason, each NUL-terminated, one after
// the other.  Returns the callback's answer (true: stop).
bool ReportSaveOutcome(TOnProgressCallback callback, void* user, int32_t status, const std::filesystem::path& target,
                       std::u16string_view source, std::string_view reason, int64_t bytes, int64_t size);

// Creates the folder `parent / SafeHostName(name)` when missing (an existing folder is reused;
// an existing non-folder of that name gives a unique variant).  Returns the folder, or an empty
// path with `error` set to the system's reason.
std::filesystem::path MakeChildFolder(const std::filesystem::path& parent, std::u16string_view name,
                                      std::string* error = nullptr);

}  // namespace undelix
