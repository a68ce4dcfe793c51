// HTML shown in a text browser that runs no scripts and loads nothing from the network: the
// notice page and the help pages.
#pragma once

#include <QDir>
#include <QTextBrowser>
#include <QUrl>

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

}  // namespace undelix::net
