// The bytes of one entry as the preview sees them.  The preview never calls the volume
// library itself: the program hands it a source over the entry's data.  A volume serves one
// thread at a time, so a source must tell a read that would have to wait ("busy") apart from
// one that failed; the GUI thread only ever uses tryRead() and repaints later when busy.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <mutex>

namespace undelix::preview {

// The Windows-1252 reading of a byte (stand-in for the ANSI code page); the five undefined
// codes map to themselves.
char16_t Windows1252ToUnicode(unsigned char b);
QString DecodeWindows1252(const QByteArray& bytes);

class PreviewSource {
public:
    static constexpr qint64 ReadFailed = -1;
    static constexpr qint64 ReadBusy = -2;

    virtual ~PreviewSource() = default;
    // Size of the data in bytes.
    virtual qint64 size() const = 0;
    // Blocking read at an absolute offset; returns the bytes read (short at the end), or
    // ReadFailed.  Called from worker threads and, for small ranges, from the GUI thread.
    virtual qint64 read(qint64 offset, void* buf, qint64 len) = 0;
    // Non-blocking read for painting: ReadBusy when the data cannot be had right now.
    virtual qint64 tryRead(qint64 offset, void* buf, qint64 len) { return read(offset, buf, len); }
    // The entry's name as the program shows it (for a volume entry its full path).
    virtual QString fileName() const = 0;
    // True for a deleted entry on the scanned volume.
    virtual bool isDeleted() const = 0;
    // A host file holding exactly these bytes that viewers may open in place (a Recycle Bin
    // data file, a file source); empty for data that lives only inside the scanned volume.
    virtual QString localPath() const { return {}; }
};

using PreviewSourcePtr = std::shared_ptr<PreviewSource>;

// Bytes held in memory.  busy() simulates a volume that another thread holds.
class MemoryPreviewSource : public PreviewSource {
public:
    MemoryPreviewSource(QByteArray data, QString name, bool deleted = false);
    qint64 size() const override { return data_.size(); }
    qint64 read(qint64 offset, void* buf, qint64 len) override;
    qint64 tryRead(qint64 offset, void* buf, qint64 len) override;
    QString fileName() const override { return name_; }
    bool isDeleted() const override { return deleted_; }
    void setBusy(bool busy) { busy_ = busy; }

private:
    QByteArray data_;
    QString name_;
    bool deleted_;
    std::atomic<bool> busy_{false};
};

// A host file.  deleted marks it as if it were a deleted entry (no in-place viewing).
class FilePreviewSource : public PreviewSource {
public:
    explicit FilePreviewSource(QString path, bool deleted = false, QString shownName = {});
    ~FilePreviewSource() override;
    bool isOpen() const { return fd_ >= 0; }
    qint64 size() const override { return size_; }
    qint64 read(qint64 offset, void* buf, qint64 len) override;
    QString fileName() const override { return name_; }
    bool isDeleted() const override { return deleted_; }
    QString localPath() const override { return deleted_ ? QString() : path_; }

private:
    QString path_;
    QString name_;
    bool deleted_;
    int fd_ = -1;
    qint64 size_ = 0;
};

// A sparse source of any size whose byte at offset p is (p * 7 + p / 4096) & 0xFF; used to
// show and test very large data without holding it.
class PatternPreviewSource : public PreviewSource {
public:
    PatternPreviewSource(qint64 size, QString name, bool deleted = true)
        : size_(size), name_(std::move(name)), deleted_(deleted) {}
    static unsigned char byteAt(qint64 p) { return static_cast<unsigned char>((p * 7 + p / 4096) & 0xFF); }
    qint64 size() const override { return size_; }
    qint64 read(qint64 offset, void* buf, qint64 len) override;
    QString fileName() const override { return name_; }
    bool isDeleted() const override { return deleted_; }
    // Counts the bytes handed out, so a test can show that painting reads only what it shows.
    qint64 bytesRead() const { return bytesRead_; }

private:
    qint64 size_;
    QString name_;
    bool deleted_;
    std::atomic<qint64> bytesRead_{0};
};

}  // namespace undelix::preview
