/*
 * Paints the cells of the icon view. The top of a cell holds a thumbnail, or a smaller type icon
 * when there is none, and the name sits below it, wrapped to at most kNameLines lines. Every cell
 * has the same size, from CellSize, which depends on the font and ThumbnailCache::Side. Group
 * header rows are drawn as a bold centred caption. thumbnails_ may be null, and then only type
 * icons appear.
 */
#include "icon_view_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyleOption>
#include <QTextLayout>

#include "file_list_model.h"
#include "thumbnail_cache.h"

namespace undelix::app {

namespace {

// The cell width is kTextWidth plus two margins, 124 pixels whatever the font.
constexpr int kMargin = 4;
constexpr int kTextWidth = 116;

}  // namespace

IconViewDelegate::IconViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The height stacks margin, picture, margin, kNameLines text lines and margin. For example, with a
// side of 96 and a line spacing of 15 it is 104 + kNameLines * 15 + 4.
QSize IconViewDelegate::CellSize(const QFont& font) {
    const QFontMetrics fm(font);
    return {kTextWidth + 2 * kMargin, kMargin + ThumbnailCache::Side() + kMargin + kNameLines * fm.lineSpacing() + kMargin};
}

// QTextLayout wraps the name at word boundaries, or anywhere when a word is too long, and each
// line's substring is collected. Past kNameLines, the first kNameLines - 1 lines are kept and
// everything after them is elided in the middle into one last line.
QStringList IconViewDelegate::NameLines(const QString& name, const QFont& font, int width) {
    QStringList lines;
    QTextLayout layout(name, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines << name.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() > kNameLines) {
        // The last line shown holds the name's end, its middle elided: the extension stays.
        const QFontMetrics fm(font);
        // The offset is the summed length of the kept lines before trimming, so it lands exactly
        // where the last kept line ended. Trimming first would shift it.
        const QString rest = name.mid(lines.mid(0, kNameLines - 1).join(QString()).size());
        lines = lines.mid(0, kNameLines - 1);
        lines << fm.elidedText(rest, Qt::ElideMiddle, width);
    }
    // Trimming happens last, after the offset above has been taken from untrimmed lines.
    for (QString& l : lines) l = l.trimmed();
    return lines;
}

QSize IconViewDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return CellSize(option.font);
}

void IconViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    if (index.data(FileListModel::GroupHeaderRole).toBool()) {
        // A group's caption in a cell of its own.
        QFont bold = opt.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
        painter->drawText(opt.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignCenter | Qt::TextWordWrap,
                          opt.text);
        painter->restore();
        return;
    }
    // The whole cell is the item: the selection covers picture and name alike.
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    QColor panel;
    if (selected)
        panel = opt.palette.color(group, QPalette::Highlight);
    else if (opt.state & QStyle::State_MouseOver)
        panel = opt.palette.color(group, QPalette::Highlight).lighter(190);
    if (panel.isValid()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(panel);
        painter->drawRoundedRect(QRectF(opt.rect).adjusted(2, 2, -2, -2), 4, 4);
    }
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies the base option fields (state, palette, rect, direction) into the focus option
        // before the rect and colour are adjusted.
        focus.QStyleOption::operator=(opt);
        focus.rect = opt.rect.adjusted(1, 1, -1, -1);
        focus.backgroundColor = panel.isValid() ? panel : opt.palette.color(group, QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }

    const int side = ThumbnailCache::Side();
    const QRect iconBox(opt.rect.left() + (opt.rect.width() - side) / 2, opt.rect.top() + kMargin, side, side);
    auto* item = static_cast<PItemData>(index.data(FileListModel::ItemRole).value<void*>());
    QPixmap thumb = thumbnails_ ? thumbnails_->Get(item) : QPixmap();
    if (!thumb.isNull()) {
        QSize size = thumb.deviceIndependentSize().toSize();
        // Shrinks to fit the box but never enlarges. A 200x100 picture in a 96x96 box becomes
        // 96x48, while a 40x30 picture stays 40x30.
        size.scale(size.boundedTo(iconBox.size()), Qt::KeepAspectRatio);
        QRect at(QPoint(0, 0), size);
        at.moveCenter(iconBox.center());
        painter->drawPixmap(at, thumb);
        // A faint outline marks the picture's edge against a light background.
        painter->setPen(QColor(0, 0, 0, 60));
        painter->drawRect(at.adjusted(0, 0, -1, -1));
    } else {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const int drawn = side * 3 / 4;  // a type icon, a little smaller than a picture
        QRect at(0, 0, drawn, drawn);
        at.moveCenter(iconBox.center());
        icon.paint(painter, at, Qt::AlignCenter, QIcon::Normal);
    }

    const QString name = index.data(Qt::DisplayRole).toString();
    // The text area starts one margin below the picture and runs to the cell's bottom.
    const QRect textBox(opt.rect.left() + kMargin, iconBox.bottom() + 1 + kMargin, opt.rect.width() - 2 * kMargin,
                        opt.rect.bottom() - iconBox.bottom() - kMargin);
    QColor color = opt.palette.color(QPalette::Text);
    // The model's foreground colour, such as a colour for deleted items, replaces the palette text
    // colour. Selection then overrides both so the name stays readable on the highlight.
    if (const QVariant fg = index.data(Qt::ForegroundRole); fg.canConvert<QBrush>()) color = fg.value<QBrush>().color();
    if (selected) color = opt.palette.color(group, QPalette::HighlightedText);
    painter->setPen(color);
    painter->setFont(opt.font);
    const QFontMetrics fm(opt.font);
    int y = textBox.top();
    // Each line gets a box one line spacing high and is centred horizontally in it.
    for (const QString& line : NameLines(name, opt.font, textBox.width())) {
        painter->drawText(QRect(textBox.left(), y, textBox.width(), fm.lineSpacing()), Qt::AlignHCenter | Qt::AlignTop, line);
        y += fm.lineSpacing();
    }
    painter->restore();
}

}  // namespace undelix::app
