// Paints one cell of the Icons view: the picture's thumbnail or the type icon, and the whole
// name below it, wrapped over up to three lines (a longer name loses its middle, never its
// extension).
#pragma once

#include <QStyledItemDelegate>

namespace undelix::app {

class ThumbnailCache;

class IconViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit IconViewDelegate(QObject* parent = nullptr);

    void SetThumbnails(ThumbnailCache* thumbnails) { thumbnails_ = thumbnails; }

    // The cell every item gets, for the view's font.
    static QSize CellSize(const QFont& font);
    static constexpr int kNameLines = 3;

    // The lines the name is shown in, for `width` pixels.
    static QStringList NameLines(const QString& name, const QFont& font, int width);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ThumbnailCache* thumbnails_ = nullptr;
};

}  // namespace undelix::app
