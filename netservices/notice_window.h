// The notice page of the online services, shown once per distinct content.
#pragma once

#include <QDialog>
#include <QUrl>

#include "local_text_browser.h"

class QPushButton;

namespace undelix::net {

// The notice window: caption "Info" until the page is in, then the page's title.
class NoticeWindow : public QDialog {
    Q_OBJECT
public:
    explicit NoticeWindow(QWidget* parent = nullptr);
    void SetPage(const QString& html, const QUrl& url);
    LocalTextBrowser* browser() const { return browser_; }

protected:
    void changeEvent(QEvent* e) override;

private:
    LocalTextBrowser* browser_;
    QPushButton* btn_ok;
    bool loaded_ = false;
};

}  // namespace undelix::net
