/*
 * Shows a byte source as rows of 16 bytes: an offset column, 16 hex cells and 16 text cells. The
 * visible rows are read afresh on each paint. Scrolling is kept as 64-bit line numbers
 * (nScrollPos64 up to nScrollmax64) and mapped onto the int scroll bar, scaled when there are too
 * many lines. Every scroll path sets offset_ to the top line times 16. The mouse sets the
 * selection ends, which can go to the clipboard or a file. A busy source repaints the last read
 * and retries after a timer.
 */
#include "hex_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace undelix::preview {

namespace {

// Control codes and 127 to 159 become '.', so every cell shows one printable glyph. With
// keepLineBreaks, CR and LF pass through, as the clipboard text needs.
QChar filtered(char16_t c, bool keepLineBreaks) {
    if (keepLineBreaks && (c == 13 || c == 10)) return QChar(c);
    // DEL has no glyph either and would show as a box.
    if (c < 32 || (c >= 127 && c < 160)) return QChar(u'.');
    return QChar(c);
}

// Two upper-case hex digits of the low byte: 0x3F gives "3F" and 255 gives "FF"; higher bits are
// ignored.
QString hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    const QChar pair[2] = {QChar(digits[(v >> 4) & 15]), QChar(digits[v & 15])};
    return QString(pair, 2);
}

}  // namespace

// The retry timer is single-shot at 60 ms and only repaints the viewport; paintEvent starts it
// when a read is busy.
HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent), retry_(new QTimer(this)) {
    resize(700, 500);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(13);
    setFont(f);
    retry_->setSingleShot(true);
    retry_->setInterval(60);
    connect(retry_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &HexView::onScrollAction);
    updateScrollBar();
}

int HexView::offsetColumnWidth() const {
    // Offsets of 4 GiB and more need nine digits or more: the column grows so that they never
    // run into the first hex byte.
    const QString widest = offsetText(std::max<qint64>(dataSize() - 1, 0) & ~qint64(15));
    // Example: for 0x100000005 bytes the last row starts at 0x100000000, whose nine digits plus
    // one '0' of gap set the width. The width never goes below offsetWidth_.
    return std::max(offsetWidth_, fontMetrics().horizontalAdvance(widest) + fontMetrics().horizontalAdvance(QChar(u'0')));
}

int HexView::lineHeight() const { return fontMetrics().height() + spacing_; }

// The header takes one line, so a viewport ten lines high shows nine data rows; the result is
// never negative.
int HexView::visibleLines() const {
    return std::max(0, viewport()->height() / lineHeight() - 1);
}

// Cell k starts after the offset column, and each cell is as wide as "00" plus spacing_.
int HexView::hexX(int k) const {
    return offsetColumnWidth() + k * (fontMetrics().horizontalAdvance(QStringLiteral("00")) + spacing_);
}

// The text column begins after the 16 hex cells plus textHexSpacing_, and each character cell is
// as wide as 'A' plus textSpacing_.
int HexView::textX(int k) const {
    const QFontMetrics fm = fontMetrics();
    const int t = 16 * (fm.horizontalAdvance(QStringLiteral("00")) + spacing_) + offsetColumnWidth() + textHexSpacing_;
    return t + k * (fm.horizontalAdvance(QChar(u'A')) + textSpacing_);
}

// Row 0 begins one font height down, below the header.
int HexView::rowY(int r) const { return fontMetrics().height() + r * lineHeight(); }

void HexView::setStream(PreviewSourcePtr source) {
    source_ = std::move(source);
    // Cached rows belong to the old source and are dropped. For the greatest top line, 33 bytes
    // give (33+15)/16-1 = 2 and 32 bytes give 1; an empty or missing source gives 0.
    cacheOffset_ = -1;
    cache_.clear();
    // The greatest top line is the last line holding data, partial or not, so the thumb can
    // reach every byte.
    nScrollmax64 = source_ && source_->size() > 0 ? (source_->size() + 15) / 16 - 1 : 0;
    nScrollPos64 = 0;
    offset_ = 0;
    updateScrollBar();
    viewport()->update();
}

