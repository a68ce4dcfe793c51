// The picture and text views of the preview pane.
#pragma once

#include <QImage>
#include <QPlainTextEdit>
#include <QWidget>

namespace undelix::preview {

class TRuleHighlighter;

// A picture centred on white, scaled down to fit (never enlarged), nearest neighbour.
class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* parent = nullptr);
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
class TCodeView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TCodeView(QWidget* parent = nullptr);
    TRuleHighlighter* highlighter() const { return highlighter_; }
    int gutterWidth() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class TGutter;
    void paintGutter(QPaintEvent* e);
    QWidget* gutter_;
    TRuleHighlighter* highlighter_;
    QFont gutterFont_;
};

}  // namespace undelix::preview
