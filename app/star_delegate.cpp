/*
 * Paints the quality column as five 16-pixel stars, the first `full` of them filled. Star pictures
 * come from the configured graphics folder when they are there, else from built-in SVG resources.
 * Each of the six possible strips (0 to 5 stars) is drawn once and kept in a static array until
 * SetGraphicsDir changes the folder.
 */
#include "star_delegate.h"

#include <array>

#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "file_list_model.h"

namespace undelix::app {
namespace {

QString g_graphicsDir;

// A bitmap that exists but fails to load also falls back to the built-in icon; either picture is
// fitted into 16 x 16.
QPixmap StarPicture(bool full) {
    const QString file = QStringLiteral(u"%1/%2").arg(g_graphicsDir, full ? u"favorites.bmp" : u"favorites_dis.bmp");
    if (!g_graphicsDir.isEmpty() && QFileInfo::exists(file)) {
        QPixmap p(file);
        if (!p.isNull()) return p.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QIcon(full ? QStringLiteral(":/undelix/app/favorites.svg") : QStringLiteral(":/undelix/app/favorites_dis.svg"))
        .pixmap(16, 16);
}

std::array<QPixmap, 6>& Strips() {
    static std::array<QPixmap, 6> strips;
    return strips;
}

}  // namespace

StarDelegate::StarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void StarDelegate::SetGraphicsDir(const QString& graphicsDir) {
    g_graphicsDir = graphicsDir;
    // Emptying the strips makes the next Strip call redraw them from the new folder's pictures.
    Strips() = {};
}

QPixmap StarDelegate::Strip(int full) {
    // Out-of-range counts are clamped, so 7 gives five full stars and -1 gives none.
    full = std::clamp(full, 0, 5);
    QPixmap& strip = Strips()[full];
    if (strip.isNull()) {
        const QPixmap on = StarPicture(true), off = StarPicture(false);
        strip = QPixmap(80, 16);
        strip.fill(Qt::transparent);
        QPainter p(&strip);
        // Star i sits at x = 16·i. With full = 2, stars 0 and 1 are filled and stars 2 to 4 are
        // empty.
        for (int i = 0; i < 5; ++i) p.drawPixmap(i * 16, 0, i < full ? on : off);
    }
    return strip;
}

void StarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Text and icon are removed so the style draws only the cell's background, selection and
    // focus.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    QStyle* style = opt.widget ? opt.widget->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);  // selection, focus
    const QVariant stars = index.data(FileListModel::QualityRole);
    // Rows without a quality value keep only that background.
    if (!stars.isValid()) return;
    const QPixmap strip = Strip(stars.toInt());
    const QRect r = option.rect;
    // The strip is inset 4 pixels from the left and centred vertically: in a 20-pixel row, the
    // 16-pixel strip starts 2 pixels down.
    const int x = r.x() + 4, y = r.y() + (r.height() - strip.height()) / 2;
    painter->save();
    painter->setClipRect(r);
    if (!(option.state & QStyle::State_Enabled)) painter->setOpacity(0.5);
    painter->drawPixmap(x, y, strip);
    painter->restore();
}

QSize StarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // At least 88 x 18, room for the 80 x 16 strip and its 4-pixel inset.
    return {std::max(s.width(), 88), std::max(s.height(), 18)};
}

}  // namespace undelix::app