// The value is clamped to 0..dataSize and rounded down to a row start, so 0x1234 becomes 0x1230.
// The scroll position follows, and without a source the offset is 0.
void HexView::setOffset(qint64 value) {
    if (!source_) value = 0;
    value = std::clamp<qint64>(value, 0, dataSize());
    value -= value % 16;
    if (value == offset_) return;
    offset_ = value;
    nScrollPos64 = std::min(offset_ / 16, nScrollmax64);
    updateScrollBar();
    viewport()->update();
}

void HexView::setSelectionStart(qint64 value) {
    if (!source_) return;
    value = std::max<qint64>(value, 0);
    if (value == selectionStart_) return;
    selectionStart_ = value;
    viewport()->update();
    emit selectionChanged();
}

void HexView::setSelectionEnd(qint64 value) {
    if (!source_) return;
    // An end past the data is pulled back to the last byte. The start is only kept non-negative,
    // and selectedRange later rejects a start past the data.
    if (value >= dataSize() - 1) value = std::max<qint64>(dataSize() - 1, 0);
    if (value == selectionEnd_) return;
    selectionEnd_ = value;
    viewport()->update();
    emit selectionChanged();
}

// Each of these pixel measures moves columns, and spacing_ also changes lineHeight and so the
// number of visible lines. That is why the scroll bar is recomputed before repainting.
#define HEX_LAYOUT_SETTER(name, field)   \
    void HexView::name(int v) {       \
        if (v == field) return;          \
        field = v;                       \
        updateScrollBar();               \
        viewport()->update();            \
    }
HEX_LAYOUT_SETTER(setColumOffsetWidth, offsetWidth_)
HEX_LAYOUT_SETTER(setColumnHexSpacing, spacing_)
HEX_LAYOUT_SETTER(setColumTextSpacing, textSpacing_)
HEX_LAYOUT_SETTER(setColumTextHexSpacing, textHexSpacing_)
#undef HEX_LAYOUT_SETTER

void HexView::selectAll() {
    // Selects from 0 to the last byte. An empty source gives 0..0, which selectedRange rejects.
    selectionStart_ = 0;
    selectionEnd_ = source_ ? std::max<qint64>(dataSize() - 1, 0) : 0;
    viewport()->update();
    emit selectionChanged();
}

void HexView::selectNone() {
    selectionStart_ = selectionEnd_ = 0;
    viewport()->update();
    emit selectionChanged();
}

// Rows are counted from y with the header row taken off. Columns come from x, in either the hex
// area or the text area. A point in the offset column gives -1, and negative results become 0.
// Example: with an 80-pixel offset column and 20-pixel hex cells, x = 125 gives column 2.
qint64 HexView::byteAt(QPoint p) const {
    if (p.x() <= offsetColumnWidth()) return -1;
    const QFontMetrics fm = fontMetrics();
    const int w00 = fm.horizontalAdvance(QStringLiteral("00"));
    const int row = p.y() / lineHeight() - 1;
    int column;
    if (p.x() < textX(0)) {
        column = (p.x() - offsetColumnWidth()) / (w00 + spacing_);
    } else {
        column = (p.x() - offsetColumnWidth() - textHexSpacing_ - 16 * (w00 + spacing_)) /
                 (fm.horizontalAdvance(QChar(u'0')) + textSpacing_);
    }
    return std::max<qint64>(0, offset_ + qint64(row) * 16 + column);
}

// The ends are ordered first, so start 40 with end 10 gives 10..40. An end past the data is cut to
// the last byte.
bool HexView::selectedRange(qint64* first, qint64* last) const {
    if (!source_) return false;
    qint64 lo = std::min(selectionStart_, selectionEnd_);
    qint64 hi = std::max(selectionStart_, selectionEnd_);
    const qint64 size = dataSize();
    // A selection that begins past the last byte (a click below the data) holds nothing.
    if (lo < 0 || lo >= size) return false;
    hi = std::min(hi, size - 1);
    *first = lo;
    *last = hi;
    return true;
}

