/*
 * Builds the path bar as one horizontal row: a fixed Up button, a "..." menu button, then one tool
 * button per path part with separator labels between them, ending in a stretch. SetParts deletes
 * the old part widgets and inserts new ones before that stretch. Relayout then uses the bar's
 * width to decide which leading parts to hide and lists them as actions in the "..." menu.
 * Relayout runs on every resize, on each SetParts and once more from the event loop. A click on a
 * part button or on its menu action emits PartClicked with the part's depth.
 */
#include "path_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "app_pictures.h"

namespace undelix::app {

namespace {

constexpr int kMaxPartWidth = 260;  // a long folder name is elided, its whole name in the tip

}  // namespace

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(2, 1, 2, 1);
    row_->setSpacing(0);
    auto button = [this](const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    up_ = button("btn_up");
    up_->setIcon(Picture("up"));
    // Up starts disabled; SetParts enables it once there are at least two parts.
    up_->setEnabled(false);
    connect(up_, &QToolButton::clicked, this, &PathBar::UpClicked);
    row_->addWidget(up_);
    row_->addSpacing(4);
    more_ = button("btn_pathmore");
    more_->setText(QStringLiteral("\u2026"));
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setMenu(new QMenu(more_));
    // The more button pops its menu on any click and stays hidden until Relayout hides a part.
    more_->hide();
    row_->addWidget(more_);
    // The stretch must stay the row's last item, because SetParts inserts parts just before it.
    row_->addStretch(1);
    // Room for the way up and the listed folder at least; the parts above give way first.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(140);
    Retranslate();
}

void PathBar::SetParts(const QStringList& captions, const QList<QIcon>& icons) {
    for (QToolButton* b : parts_) delete b;
    for (QLabel* l : separators_) delete l;
    parts_.clear();
    separators_.clear();
    captions_ = captions;
    // Parts go after Up, the spacing and more, just before the stretch. With those four items in
    // the row, count is 4, so insertion starts at 3.
    const int stretchAt = row_->count() - 1;
    int at = stretchAt;
    for (int i = 0; i < captions.size(); ++i) {
        if (i > 0) {
            // A separator goes before every part but the first, so separators_[i-1] belongs to
            // part i; Relayout relies on that pairing.
            auto* separator = new QLabel(QStringLiteral("\u203A"), this);
            separator->setContentsMargins(2, 0, 2, 0);
            separator->setStyleSheet(QStringLiteral("color: #888;"));
            row_->insertWidget(at++, separator);
            separators_.push_back(separator);
        }
        auto* part = new QToolButton(this);
        part->setObjectName(QStringLiteral("pathpart%1").arg(i));
        part->setAutoRaise(true);
        part->setFocusPolicy(Qt::TabFocus);
        part->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        part->setIconSize(QSize(16, 16));
        if (i < icons.size()) part->setIcon(icons[i]);
        // The shown text is elided in the middle to at most kMaxPartWidth pixels, while captions_
        // keeps the full caption for the overflow menu.
        part->setText(part->fontMetrics().elidedText(captions[i], Qt::ElideMiddle, kMaxPartWidth));
        part->setToolTip(captions[i].toHtmlEscaped());  // names from the volume: no markup
        // The last part, where the list is, is bold.
        if (i == captions.size() - 1) {
            QFont f = part->font();
            f.setBold(true);
            part->setFont(f);
        }
        // The depth i is captured by value, so the signal carries the part's index into captions_.
        connect(part, &QToolButton::clicked, this, [this, i] { emit PartClicked(i); });
        row_->insertWidget(at++, part);
        parts_.push_back(part);
    }
    // New parts go where the old ones were in the Tab order, right after the bar's buttons.
    QWidget* before = more_;
    for (QToolButton* part : parts_) {
        setTabOrder(before, part);
        before = part;
    }
    up_->setEnabled(captions.size() > 1);
    Relayout();
    QTimer::singleShot(0, this, &PathBar::Relayout);  // again once the new buttons are polished
}

// The width is the minimum plus 60 pixels rather than the parts' width, so a long path does not
// widen the window; Relayout hides what does not fit.
QSize PathBar::sizeHint() const { return {minimumWidth() + 60, row_->sizeHint().height()}; }

QList<QWidget*> PathBar::FocusOrder() const {
    // The order follows the row, and parts that Relayout has hidden are still included.
    QList<QWidget*> order{up_, more_};
    for (QToolButton* p : parts_) order << p;
    return order;
}

void PathBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Relayout();
}

void PathBar::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) Retranslate();
    QWidget::changeEvent(e);
}

void PathBar::Retranslate() {
    up_->setToolTip(tr("Up to the folder above (Backspace)"));
    more_->setToolTip(tr("Folders above these"));
}

void PathBar::Relayout() {
    // From the listed folder upwards, as many parts as fit; the first hidden ones go to "...".
    const int spare = contentsRect().width() - up_->sizeHint().width() - 4 - more_->sizeHint().width() - 12;
    int used = 0;
    int firstShown = static_cast<int>(parts_.size());
    // The walk goes from the last part backwards, and each part costs its width plus the separator
    // before it. The last part is taken even when it alone exceeds spare, so at least one part
    // shows whenever there are any.
    for (int i = firstShown - 1; i >= 0; --i) {
        const int need = parts_[i]->sizeHint().width() + (i > 0 ? separators_[i - 1]->sizeHint().width() : 0);
        // The walk stops at the first part that does not fit, so the shown parts always form a
        // contiguous tail.
        if (used + need > spare && i < static_cast<int>(parts_.size()) - 1) break;  // the last part always shows
        used += need;
        firstShown = i;
    }
    QMenu* menu = more_->menu();
    menu->clear();
    for (int i = 0; i < static_cast<int>(parts_.size()); ++i) {
        const bool shown = i >= firstShown;
        parts_[i]->setVisible(shown);
        // Separator i-1 shows only when part i is shown and is not the first shown part, so no
        // separator leads the row.
        if (i > 0) separators_[i - 1]->setVisible(i > firstShown);
        if (!shown) {
            // The menu is rebuilt on every pass, listing hidden parts from the top with their full
            // captions.
            QAction* a = menu->addAction(parts_[i]->icon(), captions_[i]);
            connect(a, &QAction::triggered, this, [this, i] { emit PartClicked(i); });
        }
    }
    // The more button shows only when at least one leading part is hidden.
    more_->setVisible(firstShown > 0);
}

}  // namespace undelix::app
