/*
 * Makes thumbnails on a single-thread pool, one at a time, newest request first. Get answers from
 * the cache or the failure set and queues pictures not tried yet. StartNext takes the back of the
 * queue and reads the whole file through a preview source in 1 MiB chunks; Finished, back on the
 * GUI thread, stores the result and starts the next one. A shared generation counter lets Clear
 * and the destructor stop reads in flight and makes Finished drop results of an older generation.
 */
#include "thumbnail_cache.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include "volume_calls.h"

namespace undelix::app {

namespace {

// QCache costs are counted in KiB here. A 64 x 64 ARGB thumbnail is 16 KiB, so 16,384 KiB holds
// 1,024 of them.
constexpr int kCacheKiB = 16 * 1024;    // about 1,000 thumbnails of 64 x 64
constexpr size_t kMaxWaiting = 256;    // requests of rows scrolled past are dropped
constexpr qint64 kChunk = 1 << 20;     // reads leave the volume to others in between

}  // namespace

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), made_(kCacheKiB) {
    // One thread is enough: because of running_, only one read is started at a time.
    pool_.setMaxThreadCount(1);
}

ThumbnailCache::~ThumbnailCache() {
    // UINT64_MAX matches no generation, so a running read stops at its next chunk and does not
    // post back; waitForDone then blocks until it returns.
    current_->store(UINT64_MAX);
    pool_.waitForDone();
}

void ThumbnailCache::Clear() {
    // The new generation makes a read in flight stop and its result be ignored. running_ stays set
    // until that read's Finished arrives, so no new read overlaps it.
    ++generation_;
    current_->store(generation_);
    made_.clear();
    failed_.clear();
    queued_.clear();
    waiting_.clear();
}

bool ThumbnailCache::IsPicture(const _ItemData* item) {
    if (!item || item->bisDirectory) return false;
    const int64_t size = item->lStreamDataSize;
    // Empty files and files over 24 MiB are skipped.
    if (size <= 0 || size > MaxBytes()) return false;
    // Records with a non-empty data stream name are excluded.
    if (item->strDataStreamName && item->strDataStreamName[0]) return false;
    // Built once on first use. The suffix is lowered before the check, so "Photo.JPG" is checked
    // as "jpg".
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    const QByteArray suffix = QFileInfo(Text(item->strFileName)).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && formats.contains(suffix);
}

QImage ThumbnailCache::MakeThumbnail(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    // Big pictures are decoded smaller where the format can (JPEG), never at full size first.
    if (size.width() > Side() || size.height() > Side()) {
        // For a 1000 x 500 picture the reader is asked for 64 x 32; expandedTo keeps a very thin
        // picture, such as 1000 x 5, from getting a zero height.
        size.scale(Side(), Side(), Qt::KeepAspectRatio);
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Formats that cannot scale while decoding arrive at full size and are scaled down here.
    if (image.width() > Side() || image.height() > Side())
        image = image.scaled(Side(), Side(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QPixmap ThumbnailCache::Get(PItemData item) {
    if (!item) return {};
    if (QPixmap* p = made_.object(item)) return *p;
    if (failed_.contains(item) || !factory_ || !IsPicture(item)) return {};
    // Already queued: the request moves to the back of the queue, where StartNext takes it next.
    if (queued_.contains(item)) {
        // Painted again: to the front of the line.
        if (auto it = std::find(waiting_.begin(), waiting_.end(), item); it != waiting_.end()) {
            waiting_.erase(it);
            waiting_.push_back(item);
        }
        return {};
    }
    queued_.insert(item);
    waiting_.push_back(item);
    // Over 256 waiting, the oldest requests are dropped from the front and forgotten, so a later
    // Get queues them again.
    while (waiting_.size() > kMaxWaiting) {
        queued_.remove(waiting_.front());
        waiting_.pop_front();
    }
    StartNext();
    return {};
}

void ThumbnailCache::StartNext() {
    if (running_ || waiting_.empty()) return;
    PItemData item = waiting_.back();
    waiting_.pop_back();
    undelix::preview::PreviewSourcePtr source = factory_ ? factory_(item) : nullptr;
    // Without a source, the record is marked failed and the next request is tried at once.
    if (!source) {
        queued_.remove(item);
        failed_.insert(item);
        return StartNext();
    }
    running_ = true;
    const uint64_t generation = generation_;
    // The task holds its own share of the counter and compares it with the generation it was
    // started under.
    pool_.start([this, source, item, generation, current = current_] {
        QImage image;
        const qint64 size = source->size();
        QByteArray data;
        if (size > 0 && size <= MaxBytes()) {
            data.resize(size);
            qint64 at = 0;
            // Each read asks for at most 1 MiB, so a 2.5 MiB file takes three reads, and the
            // generation is checked before each one.
            while (at < size && current->load() == generation) {
                const qint64 got = source->read(at, data.data() + at, std::min(kChunk, size - at));
                if (got <= 0) break;
                at += got;
            }
            // A short read or a changed generation leaves the image null. If the generation still
            // matches, Finished then records the item as failed.
            if (at == size && current->load() == generation) image = MakeThumbnail(data);
        }
        if (current->load() == UINT64_MAX) return;  // the cache is going away
        // Queued to the object's thread, so Finished touches the sets and the cache there only.
        QMetaObject::invokeMethod(this, [this, generation, item, image] { Finished(generation, item, image); },
                                  Qt::QueuedConnection);
    });
}

void ThumbnailCache::Finished(uint64_t generation, PItemData item, const QImage& image) {
    running_ = false;
    if (generation == generation_) {
        queued_.remove(item);
        if (image.isNull()) {
            failed_.insert(item);
        } else {
            // The cost is in KiB, at least 1: a 64 x 48 thumbnail of 12,288 bytes costs 12.
            const int kib = std::max(1, int(image.sizeInBytes() / 1024));
            made_.insert(item, new QPixmap(QPixmap::fromImage(image)), kib);
            emit Ready(item);
        }
    }
    // StartNext also runs after a stale result, so requests queued after Clear get started.
    StartNext();
}

}  // namespace undelix::app