// Copies in 1 MiB chunks through QSaveFile, so the target only appears on commit. Every failure
// cancels the write and leaves any existing file as it was. A range of 2.5 MiB takes reads of 1, 1
// and 0.5 MiB, and cancel is checked before each one.
bool HexView::saveRange(PreviewSource& src, qint64 first, qint64 last, const QString& fileName,
                           const std::atomic<bool>* cancel, QString* error) {
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) *error = tr("Cannot create \"%1\": %2").arg(fileName, out.errorString());
        return false;
    }
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (qint64 pos = first; pos <= last;) {
        if (cancel && cancel->load()) {
            out.cancelWriting();
            if (error) *error = tr("Saving \"%1\" was cancelled.").arg(fileName);
            return false;
        }
        const qint64 want = std::min<qint64>(buf.size(), last - pos + 1);
        const qint64 got = src.read(pos, buf.data(), want);
        // Zero bytes counts as a failure too, which keeps the loop from spinning on a source that
        // returns nothing.
        if (got <= 0) {
            out.cancelWriting();
            if (error) *error = tr("Cannot read the data at offset %1 for \"%2\".").arg(pos).arg(fileName);
            return false;
        }
        if (out.write(buf.constData(), got) != got) {
            out.cancelWriting();
            if (error) *error = tr("Cannot write \"%1\": %2").arg(fileName, out.errorString());
            return false;
        }
        pos += got;
    }
    if (!out.commit()) {
        if (error) *error = tr("Cannot write \"%1\": %2").arg(fileName, out.errorString());
        return false;
    }
    return true;
}

bool HexView::saveSelection(const QString& fileName, QString* error) {
    qint64 first, last;
    if (!selectedRange(&first, &last)) return false;
    return saveRange(*source_, first, last, fileName, nullptr, error);
}

// At least eight upper-case hex digits: 255 gives "000000FF", and larger offsets simply grow.
QString HexView::offsetText(qint64 offset) {
    return QStringLiteral("%1").arg(offset, 8, 16, QChar(u'0')).toUpper();
}

// Each byte maps through Windows1252ToUnicode and then the filter with line breaks kept, so the
// text has one character per byte.
QString HexView::bytesToClipboardText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        const char16_t c = Windows1252ToUnicode(u);
        text.append(filtered(c, true));
    }
    return text;
}

// A selection over MaxCopyBytes is refused without reading. A short read returns ReadError and
// leaves the clipboard unchanged.
HexView::CopyResult HexView::copyToClipBoard() {
    qint64 first, last;
    if (!selectedRange(&first, &last)) return CopyResult::NothingSelected;
    const qint64 n = last - first + 1;
    if (n > MaxCopyBytes) return CopyResult::TooLarge;
    QByteArray bytes(n, Qt::Uninitialized);
    if (source_->read(first, bytes.data(), n) != n) return CopyResult::ReadError;
    QApplication::clipboard()->setText(bytesToClipboardText(bytes));
    return CopyResult::Copied;
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(font());
    p.fillRect(viewport()->rect(), Qt::white);
    const QFontMetrics fm = fontMetrics();
    const int h = fm.height();
    const int ascent = fm.ascent();
    const int w00 = fm.horizontalAdvance(QStringLiteral("00"));
    const int wa = fm.horizontalAdvance(QChar(u'A'));
    // White text would vanish on the white background, so black replaces it.
    const QColor text = palette().color(QPalette::Text) == Qt::white ? QColor(Qt::black) : palette().color(QPalette::Text);

    p.setPen(Qt::blue);
    p.drawText(0, ascent, tr("Offset"));
    for (int k = 0; k < 16; ++k) p.drawText(hexX(k), ascent, hex2(k));
    // The header is drawn even without a source.
    if (!source_) return;

    const qint64 lo = std::min(selectionStart_, selectionEnd_);
    const qint64 hi = std::max(selectionStart_, selectionEnd_);
    const int lines = visibleLines();
    const qint64 want = qint64(lines) * 16;
    QByteArray buf(want, Qt::Uninitialized);
    // All visible rows are requested at once; a viewport without a data row reads nothing.
    qint64 n = want > 0 ? source_->tryRead(offset_, buf.data(), want) : 0;
    bool stale = false;
    if (n == PreviewSource::ReadBusy) {
        // Another thread holds the volume: show what was read before and try again shortly.
        retry_->start();
        // The cache only counts when it was read at the same top offset; otherwise just "Reading…"
        // is painted.
        if (cacheOffset_ == offset_) {
            buf = cache_;
            n = cache_.size();
        } else {
            n = 0;
            stale = true;
        }
    } else if (n < 0) {
        n = 0;
    } else {
        // A successful read refreshes the cache, which only busy repaints use.
        buf.truncate(n);
        cache_ = buf;
        cacheOffset_ = offset_;
    }
    if (stale) {
        p.setPen(Qt::gray);
        p.drawText(hexX(0), rowY(0) + ascent, tr("Reading…"));
        return;
    }

    qint64 lineOffset = offset_;
    // i walks the bytes read and each row takes 16. In a partial last row, selected cells past the
    // data still get their blue background but no text.
    for (qint64 i = 0, row = 0; i < n; ++row, lineOffset += 16) {
        const int y = rowY(int(row));
        p.setPen(Qt::blue);
        p.drawText(0, y + ascent, offsetText(lineOffset));
        for (int k = 0; k < 16; ++k, ++i) {
            const qint64 pos = offset_ + i;
            const bool sel = pos >= lo && pos <= hi;
            const int hx = hexX(k), tx = textX(k);
            if (sel) {
                // The gap after a cell is filled too, so a selection forms one bar, except after
                // the sixteenth cell.
                p.fillRect(hx, y, w00 + (k < 15 ? spacing_ : 0), h, Qt::blue);
                p.fillRect(tx, y, wa + textSpacing_, h, Qt::blue);
            }
            if (i >= n) continue;  // cells past the data stay blank
            p.setPen(sel ? QColor(Qt::white) : text);
            const auto b = static_cast<unsigned char>(buf[i]);
            p.drawText(hx, y + ascent, hex2(b));
            p.drawText(tx, y + ascent, QString(filtered(char16_t(b), false)));
        }
    }
}

