/*
 * Provides the chrome of the frameless dialogs. HeaderBand paints a two-part gradient, shows a
 * picture, a caption and drawn window buttons, and turns presses and double-clicks on itself into
 * system moves and maximise toggles. FramelessWindow puts a HeaderBand over a content widget in
 * one vertical layout and uses that layout's margins as its resize frame. On each real
 * window-state change and on each show, UpdateFrame resets the margins, the maximise glyph and its
 * tooltip, while EdgesAt maps a point in the margin to the edges handed to a system resize.
 */
#include "frameless_window.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "program_state.h"

namespace undelix {

namespace {
// Also the strip EdgesAt treats as a resize handle: on a 574-pixel-wide window, x below 4 or from
// 570 on is an edge.
constexpr int kFrame = 4;  // width of the resize frame in the normal state
constexpr QPoint kHeaderImagePos{28, 10};
// Backgrounds of the window buttons under the mouse and pressed, dark enough for white glyphs.
constexpr const char* kButtonHover = "#C27400";
constexpr const char* kButtonPressed = "#9C5E00";
constexpr const char* kCloseHover = "#D42A30";
constexpr const char* kClosePressed = "#A81E24";

// The window buttons: white strokes, readable on the orange band.
enum class Glyph { Minimise, Maximise, Restore, Close };
QIcon GlyphIcon(Glyph g) {
    // 32 by 32 pixels at ratio 2.0 make a 16 by 16 logical icon, the buttons' icon size; the
    // coordinates below are logical.
    QPixmap pm(32, 32);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::SquareCap));
    switch (g) {
        case Glyph::Minimise: p.drawLine(QPointF(3.5, 12.5), QPointF(12.5, 12.5)); break;
        case Glyph::Maximise: p.drawRect(QRectF(3.5, 3.5, 9, 9)); break;
        case Glyph::Restore:
            // Restore: a front square plus the corner of a second one, up and to the right.
            p.drawRect(QRectF(3.5, 6.5, 6.5, 6.5));
            p.drawPolyline(QPolygonF({QPointF(6.5, 4.5), QPointF(12.5, 4.5), QPointF(12.5, 10.5)}));
            break;
        case Glyph::Close:
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
    }
    return QIcon(pm);
}

// Delphi colour numbers are blue-green-red.
QColor FromBgr(unsigned bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
}  // namespace

QPixmap LoadGraphic(const QString& name, const QSize& size) {
    const QString file = GraphicsDir() + name;
    // A file that exists but does not load falls through to the embedded SVG.
    if (QFileInfo(file).isFile()) {
        QPixmap p(file);
        if (!p.isNull()) return size.isValid() ? p.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation) : p;
    }
    // The embedded name is the lower-cased complete base name: "Header.PNG" looks for header.svg
    // under the :/undelix/graphics/ resource folder.
    const QString base = QFileInfo(name).completeBaseName().toLower();
    QSvgRenderer svg(QStringLiteral(":/undelix/graphics/") + base + QStringLiteral(".svg"));
    if (!svg.isValid()) return {};
    // An invalid size means the file's own size, or for the SVG its default size.
    const QSize s = size.isValid() ? size : svg.defaultSize();
    // Drawn at the screen's pixel density, so the pictures stay sharp on high-resolution screens.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Pixel size s × dpr with the ratio set: at ratio 2, a 40 by 40 request becomes an 80 by 80
    // bitmap that still lays out as 40 by 40.
    QPixmap p(s * dpr);
    p.setDevicePixelRatio(dpr);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    svg.render(&painter);
    return p;
}

BandColours HeaderBandColours() {
    // Given in the blue-green-red order that FromBgr expects.
    return {FromBgr(0x87D1FA), FromBgr(0x35B2F6), FromBgr(0x21B0FE), FromBgr(0x0AA9FE)};
}

