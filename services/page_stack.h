// Pages without tabs or border; the page area starts TabHeight pixels below the top.
#pragma once

#include <QStackedWidget>

namespace undelix {

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);
    int TabHeight() const { return tabHeight_; }
    void setTabHeight(int h);

private:
    int tabHeight_ = 0;
};

}  // namespace undelix
