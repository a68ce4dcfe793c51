// Small pictures of the listed pictures for the Icons view.  They are read through the same
// source the preview reads and decoded on a thread of their own, one at a time, the picture
// painted last first; the GUI thread only looks them up.  Bounded: pictures above a size limit
// are not read, thumbnails are at most Side() pixels square, and the cache holds a fixed number
// of bytes.  A picture that cannot be decoded is remembered and keeps its type icon.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>

#include "preview_source.h"
#include "undelfs_loader.h"

namespace undelix::app {

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    using SourceFactory = std::function<undelix::preview::PreviewSourcePtr(PItemData item)>;

    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    void SetSourceFactory(SourceFactory factory) { factory_ = std::move(factory); }
    // Forgets every thumbnail and every waiting request (the records are about to go away).
    void Clear();

    // The thumbnail when it is made; else a null pixmap, and the picture is queued when it has
    // not been tried yet.
    QPixmap Get(PItemData item);
    bool Failed(PItemData item) const { return failed_.contains(item); }
    bool Idle() const { return !running_ && waiting_.empty(); }

    // Whether a record is a picture worth a thumbnail: a file whose extension an image reader
    // knows, with data, not larger than MaxBytes().
    static bool IsPicture(const _ItemData* item);
    static constexpr int Side() { return 64; }
    static constexpr qint64 MaxBytes() { return qint64(24) << 20; }

    // Decodes `data` into a thumbnail of at most Side() pixels square; null when it is no
    // picture or damaged.
    static QImage MakeThumbnail(const QByteArray& data);

signals:
    void Ready(PItemData item);

private:
    void StartNext();
    void Finished(uint64_t generation, PItemData item, const QImage& image);

    SourceFactory factory_;
    QCache<PItemData, QPixmap> made_;
    QSet<PItemData> failed_;
    QSet<PItemData> queued_;
    std::deque<PItemData> waiting_;  // the newest request at the back, taken first
    bool running_ = false;
    uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> current_ = std::make_shared<std::atomic<uint64_t>>(0);
    QThreadPool pool_;
};

}  // namespace undelix::app
