/*
 * Draws a thin line that fades from the second colour into the main colour over the first and last
 * `width_` pixels of its length. Each setter stores its value and requests a repaint. paintEvent
 * asks ColorAt for every position along the length and draws one cross-line per position into an
 * off-screen image, then copies that image to the widget.
 */
#include "gradient_line.h"

#include <QImage>
#include <QPainter>

namespace undelix {

GradientLine::GradientLine(QWidget* parent) : QWidget(parent) { setFixedHeight(2); }

void GradientLine::setMainColor(const QColor& c) { main_ = c; update(); }
void GradientLine::setGradientColorTo(const QColor& c) { to_ = c; update(); }
// A negative width is clamped to 0, and ColorAt then returns the main colour at every position.
void GradientLine::setGradientWidth(int w) { width_ = qMax(0, w); update(); }
void GradientLine::setGradientType(GradientDirection t) { type_ = t; update(); }

QSize GradientLine::sizeHint() const {
    return type_ == GradientDirection::Horizontal ? QSize(200, 2) : QSize(2, 200);
}

QColor GradientLine::ColorAt(int pos, int length) const {
    auto blend = [this](double t) {  // t = 0: GradientColorTo, 1: MainColor
        return QColor::fromRgbF(to_.redF() + (main_.redF() - to_.redF()) * t,
                                to_.greenF() + (main_.greenF() - to_.greenF()) * t,
                                to_.blueF() + (main_.blueF() - to_.blueF()) * t);
    };
    // Example with width 30 and length 200: pos 0 gives t 0 (the second colour), pos 15 gives t
    // 0.5 (halfway), pos 30 to 169 give the main colour, pos 170 gives 29/30 and pos 199 gives the
    // second colour again.
    if (width_ <= 0 || length <= 0) return main_;
    if (pos < width_) return blend(static_cast<double>(pos) / width_);
    const int fromEnd = length - 1 - pos;
    // qMax keeps t at 0 when pos lies past the end and fromEnd turns negative.
    if (fromEnd < width_) return blend(static_cast<double>(qMax(fromEnd, 0)) / width_);
    return main_;
}

void GradientLine::paintEvent(QPaintEvent*) {
    // Drawn off-screen, then copied in one go.
    QImage img(size(), QImage::Format_RGB32);
    QPainter ip(&img);
    const bool horizontal = type_ == GradientDirection::Horizontal;
    // Length runs across the widget for horizontal lines and down it for vertical ones.
    const int length = horizontal ? width() : height();
    for (int i = 0; i < length; ++i) {
        ip.setPen(ColorAt(i, length));
        if (horizontal)
            ip.drawLine(i, 0, i, height() - 1);
        else
            ip.drawLine(0, i, width() - 1, i);
    }
    ip.end();
    QPainter p(this);
    p.drawImage(0, 0, img);
}

}  // namespace undelix
