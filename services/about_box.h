// The about box.
#pragma once

#include "frameless_window.h"

class QLabel;
class QUrl;
class QTextBrowser;

namespace undelix {

class AboutBox : public FramelessWindow {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr, const QString& extraText = QString());
    QLabel* productLabel() const { return lb_product; }
    QLabel* versionLabel() const { return lbl_Version; }
    QTextBrowser* credits() const { return credits_; }
    // What the program does, on which file systems, and how to ask for support.
    QLabel* supportLabel() const { return lb_support; }
    // "Report a problem" with the issue tracker's address; hidden when no address is set.
    QLabel* reportLabel() const { return lb_report; }
    // The tracker address to offer: the setting when it is an http or https address.
    static QUrl IssueTrackerAddress();

protected:
    void changeEvent(QEvent*) override;

private:
    void retranslate();
    QLabel* lb_product;
    QLabel* lbl_Version;
    QLabel* lb_support;
    QLabel* lb_report;
    QLabel* lb_creditsTitle;
    QTextBrowser* credits_;
    QString extra_;
};

// Shows the about box modally; `extraText` is appended to the credits as a new line.
void ShowAbout(QWidget* parent, const QString& extraText = QString());

}  // namespace undelix