HeaderBand::HeaderBand(QWidget* parent, int height) : QWidget(parent) {
    setFixedHeight(height);
    setAttribute(Qt::WA_StyledBackground, false);
    img_header = new QLabel(this);
    img_header->setObjectName(QStringLiteral("img_header"));
    lb_caption = new QLabel(this);
    lb_caption->setObjectName(QStringLiteral("lb_caption"));
    QFont f = lb_caption->font();
    f.setItalic(true);
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.35);
    lb_caption->setFont(f);
    QPalette pal = lb_caption->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    lb_caption->setPalette(pal);

    auto makeButton = [this](const char* name, Glyph icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setIcon(GlyphIcon(icon));
        b->setIconSize(QSize(16, 16));
        // 30 by 26, the width layoutButtons steps left by for each visible button.
        b->setFixedSize(30, 26);
        b->setFocusPolicy(Qt::NoFocus);
        // The glyphs are white: under the mouse the button darkens the band (the close button
        // turns red) instead of the style's light panel, on which they would vanish.
        const bool close = qstrcmp(name, "btn_close") == 0;
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                        "QToolButton:hover { background: %1; }"
                                        "QToolButton:pressed { background: %2; }")
                             .arg(QLatin1String(close ? kCloseHover : kButtonHover),
                                  QLatin1String(close ? kClosePressed : kButtonPressed)));
        return b;
    };
    btn_minimize = makeButton("btn_minimize", Glyph::Minimise);
    btn_maximize = makeButton("btn_maximize", Glyph::Maximise);
    btn_close = makeButton("btn_close", Glyph::Close);
    // Minimise acts on the top-level window, and maximise toggles through
    // PerformDoubleClickHeader, as a double-click on the band does.
    connect(btn_minimize, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    connect(btn_maximize, &QToolButton::clicked, this, [this] { PerformDoubleClickHeader(window()); });
    // Close only emits closeClicked; FramelessWindow connects it to reject.
    connect(btn_close, &QToolButton::clicked, this, &HeaderBand::closeClicked);

    // The picture and the caption move the window too.
    img_header->installEventFilter(this);
    lb_caption->installEventFilter(this);
    // The picture is placed before layoutButtons, which computes the caption's left edge from its
    // position and width.
    LoadHeaderImage(img_header);
    retranslate();
    layoutButtons();
}

void HeaderBand::setCaption(const QString& text) {
    lb_caption->setText(text);
    // Laid out again because the caption's width comes from its size hint.
    layoutButtons();
}

void HeaderBand::setButtons(bool minimise, bool maximise, bool close) {
    btn_minimize->setVisible(minimise);
    btn_maximize->setVisible(maximise);
    btn_close->setVisible(close);
    layoutButtons();
}

void HeaderBand::addTrailingWidget(QWidget* w) {
    // The band becomes the parent, so it owns and deletes the widget; layoutButtons places it.
    w->setParent(this);
    trailing_ << w;
    w->show();
    layoutButtons();
}

void HeaderBand::layoutButtons() {
    // Right to left from 6 pixels inside the edge: on a 574-wide band with only close visible, the
    // button sits at x 538 and trailing widgets end at 530; with a 40-pixel picture the caption
    // starts at 28 + 40 + 14 = 82 and may be up to 530 − 82 − 4 = 444 wide.
    int x = width() - 6;
    for (QToolButton* b : {btn_close, btn_maximize, btn_minimize}) {
        // isHidden, not isVisible: it reflects only an explicit hide, so the layout is right even
        // before the window is shown.
        if (b->isHidden()) continue;
        x -= b->width();
        b->move(x, 6);
    }
    x -= 8;
    for (QWidget* w : trailing_) {
        w->adjustSize();
        x -= w->width();
        // Each trailing widget is centred vertically, with 6 pixels to the next one.
        w->move(x, (height() - w->height()) / 2);
        x -= 6;
    }
    const int left = img_header->x() + qMax(img_header->width(), 0) + 14;
    const QSize hint = lb_caption->sizeHint();
    // Never wider than the text needs or than the room left, and 0 rather than negative once the
    // room is gone.
    lb_caption->setGeometry(left, (height() - hint.height()) / 2, qMax(0, qMin(hint.width(), x - left - 4)),
                            hint.height());
}

