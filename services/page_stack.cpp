/*
 * A borderless stacked widget; a top margin of TabHeight pixels, clamped to zero or more, pushes
 * the pages down.
 */
#include "page_stack.h"

namespace undelix {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setFrameShape(QFrame::NoFrame);
}

void PageStack::setTabHeight(int h) {
    tabHeight_ = qMax(0, h);
    setContentsMargins(0, tabHeight_, 0, 0);
    update();
}

}  // namespace undelix
