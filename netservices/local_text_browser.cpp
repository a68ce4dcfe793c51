/*
 * Confines a QTextBrowser to one local folder. Link clicks come here instead of being followed by
 * QTextBrowser. Web and mail links go to the system handler, and every page or resource load
 * passes IsAllowed. IsAllowed accepts qrc: and files whose canonical path is the canonical root or
 * lies below it.
 */
#include "local_text_browser.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace undelix::net {

LocalTextBrowser::LocalTextBrowser(const QString& root, QWidget* parent) : QTextBrowser(parent) {
    // With automatic link opening off, anchorClicked and OnAnchor are the only way a click changes
    // the page.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setRoot(root);
    connect(this, &QTextBrowser::anchorClicked, this, &LocalTextBrowser::OnAnchor);
}

void LocalTextBrowser::setRoot(const QString& root) {
    // A folder that does not exist has an empty canonical path, so it behaves like no root at all.
    root_ = root.isEmpty() ? QString() : QFileInfo(root).canonicalFilePath();
    setSearchPaths(root_.isEmpty() ? QStringList() : QStringList{root_});
}

bool LocalTextBrowser::IsAllowed(const QUrl& url) const {
    if (url.scheme() == QLatin1String("qrc")) return true;
    if (root_.isEmpty()) return false;
    // Only file URLs and scheme-less paths get past here.
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return false;
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (QFileInfo(path).isRelative()) path = QDir(root_).filePath(path);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The separator matters: with root /data/help, /data/help/de/main.html passes but
    // /data/helpx/a.html does not, although both start with the root's text.
    return !canonical.isEmpty() && (canonical == root_ || canonical.startsWith(root_ + QLatin1Char('/')));
}

QVariant LocalTextBrowser::loadResource(int type, const QUrl& name) {
    // Relative names arrive resolved against the current page.
    if (!IsAllowed(name)) return QVariant();
    return QTextBrowser::loadResource(type, name);
}

void LocalTextBrowser::OnAnchor(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The scheme was lowered first, so HTTP: and Mailto: links count too.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        emit externalLinkClicked(url);
        QDesktopServices::openUrl(url);
        return;
    }
    const QUrl target = source().resolved(url);
    // A fragment-only link scrolls within the current page without loading anything.
    if (url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    // A target outside the root is dropped without any message.
    if (IsAllowed(target)) setSource(target);
}

}  // namespace undelix::net
