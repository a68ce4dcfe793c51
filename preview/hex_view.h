// A read-only hex dump of data of any size: offset column, sixteen bytes per line in hex and
// as characters.  Only the lines on screen are read, through the source's non-blocking
// tryRead(), so a paint costs the same for 16 bytes and for 40 GiB.  Positions, selection and
// scrolling are 64-bit; the 32-bit scroll bar is scaled for very long data.
#pragma once

#include "preview_source.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <atomic>

class QTimer;

namespace undelix::preview {

class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class CopyResult { Copied, NothingSelected, TooLarge, ReadError };
    // Copies larger than this are refused: the clipboard holds text in memory.
    static constexpr qint64 MaxCopyBytes = 32LL * 1024 * 1024;
    // Scroll bar range used once the data has more lines than a 32-bit position holds.
    static constexpr qint64 ScaledRange = 32767;

    explicit HexView(QWidget* parent = nullptr);

    void setStream(PreviewSourcePtr source);
    PreviewSourcePtr stream() const { return source_; }

    qint64 offset() const { return offset_; }
    void setOffset(qint64 value);
    qint64 selectionStart() const { return selectionStart_; }
    qint64 selectionEnd() const { return selectionEnd_; }
    void setSelectionStart(qint64 value);
    void setSelectionEnd(qint64 value);

    int columOffsetWidth() const { return offsetWidth_; }
    int columnHexSpacing() const { return spacing_; }
    int columTextSpacing() const { return textSpacing_; }
    int columTextHexSpacing() const { return textHexSpacing_; }
    void setColumOffsetWidth(int v);
    void setColumnHexSpacing(int v);
    void setColumTextSpacing(int v);
    void setColumTextHexSpacing(int v);

    int visibleLines() const;
    qint64 topLine() const { return nScrollPos64; }
    qint64 maxTopLine() const { return nScrollmax64; }

    // Byte under a point of the viewport; -1 over the offset column.
    qint64 byteAt(QPoint p) const;
    // x of byte column k in the hex and in the text area; y of data row r (0 = first data line).
    int hexX(int k) const;
    int textX(int k) const;
    int rowY(int r) const;
    int lineHeight() const;
    // Where the hex columns begin: ColumOffsetWidth, or more when the offsets need it.
    int offsetColumnWidth() const;

    // The selected range clipped to the data: false when nothing of it lies inside.
    bool selectedRange(qint64* first, qint64* last) const;
    bool saveSelection(const QString& fileName, QString* error = nullptr);
    CopyResult copyToClipBoard();
    // The offset column's text: upper-case hex, at least 8 digits.
    static QString offsetText(qint64 offset);
    // The text Ctrl+C puts on the clipboard (Windows-1252, control characters as '.', CR/LF kept).
    static QString bytesToClipboardText(const QByteArray& bytes);
    // Copies [first, last] of a source into a new file; used for Save, also from a worker.
    static bool saveRange(PreviewSource& src, qint64 first, qint64 last, const QString& fileName,
                          const std::atomic<bool>* cancel, QString* error);

    void selectAll();
    void selectNone();

    // Scroll requests as the scroll bar and keys issue them.
    enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, Top, Bottom };
    void scrollRequest(ScrollRequest r);
    // Thumb tracking position t as the bar reports it.
    void scrollToThumb(int t);

signals:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void scrollContentsBy(int, int) override {}

private:
    void updateScrollBar();
    void applyTopLine(qint64 line);
    void onScrollAction(int action);
    qint64 dataSize() const { return source_ ? source_->size() : 0; }

    PreviewSourcePtr source_;
    qint64 offset_ = 0;
    qint64 selectionStart_ = 0;
    qint64 selectionEnd_ = 0;
    int offsetWidth_ = 80;
    int spacing_ = 5;
    int textSpacing_ = 0;
    int textHexSpacing_ = 10;
    qint64 nScrollPos64 = 0;
    qint64 nScrollmax64 = 0;
    bool updatingBar_ = false;
    bool selecting_ = false;
    // The last lines read, kept for repaints while the source is busy.
    qint64 cacheOffset_ = -1;
    QByteArray cache_;
    QTimer* retry_;
};

}  // namespace undelix::preview