void HexView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBar();
}

// Up to 2147483647 lines the bar counts lines directly, ending at the last line that still fills a
// page. For example, nScrollmax64 = 99 with 30 visible lines gives 0..70. Beyond that the range is
// fixed at ScaledRange + 1 - page, and each bar unit stands for nScrollmax64 / ScaledRange lines.
void HexView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int page = std::clamp(visibleLines(), 1, int(ScaledRange));
    // While this flag is set, onScrollAction ignores what the bar reports.
    updatingBar_ = true;
    if (nScrollmax64 <= 2147483647LL) {
        const qint64 maxPos = std::max<qint64>(0, nScrollmax64 - page + 1);
        bar->setRange(0, int(maxPos));
        bar->setPageStep(page);
        bar->setValue(int(std::min(nScrollPos64, maxPos)));
    } else {
        bar->setRange(0, int(ScaledRange + 1 - page));
        bar->setPageStep(page);
        bar->setValue(int(std::min<qint64>(nScrollPos64 / (nScrollmax64 / ScaledRange), ScaledRange + 1 - page)));
    }
    updatingBar_ = false;
    // Pinned at 0, so there is no horizontal scrolling.
    horizontalScrollBar()->setRange(0, 0);
}

// Every scroll path ends here: the line is clamped, the bar follows, and offset_ is derived from
// the line.
void HexView::applyTopLine(qint64 line) {
    nScrollPos64 = std::clamp<qint64>(line, 0, nScrollmax64);
    updateScrollBar();
    offset_ = nScrollPos64 * 16;
    viewport()->update();
}

// Pages move by the visible lines. With the top at 5 and 30 visible lines, PageUp gives 0 and
// PageDown gives 35, capped at the last line.
void HexView::scrollRequest(ScrollRequest r) {
    const qint64 page = visibleLines();
    qint64 line = nScrollPos64;
    switch (r) {
    case ScrollRequest::LineUp: line = std::max<qint64>(line - 1, 0); break;
    case ScrollRequest::LineDown: line = std::min(line + 1, nScrollmax64); break;
    case ScrollRequest::PageUp: line = line - page >= 0 ? line - page : 0; break;
    case ScrollRequest::PageDown: line = line + page <= nScrollmax64 ? line + page : nScrollmax64; break;
    case ScrollRequest::Top: line = 0; break;
    case ScrollRequest::Bottom: line = nScrollmax64; break;
    }
    applyTopLine(line);
}

