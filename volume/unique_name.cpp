#include "unique_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "text.h"

namespace undelix {

namespace fs = std::filesystem;

namespace {

bool TakenByNonFolder(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

// Cuts UTF-8 text to at most `max` bytes on a character boundary.
std::string CutUtf8(std::string s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

void TrimBlanksAndDots(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
}

}  // namespace

fs::path MakeUniqueFileName(const fs::path& path) {
    if (!TakenByNonFolder(path)) return path;
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (uint64_t counter = 1;; ++counter) {
        const fs::path candidate = folder / (stem + "(" + std::to_string(counter) + ")" + ext);
        if (!TakenByNonFolder(candidate)) return candidate;
    }
}

std::string SafeHostName(std::u16string_view name) {
    std::u16string clean;
    clean.reserve(name.size());
    for (char16_t c : name) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'/' || c == u'\\') {
            clean += u'_';
        } else {
            clean += c;
        }
    }
    std::string out = ToUtf8(clean);
    // Windows drops trailing blanks and dots when it creates a name, so such a name cannot be
    // made there, and on other hosts it looks like a different file than it is.  This also
    // turns "." and ".." into nothing.
    TrimBlanksAndDots(out);
    if (out.size() > 255) {
        const size_t dot = out.rfind('.');
        std::string ext = (dot != std::string::npos && out.size() - dot <= 16 && dot > 0) ? out.substr(dot) : "";
        out = CutUtf8(out.substr(0, out.size() - ext.size()), 255 - ext.size()) + ext;
        TrimBlanksAndDots(out);
    }
    if (out.empty()) out += '_';
    return out;
}

HostFile::~HostFile() { Close(); }

HostFile::HostFile(HostFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

HostFile& HostFile::operator=(HostFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

HostFile HostFile::CreateNew(const fs::path& path, std::string* error) {
    HostFile f;
    f.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd_ < 0) {
        const std::string msg = "cannot create " + path.string() + ": " + std::strerror(errno);
        Log(msg);
        if (error) *error = msg;
    }
    f.path_ = path;
    return f;
}

bool HostFile::Write(const void* data, size_t len, std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "the file is not open";
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd_, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            Log("write to " + path_.string() + " failed: " + std::strerror(e));
            if (error) *error = std::strerror(e);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool HostFile::Truncate(uint64_t size, std::string* error) {
    if (fd_ < 0) {
        if (error) *error = "the file is not open";
        return false;
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        const int e = errno;
        Log("cannot size " + path_.string() + ": " + std::strerror(e));
        if (error) *error = std::strerror(e);
        return false;
    }
    return true;
}

bool HostFile::Close(std::string* error) {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    const int e = errno;
    fd_ = -1;
    if (r != 0) {
        // Some file systems (network ones) report a failed write only here.
        Log("closing " + path_.string() + " failed: " + std::strerror(e));
        if (error) *error = std::strerror(e);
    }
    return r == 0;
}

namespace {

// Moves `from` to `to` unless `to` exists; false with errno set otherwise (EEXIST when taken).
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // No atomic "no replace" here: a hard link fails on an existing name just as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)) return false;
    // Neither (exFAT and FAT under FUSE, some network shares): reserve the name with an empty
    // file created exclusively, then move onto that placeholder.  Another recovery into the
    // same folder fails on the placeholder just as on a finished file, so a name is never
    // handed out twice; and only a placeholder that is still ours is replaced.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;  // EEXIST when taken
    struct stat mine {};
    const bool known = ::fstat(fd, &mine) == 0;
    ::close(fd);
    struct stat now {};
    if (!known || ::lstat(to.c_str(), &now) != 0 || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino ||
        !S_ISREG(now.st_mode) || now.st_size != 0) {
        errno = EEXIST;  // someone else's file took the name meanwhile: leave it alone
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    const int e = errno;
    ::unlink(to.c_str());
    errno = e == EEXIST ? EIO : e;  // a failed move onto our own placeholder is no taken name
    return false;
}

// The n-th candidate of a name: name, stem(1).ext, stem(2).ext, ...
std::string NumberedName(const std::string& name, uint64_t n) {
    if (n == 0) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + "(" + std::to_string(n) + ")" + ext;
}

constexpr uint64_t kMaxNameTries = 100000;

}  // namespace

PartFile PartFile::Create(const fs::path& folder, const std::string& name, std::string* error) {
    PartFile p;
    p.folder_ = folder;
    p.name_ = name;
    // The temporary name must fit the host's 255 bytes too.
    const std::string base = CutUtf8(name, 255 - 5) + ".part";
    for (uint64_t n = 0; n < kMaxNameTries; ++n) {
        p.part_ = folder / NumberedName(base, n);
        const int fd = ::open(p.part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            p.file_.fd_ = fd;
            p.file_.path_ = p.part_;
            p.created_ = true;
            return p;
        }
        // An earlier attempt's .part file may hold precious bytes: never reuse it.
        if (errno == EEXIST) continue;
        const int e = errno;
        Log("cannot create " + p.part_.string() + ": " + std::strerror(e));
        if (error) *error = std::strerror(e);
        return p;
    }
    if (error) *error = "no free name";
    return p;
}

bool PartFile::Write(const void* data, size_t len, std::string* error) {
    if (!file_.Write(data, len, error)) {
        // Part of the block may have gone out before the failure; count what is there.
        const off_t at = file_.fd_ >= 0 ? ::lseek(file_.fd_, 0, SEEK_CUR) : -1;
        if (at > 0) written_ = std::max<uint64_t>(written_, static_cast<uint64_t>(at));
        return false;
    }
    written_ += len;
    return true;
}

bool PartFile::Truncate(uint64_t size, std::string* error) {
    if (!file_.Truncate(size, error)) return false;
    written_ = std::max(written_, size);
    return true;
}

fs::path PartFile::Commit(std::string* error) {
    if (!file_.Valid()) {
        if (error) *error = "the file is not open";
        return {};
    }
    if (!file_.Close(error)) return {};
    for (uint64_t n = 0; n < kMaxNameTries; ++n) {
        const fs::path target = folder_ / NumberedName(name_, n);
        if (RenameNoReplace(part_, target)) {
            committed_ = true;
            return target;
        }
        if (errno == EEXIST) continue;
        const int e = errno;
        Log("cannot rename " + part_.string() + " to " + target.string() + ": " + std::strerror(e));
        if (error) *error = std::strerror(e);
        return {};
    }
    if (error) *error = "no free name";
    return {};
}

fs::path PartFile::Abandon() {
    file_.Close();
    if (!created_ || committed_) return {};
    created_ = false;
    struct stat st {};
    if (::lstat(part_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        ::unlink(part_.c_str());  // nothing in it worth keeping
        return {};
    }
    return part_;
}

bool ReportSaveOutcome(TOnProgressCallback callback, void* user, int32_t status, const fs::path& target,
                       std::u16string_view source, std::string_view reason, int64_t bytes, int64_t size) {
    if (!callback) return false;
    std::u16string data = ToUtf16(target.string());
    data += u'\0';
    data += source;
    data += u'\0';
    data += ToUtf16(std::string(reason));
    return callback(status, data.c_str(), bytes, size, user) != 0;
}

fs::path MakeChildFolder(const fs::path& parent, std::u16string_view name, std::string* error) {
    fs::path dir = parent / SafeHostName(name);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return dir;
        dir = MakeUniqueFileName(dir);
        // A unique name may still be a folder of that name; reuse it then.
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        const int e = errno;
        Log("cannot create folder " + dir.string() + ": " + std::strerror(e));
        if (error) *error = std::strerror(e);
        return {};
    }
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "something else of that name is in the way";
        return {};
    }
    return dir;
}

}  // namespace undelix
