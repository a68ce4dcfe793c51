// The about box.
#pragma once

#include "frameless_window.h"

class QLabel;
class QTextBrowser;

namespace undelix {

class AboutBox : public FramelessWindow {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr, const QString& extraText = QString());
    QLabel* productLabel() const { return lb_product; }
    QLabel* versionLabel() const { return lbl_Version; }
    QTextBrowser* credits() const { return credits_; }

protected:
    void changeEvent(QEvent*) override;

private:
    void retranslate();
    QLabel* lb_product;
    QLabel* lbl_Version;
    QLabel* lb_support;
    QLabel* lb_creditsTitle;
    QTextBrowser* credits_;
    QString extra_;
};

// Shows the about box modally; `extraText` is appended to the credits as a new line.
void ShowAbout(QWidget* parent, const QString& extraText = QString());

}  // namespace undelix
