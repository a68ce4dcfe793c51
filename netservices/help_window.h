// The local help pages, shown when the online help is off or out of reach.
#pragma once

#include <QDialog>

#include "local_text_browser.h"

class QPushButton;
class QToolButton;

namespace undelix::net {

// The help window: local help pages with Back, Contents and Close.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // Opens `file` (an HTML page of the help folder); its folder becomes the allowed root.
    void OpenPage(const QString& file);
    LocalTextBrowser* browser() const { return browser_; }
    QString currentFile() const;

protected:
    void changeEvent(QEvent* e) override;

private:
    void Retranslate();
    LocalTextBrowser* browser_;
    QToolButton* btn_back;
    QToolButton* btn_home;
    QPushButton* btn_close;
    QString home_;
};

}  // namespace undelix::net
