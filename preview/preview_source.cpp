/*
 * Provides the three kinds of source: bytes held in memory, a host file read through one
 * descriptor opened at construction, and bytes computed from their offset. Each read first clamps
 * its request to the data's size with clampRange(), so a read past the end is short or empty,
 * never an error. The Windows-1252 helpers map each byte to exactly one UTF-16 unit.
 */
#include "preview_source.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace undelix::preview {

namespace {
// Clamp a request to [0, size); returns the byte count to copy or -1 for a bad request.
qint64 clampRange(qint64 size, qint64 offset, qint64 len) {
    // With size 100: offset 90, len 20 gives 10; offset 100 gives 0; a negative offset or length
    // gives -1, the same value as ReadFailed.
    if (offset < 0 || len < 0) return -1;
    if (offset >= size) return 0;
    return std::min(len, size - offset);
}
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

char16_t Windows1252ToUnicode(unsigned char b) {
    // Only 0x80–0x9F go through the table, at index b - 0x80; every other byte keeps its own value
    // as the code point.
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
}

QString DecodeWindows1252(const QByteArray& bytes) {
    // One byte yields one UTF-16 unit, so the output is sized once and filled in place.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = QChar(Windows1252ToUnicode(static_cast<unsigned char>(bytes[i])));
    return out;
}

MemoryPreviewSource::MemoryPreviewSource(QByteArray data, QString name, bool deleted)
    : data_(std::move(data)), name_(std::move(name)), deleted_(deleted) {}

qint64 MemoryPreviewSource::read(qint64 offset, void* buf, qint64 len) {
    const qint64 n = clampRange(data_.size(), offset, len);
    if (n > 0) std::memcpy(buf, data_.constData() + offset, static_cast<size_t>(n));
    return n;
}

qint64 MemoryPreviewSource::tryRead(qint64 offset, void* buf, qint64 len) {
    // While busy, returns ReadBusy without touching the buffer; otherwise it reads as a blocking
    // read does.
    if (busy_) return ReadBusy;
    return read(offset, buf, len);
}

FilePreviewSource::FilePreviewSource(QString path, bool deleted, QString shownName)
    : path_(std::move(path)), name_(shownName.isEmpty() ? path_ : std::move(shownName)), deleted_(deleted) {
    // O_CLOEXEC keeps the descriptor out of child processes. Only regular files are kept open; for
    // anything else the descriptor is closed and size_ stays 0, so every read returns ReadFailed.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        size_ = st.st_size;
    } else if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FilePreviewSource::~FilePreviewSource() {
    if (fd_ >= 0) ::close(fd_);
}

qint64 FilePreviewSource::read(qint64 offset, void* buf, qint64 len) {
    if (fd_ < 0) return ReadFailed;
    const qint64 n = clampRange(size_, offset, len);
    if (n <= 0) return n;
    qint64 done = 0;
    // pread leaves the shared file offset alone, so reads from several threads do not disturb one
    // another. EINTR retries. An error after some bytes returns the count read so far. Zero means
    // end of file, as when the file shrank, and gives a short count.
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, static_cast<size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return done > 0 ? done : ReadFailed;
        if (r == 0) break;
        done += r;
    }
    return done;
}

qint64 PatternPreviewSource::read(qint64 offset, void* buf, qint64 len) {
    const qint64 n = clampRange(size_, offset, len);
    auto* out = static_cast<unsigned char*>(buf);
    for (qint64 i = 0; i < n; ++i) out[i] = byteAt(offset + i);
    // bytesRead_ is atomic, so reads from several threads add up correctly.
    if (n > 0) bytesRead_ += n;
    return n;
}

}  // namespace undelix::preview