// This undoes updateScrollBar's mapping. When nScrollmax64 is k times ScaledRange, thumb position
// t shows line t times k.
void HexView::scrollToThumb(int t) {
    const qint64 page = std::clamp(visibleLines(), 1, int(ScaledRange));
    qint64 line;
    if (nScrollmax64 <= 2147483647LL) {
        line = t;
    } else if (t >= ScaledRange + 1 - page) {
        line = nScrollmax64 - page + 1;  // the thumb at its end shows the last page
    } else {
        line = qint64(t) * (nScrollmax64 / ScaledRange);
    }
    applyTopLine(line);
}

// Step, page and end actions become scroll requests of this view, and a drag maps the thumb
// position.
void HexView::onScrollAction(int action) {
    if (updatingBar_) return;
    QScrollBar* bar = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: scrollRequest(ScrollRequest::LineDown); break;
    case QAbstractSlider::SliderSingleStepSub: scrollRequest(ScrollRequest::LineUp); break;
    case QAbstractSlider::SliderPageStepAdd: scrollRequest(ScrollRequest::PageDown); break;
    case QAbstractSlider::SliderPageStepSub: scrollRequest(ScrollRequest::PageUp); break;
    case QAbstractSlider::SliderToMinimum: scrollRequest(ScrollRequest::Top); break;
    case QAbstractSlider::SliderToMaximum: scrollRequest(ScrollRequest::Bottom); break;
    case QAbstractSlider::SliderMove: scrollToThumb(bar->sliderPosition()); return;
    default: return;
    }
    // The bar would otherwise apply its own step on top of ours.
    bar->setSliderPosition(bar->value());
}

void HexView::keyPressEvent(QKeyEvent* e) {
    // The copy result is ignored here.
    if (e->matches(QKeySequence::Copy)) {
        copyToClipBoard();
        return;
    }
    switch (e->key()) {
    case Qt::Key_PageDown: scrollRequest(ScrollRequest::PageDown); return;
    case Qt::Key_PageUp: scrollRequest(ScrollRequest::PageUp); return;
    case Qt::Key_Up: scrollRequest(ScrollRequest::LineUp); return;
    case Qt::Key_Down: scrollRequest(ScrollRequest::LineDown); return;
    case Qt::Key_Home:
        // Home and End scroll only with Ctrl; without it the key goes to the base class.
        if (e->modifiers() & Qt::ControlModifier) { scrollRequest(ScrollRequest::Top); return; }
        break;
    case Qt::Key_End:
        if (e->modifiers() & Qt::ControlModifier) { scrollRequest(ScrollRequest::Bottom); return; }
        break;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void HexView::mousePressEvent(QMouseEvent* e) {
    // Focus is taken first so keys work after any click. A press in the offset column starts no
    // selection.
    setFocus(Qt::MouseFocusReason);
    if (e->button() != Qt::LeftButton || !source_) return;
    const qint64 b = byteAt(e->position().toPoint());
    if (b < 0) return;
    selecting_ = true;
    selectionStart_ = selectionEnd_ = b;
    viewport()->update();
    emit selectionChanged();
}

void HexView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    viewport()->setCursor(pos.x() > offsetColumnWidth() ? Qt::IBeamCursor : Qt::ArrowCursor);
    // The end moves only during a drag that began with a left press on a byte.
    if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
    const qint64 b = byteAt(pos);
    if (b < 0 || b == selectionEnd_) return;
    selectionEnd_ = b;
    viewport()->update();
    emit selectionChanged();
}

void HexView::mouseReleaseEvent(QMouseEvent*) {
    selecting_ = false;
    // After release the two ends are in order.
    if (selectionEnd_ < selectionStart_) std::swap(selectionStart_, selectionEnd_);
    viewport()->update();
}

void HexView::wheelEvent(QWheelEvent* e) {
    // A forward turn has a positive delta, so the minus scrolls up. Deltas under 40, as small
    // touchpad moves, give 0 steps and no scroll.
    const int steps = -e->angleDelta().y() / 40;  // three lines per notch
    if (steps != 0) applyTopLine(nScrollPos64 + steps);
    e->accept();
}

}  // namespace undelix::preview
