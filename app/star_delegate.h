// Paints the quality column: five stars, full ones first (80 x 16 pixels).
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

namespace undelix::app {

class StarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit StarDelegate(QObject* parent = nullptr);

    // Pictures in `graphicsDir` ("favorites.bmp", "favorites_dis.bmp") win over the built-in ones.
    static void SetGraphicsDir(const QString& graphicsDir);

    // The 80 x 16 strip for `full` stars.
    static QPixmap Strip(int full);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace undelix::app