void HeaderBand::retranslate() {
    btn_minimize->setToolTip(tr("Minimize"));
    btn_maximize->setToolTip(tr("Maximize"));
    btn_close->setToolTip(tr("Close"));
}

void HeaderBand::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(e);
}

void HeaderBand::paintEvent(QPaintEvent*) {
    // The top half fades from colour to colour-to and the bottom half from the mirror colour to
    // its end colour; a 60-pixel band has two halves of 30, and with an odd height such as 61 the
    // extra pixel goes to the bottom.
    const BandColours c = HeaderBandColours();
    QPainter p(this);
    const int half = height() / 2;
    QLinearGradient top(0, 0, 0, half);
    top.setColorAt(0, c.colour);
    top.setColorAt(1, c.colourTo);
    p.fillRect(QRect(0, 0, width(), half), top);
    QLinearGradient bottom(0, half, 0, height());
    bottom.setColorAt(0, c.mirrorColour);
    bottom.setColorAt(1, c.mirrorColourTo);
    p.fillRect(QRect(0, half, width(), height() - half), bottom);
}

void HeaderBand::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutButtons();
}

void HeaderBand::mousePressEvent(QMouseEvent* e) {
    // The press starts a system move (only in the normal state) and still goes on to the base
    // class.
    if (e->button() == Qt::LeftButton) PerformMoveForm(window());
    QWidget::mousePressEvent(e);
}

void HeaderBand::mouseDoubleClickEvent(QMouseEvent* e) {
    // Only while the maximise button shows: a locked window, which hides it, never toggles.
    if (e->button() == Qt::LeftButton && btn_maximize->isVisible()) PerformDoubleClickHeader(window());
    QWidget::mouseDoubleClickEvent(e);
}

