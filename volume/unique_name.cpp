#include "unique_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    if (out.size() > 255) {
        const size_t dot = out.rfind('.');
        std::string ext = (dot != std::string::npos && out.size() - dot <= 16 && dot > 0) ? out.substr(dot) : "";
        out = CutUtf8(out.substr(0, out.size() - ext.size()), 255 - ext.size()) + ext;
    }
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

bool HostFile::Write(const void* data, size_t len) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd_, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            Log("write to " + path_.string() + " failed: " + std::strerror(errno));
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool HostFile::Truncate(uint64_t size) {
    if (fd_ < 0) return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        Log("cannot size " + path_.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool HostFile::Close() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0) Log("closing " + path_.string() + " failed: " + std::strerror(errno));
    return r == 0;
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
        const std::string msg = "cannot create folder " + dir.string() + ": " + std::strerror(errno);
        Log(msg);
        if (error) *error = msg;
        return {};
    }
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = dir.string() + " is not a folder";
        return {};
    }
    return dir;
}

}  // namespace undelix
