// Windows without a system title bar: a header band with picture, caption and window buttons,
// dragged to move the window, double-clicked to maximise.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace undelix {

// A picture of the window chrome: GraphicsDir + name wins over the embedded one (an SVG of
// the same base name).  A null pixmap when neither exists.
QPixmap LoadGraphic(const QString& name, const QSize& size = QSize());

// The four colours of the header band's mirrored gradient (top half colour → colour-to,
// bottom half mirror colour → mirror colour-to).
struct BandColours {
    QColor colour, colourTo, mirrorColour, mirrorColourTo;
};
BandColours HeaderBandColours();

// The header band: painted gradient, the picture at (28, 10), an italic white caption, and the
// minimise, maximise and close buttons at the right (each can be hidden).
class HeaderBand : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBand(QWidget* parent = nullptr, int height = 60);

    QLabel* image() const { return img_header; }
    QLabel* caption() const { return lb_caption; }
    QToolButton* minimiseButton() const { return btn_minimize; }
    QToolButton* maximiseButton() const { return btn_maximize; }
    QToolButton* closeButton() const { return btn_close; }
    void setCaption(const QString& text);
    void setButtons(bool minimise, bool maximise, bool close);
    // A widget placed left of the window buttons (the language flag).
    void addTrailingWidget(QWidget* w);

signals:
    void closeClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent*) override;

private:
    void layoutButtons();
    void retranslate();
    QLabel* img_header;
    QLabel* lb_caption;
    QToolButton* btn_minimize;
    QToolButton* btn_maximize;
    QToolButton* btn_close;
    QList<QWidget*> trailing_;
};

// Loads GraphicsDir + "header.png" (else the embedded logo) into `image` and places it at 28, 10.
void LoadHeaderImage(QLabel* image);
// Loads GraphicsDir + "corner.png" (else the embedded corner picture) into `image`.
void LoadCornerImage(QLabel* image);
// Colours a header band (its gradient is painted from HeaderBandColours()).
void ApplyBandColours(HeaderBand* band);

// Moves the window of `w` as a drag on a title bar would; only in the normal state.
// Returns whether a move was started.
bool PerformMoveForm(QWidget* w);
// Normal becomes maximised; anything else becomes normal.
void PerformDoubleClickHeader(QWidget* w);

// The base of the frameless windows: header band on top, content below.  In the normal state
// a thin frame around the window can be dragged to resize it; maximised or minimised there is
// no frame.
class FramelessWindow : public QDialog {
    Q_OBJECT
public:
    explicit FramelessWindow(QWidget* parent = nullptr, int headerHeight = 60);

    HeaderBand* header() const { return header_; }
    // The area below the header band; give it a layout or put children in it.
    QWidget* content() const { return content_; }

    // Fixes the window to its current size (no resizing); only the minimum with the second.
    void LockFormSizing();
    void SetMinSizeToCurrentSize();
    bool sizingLocked() const { return locked_; }
    // Whether the resize frame is active (normal state and not locked).
    bool hasSizingFrame() const;

protected:
    void changeEvent(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void UpdateFrame();
    Qt::Edges EdgesAt(const QPoint& p) const;
    HeaderBand* header_;
    QWidget* content_;
    QVBoxLayout* outer_;
    bool locked_ = false;
    bool lockResizing_ = false;
    Qt::WindowStates FoldWindowState;
};

}  // namespace undelix