bool HeaderBand::eventFilter(QObject* watched, QEvent* event) {
    // Presses on the picture and the caption start a move but are not consumed; double-clicks are
    // consumed, so the labels do not also get them.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        PerformMoveForm(window());
    } else if (event->type() == QEvent::MouseButtonDblClick && btn_maximize->isVisible()) {
        PerformDoubleClickHeader(window());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LoadHeaderImage(QLabel* image) {
    if (!image) return;
    // The file in GraphicsDir keeps its own size; the embedded logo is drawn at 40 by 40.
    QPixmap p = LoadGraphic(QStringLiteral("header.png"), QFileInfo(GraphicsDir() + QStringLiteral("header.png")).isFile()
                                                               ? QSize()
                                                               : QSize(40, 40));
    image->setPixmap(p);
    image->adjustSize();
    image->move(kHeaderImagePos);
}

void LoadCornerImage(QLabel* image) {
    if (!image) return;
    image->setPixmap(LoadGraphic(QStringLiteral("corner.png"),
                                 QFileInfo(GraphicsDir() + QStringLiteral("corner.png")).isFile() ? QSize() : QSize(96, 96)));
    image->adjustSize();
}

void ApplyBandColours(HeaderBand* band) {
    // The band paints its gradient from HeaderBandColours on every paint, so a repaint request is
    // enough.
    if (band) band->update();
}

bool PerformMoveForm(QWidget* w) {
    if (!w) return false;
    const Qt::WindowStates s = w->windowState();
    // No move while maximised, minimised or full-screen.
    if (s & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return false;
    QWindow* handle = w->windowHandle();
    // startSystemMove hands the drag to the window system and returns false where the platform
    // cannot do it.
    return handle && handle->startSystemMove();
}

void PerformDoubleClickHeader(QWidget* w) {
    if (!w) return;
    if (w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
        w->showNormal();
    else
        w->showMaximized();
}

FramelessWindow::FramelessWindow(QWidget* parent, int headerHeight)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // With mouse tracking on, mouseMoveEvent sees moves without a pressed button and can set the
    // resize cursors.
    setMouseTracking(true);
    outer_ = new QVBoxLayout(this);
    outer_->setSpacing(0);
    header_ = new HeaderBand(this, headerHeight);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    outer_->addWidget(header_);
    outer_->addWidget(content_, 1);
    // The header's close button rejects the dialog, so exec returns Rejected.
    connect(header_, &HeaderBand::closeClicked, this, &QDialog::reject);
    // Remembered so that changeEvent can skip state events that change nothing.
    FoldWindowState = windowState();
    UpdateFrame();
}

bool FramelessWindow::hasSizingFrame() const {
    return !locked_ && !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

void FramelessWindow::UpdateFrame() {
    // lockResizing_ makes a call that comes while an update is running return at once.
    if (lockResizing_) return;
    lockResizing_ = true;
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    // A one-pixel line around a normal window; maximised the band meets the screen edges.
    const int m = hasSizingFrame() ? kFrame : (normal ? 1 : 0);
    // A margin of 4 for a resizable normal window, 1 for a locked normal one and 0 otherwise;
    // paintEvent draws the grey line inside any margin above 0.
    outer_->setContentsMargins(m, m, m, m);
    // The glyph and tooltip follow the state: normal offers maximise, any other state offers
    // restore.
    header_->maximiseButton()->setIcon(GlyphIcon(normal ? Glyph::Maximise : Glyph::Restore));
    header_->maximiseButton()->setToolTip(normal ? tr("Maximize") : tr("Restore"));
    update();
    lockResizing_ = false;
}

void FramelessWindow::LockFormSizing() {
    // setFixedSize sets both minimum and maximum to the current size; the maximise button is then
    // hidden, while isVisibleTo keeps the other two as they were even before the window is shown.
    setFixedSize(size());
    locked_ = true;
    header_->setButtons(header_->minimiseButton()->isVisibleTo(header_), false, header_->closeButton()->isVisibleTo(header_));
    UpdateFrame();
}

void FramelessWindow::SetMinSizeToCurrentSize() { setMinimumSize(size()); }

void FramelessWindow::changeEvent(QEvent* e) {
    // Refreshed only when the state really differs from the last one seen.
    if (e->type() == QEvent::WindowStateChange && windowState() != FoldWindowState) {
        FoldWindowState = windowState();
        UpdateFrame();
    }
    QDialog::changeEvent(e);
}

void FramelessWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Refreshed after every show too, so the frame matches the state the window is shown in.
    UpdateFrame();
}

void FramelessWindow::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    // Only with a margin: maximised, the band reaches the screen edge with no line.
    if (outer_->contentsMargins().left() > 0) {
        QPainter p(this);
        p.setPen(QColor(0x9A, 0x9A, 0x9A));
        // Shrunk by one pixel so the right and bottom lines fall on the last pixel inside the
        // window.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

Qt::Edges FramelessWindow::EdgesAt(const QPoint& pos) const {
    Qt::Edges edges;
    // No edges while the frame is inactive, so then neither resize cursors nor resizes happen.
    if (!hasSizingFrame()) return edges;
    if (pos.x() < kFrame) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kFrame) edges |= Qt::RightEdge;
    if (pos.y() < kFrame) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kFrame) edges |= Qt::BottomEdge;
    return edges;
}

void FramelessWindow::mouseMoveEvent(QMouseEvent* e) {
    const Qt::Edges edges = EdgesAt(e->position().toPoint());
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    QDialog::mouseMoveEvent(e);
}

void FramelessWindow::mousePressEvent(QMouseEvent* e) {
    const Qt::Edges edges = EdgesAt(e->position().toPoint());
    // A left press on an edge hands the resize to the window system and is not passed on; any
    // other press goes to the base class.
    if (e->button() == Qt::LeftButton && edges && windowHandle()) {
        windowHandle()->startSystemResize(edges);
        return;
    }
    QDialog::mousePressEvent(e);
}

}  // namespace undelix
