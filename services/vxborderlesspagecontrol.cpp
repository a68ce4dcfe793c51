/*
 * A borderless stacked widget whose pages are pushed down by a top content margin of TabHeight
 * pixels, clamped to zero or more.
 */
#include "vxborderlesspagecontrol.h"

namespace undelix {

TVxBorderLessPageControl::TVxBorderLessPageControl(QWidget* parent) : QStackedWidget(parent) {
    setFrameShape(QFrame::NoFrame);
}

void TVxBorderLessPageControl::setTabHeight(int h) {
    tabHeight_ = qMax(0, h);
    setContentsMargins(0, tabHeight_, 0, 0);
    update();
}

}  // namespace undelix
