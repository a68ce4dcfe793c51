// The picture and text views of the preview pane.
#pragma once

#include "rule_highlighter.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

class QThread;

namespace undelix::preview {

class RuleHighlighter;

// A picture centred on white, scaled down to fit (never enlarged), nearest neighbour.
class PictureView : public QWidget {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    // Where the picture is drawn for a view of this size.
    static QRect targetRect(QSize picture, QSize view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
};

// Read-only text with a line-number gutter and a rule-table highlighter.
class CodeView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeView(QWidget* parent = nullptr);
    // The highlighter of the document shown.
    RuleHighlighter* highlighter() const;
    // Builds a highlighted document for this view's font; may run on a worker thread, the
    // result lives in the thread `owner` and is shown with adoptDocument().  Large texts are
    // laid out and highlighted there, not on the GUI thread.
    static QTextDocument* buildDocument(const QString& text, HighlighterPtr def,
                                        const QFont& font, QThread* owner);
    // Shows a document made by buildDocument() and frees the one shown before.
    void adoptDocument(QTextDocument* doc);
    static QFont codeFont();
    int gutterWidth() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class Gutter;
    void paintGutter(QPaintEvent* e);
    QWidget* gutter_;
    QFont gutterFont_;
};

}  // namespace undelix::preview
