// The notice page and the help pages: HTML shown in a text browser that runs no scripts and
// loads nothing from the network.
#pragma once

#include <QDialog>
#include <QDir>
#include <QTextBrowser>
#include <QUrl>

class QPushButton;
class QToolButton;

namespace undelix::net {

// A text browser that loads resources only from below `root` (a local folder; empty: from
// nowhere) and from the program's embedded resources.  Links to web pages open in the system's
// browser when the user clicks them; nothing is fetched on its own.
class LocalTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit LocalTextBrowser(const QString& root = QString(), QWidget* parent = nullptr);
    void setRoot(const QString& root);
    QString root() const { return root_; }
    // Whether `url` may be loaded (a file below the root, or qrc:).
    bool IsAllowed(const QUrl& url) const;
    QVariant loadResource(int type, const QUrl& name) override;

signals:
    void externalLinkClicked(const QUrl& url);

private:
    void OnAnchor(const QUrl& url);
    QString root_;
};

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
