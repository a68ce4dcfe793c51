// The bar above the file list that says where the list is: one button per folder from the
// top node down to the listed one; a click on a part goes there.  Parts that do not fit give
// way from the left and wait in the "..." button's menu.
#pragma once

#include <vector>

#include <QIcon>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace undelix::app {

class PathBar : public QWidget {
    Q_OBJECT
public:
    explicit PathBar(QWidget* parent = nullptr);

    // The parts from the top, each with its caption and icon; the last is where the list is.
    void SetParts(const QStringList& captions, const QList<QIcon>& icons);
    int PartCount() const { return static_cast<int>(parts_.size()); }
    QToolButton* Part(int depth) const { return parts_.at(static_cast<size_t>(depth)); }
    QToolButton* UpButton() const { return up_; }
    QToolButton* MoreButton() const { return more_; }
    // The focusable controls of the bar, left to right, as they are shown.
    QList<QWidget*> FocusOrder() const;
    // Modest: the bar takes what its row leaves and hides the parts that do not fit.
    QSize sizeHint() const override;

signals:
    void PartClicked(int depth);
    void UpClicked();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void Relayout();
    void Retranslate();

    QHBoxLayout* row_;
    QToolButton* up_;
    QToolButton* more_;
    std::vector<QToolButton*> parts_;
    std::vector<QLabel*> separators_;
    QStringList captions_;
};

}  // namespace undelix::app
