// A line that fades into a second colour at both ends.
#pragma once

#include <QColor>
#include <QWidget>

namespace undelix {

enum class GradientDirection { Horizontal, Vertical };

class GradientLine : public QWidget {
    Q_OBJECT
public:
    explicit GradientLine(QWidget* parent = nullptr);

    QColor MainColor() const { return main_; }
    void setMainColor(const QColor& c);
    QColor GradientColorTo() const { return to_; }
    void setGradientColorTo(const QColor& c);
    int GradientWidth() const { return width_; }
    void setGradientWidth(int w);
    GradientDirection GradientType() const { return type_; }
    void setGradientType(GradientDirection t);

    // The colour at `pos` pixels along the line of `length` pixels.
    QColor ColorAt(int pos, int length) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor main_{0xD7, 0xD7, 0xD7};  // 14145495
    QColor to_{Qt::white};
    int width_ = 30;
    GradientDirection type_ = GradientDirection::Horizontal;
};

}  // namespace undelix
