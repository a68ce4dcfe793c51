/*
 * PictureView draws one image fitted and centred. CodeView is a read-only QPlainTextEdit with a
 * Gutter child that paints line numbers. Its documents come from buildDocument(), which may run on
 * a worker thread and moves the result to the owner thread. adoptDocument() then shows that
 * document, parenting it to the view and freeing the replaced one if the view owned it. The
 * gutter's width follows the line count through viewport margins, and updateRequest keeps it
 * scrolled with the text.
 */
#include "preview_views.h"

#include "rule_highlighter.h"

#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QThread>
#include <QTextBlock>

namespace undelix::preview {

PictureView::PictureView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    // paintEvent fills the whole rect with white, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

// A 400x300 picture in a 200x200 view scales to 200x150 at (0,25). A 50x40 picture is not enlarged
// and sits at (75,80). expandedTo keeps a very thin result, such as 1000x1 scaled to 100x0, at
// least one pixel high (100x1).
QRect PictureView::targetRect(QSize picture, QSize view) {
    QSize s = picture;
    if (s.width() > view.width() || s.height() > view.height()) s = picture.scaled(view, Qt::KeepAspectRatio);
    s = s.expandedTo(QSize(1, 1));
    return QRect(QPoint((view.width() - s.width()) / 2, (view.height() - s.height()) / 2), s);
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (image_.isNull()) return;
    // Nearest-neighbour drawing: pixels are not smoothed when scaled down.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(targetRect(image_.size(), size()), image_);
}

class Gutter : public QWidget {
public:
    explicit Gutter(CodeView* view) : QWidget(view), view_(view) {}
    QSize sizeHint() const override { return {view_->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* e) override { view_->paintGutter(e); }

private:
    CodeView* view_;
};

QFont CodeView::codeFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(13);
    return f;
}

QTextDocument* CodeView::buildDocument(const QString& text, HighlighterPtr def, const QFont& font, QThread* owner) {
    // Created without a parent so that it can be moved to another thread. The highlighter is the
    // document's child, so it moves with it and highlighter() can find it. The text is set after
    // the definition, so it is highlighted while it loads.
    auto* doc = new QTextDocument;
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    doc->setDefaultFont(font);
    auto* h = new RuleHighlighter(doc);
    h->setDocument(doc);
    h->setDefinition(std::move(def));
    doc->setPlainText(text);
    doc->setUndoRedoEnabled(false);
    doc->moveToThread(owner);
    return doc;
}

RuleHighlighter* CodeView::highlighter() const { return document()->findChild<RuleHighlighter*>(); }

// doc must already live in this view's thread, which buildDocument()'s owner argument arranges,
// because setParent cannot cross threads.
void CodeView::adoptDocument(QTextDocument* doc) {
    // The editor frees a document of its own making in setDocument(); ours it does not.
    QTextDocument* old = document();
    const bool ours = old && old->parent() == this;
    doc->setParent(this);
    setDocument(doc);
    if (ours) old->deleteLater();
    // The new document's line count may need a wider or narrower gutter.
    setViewportMargins(gutterWidth(), 0, 0, 0);
}

CodeView::CodeView(QWidget* parent) : QPlainTextEdit(parent), gutter_(new Gutter(this)) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const QFont f = codeFont();
    setFont(f);
    // Starting with a document built the same way means the first document replaced is also owned
    // by the view and gets freed.
    adoptDocument(buildDocument(QString(), nullptr, f, thread()));
    gutterFont_ = f;
    gutterFont_.setPixelSize(11);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(gutterWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        // On a scroll the gutter moves by the same pixels; otherwise only the updated strip is
        // repainted.
        if (dy) gutter_->scroll(0, dy);
        else gutter_->update(0, r.y(), gutter_->width(), r.height());
    });
    setViewportMargins(gutterWidth(), 0, 0, 0);
}

int CodeView::gutterWidth() const {
    // At least three digit widths plus 12 pixels; 7 lines use three digits, 12345 lines use five.
    const int digits = QString::number(std::max(1, blockCount())).size();
    return 12 + QFontMetrics(gutterFont_).horizontalAdvance(QChar(u'9')) * std::max(digits, 3);
}

void CodeView::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    // The gutter covers the left viewport margin reserved by setViewportMargins.
    gutter_->setGeometry(QRect(cr.left(), cr.top(), gutterWidth(), cr.height()));
}

void CodeView::paintGutter(QPaintEvent* e) {
    QPainter p(gutter_);
    p.fillRect(e->rect(), QColor(240, 240, 240));
    p.setFont(gutterFont_);
    p.setPen(Qt::darkGray);
    QTextBlock block = firstVisibleBlock();
    // Starts at the first visible block's top in viewport coordinates and walks down until past
    // the dirty rect. It numbers only visible blocks that reach into that rect, counting from 1,
    // and leaves 6 pixels of right padding.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int w = gutter_->width() - 6;
    while (block.isValid() && top <= e->rect().bottom()) {
        const int h = qRound(blockBoundingRect(block).height());
        if (block.isVisible() && top + h >= e->rect().top())
            p.drawText(0, top, w, h, Qt::AlignRight | Qt::AlignVCenter, QString::number(block.blockNumber() + 1));
        block = block.next();
        top += h;
    }
}

}  // namespace undelix::preview
