#include "notice_window.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace undelix::net {

LocalTextBrowser::LocalTextBrowser(const QString& root, QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setRoot(root);
    connect(this, &QTextBrowser::anchorClicked, this, &LocalTextBrowser::OnAnchor);
}

void LocalTextBrowser::setRoot(const QString& root) {
    root_ = root.isEmpty() ? QString() : QFileInfo(root).canonicalFilePath();
    setSearchPaths(root_.isEmpty() ? QStringList() : QStringList{root_});
}

bool LocalTextBrowser::IsAllowed(const QUrl& url) const {
    if (url.scheme() == QLatin1String("qrc")) return true;
    if (root_.isEmpty()) return false;
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return false;
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    if (QFileInfo(path).isRelative()) path = QDir(root_).filePath(path);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && (canonical == root_ || canonical.startsWith(root_ + QLatin1Char('/')));
}

QVariant LocalTextBrowser::loadResource(int type, const QUrl& name) {
    // Relative names arrive resolved against the current page.
    if (!IsAllowed(name)) return QVariant();
    return QTextBrowser::loadResource(type, name);
}

void LocalTextBrowser::OnAnchor(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
        emit externalLinkClicked(url);
        QDesktopServices::openUrl(url);
        return;
    }
    const QUrl target = source().resolved(url);
    if (url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (IsAllowed(target)) setSource(target);
}

NoticeWindow::NoticeWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmHTMLNotify_qn"));
    resize(799, 635);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    browser_ = new LocalTextBrowser(QString(), this);
    browser_->setMinimumSize(200, 150);
    layout->addWidget(browser_, 1);
    auto* bar = new QDialogButtonBox(this);
    btn_ok = bar->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    btn_ok->setDefault(true);
    connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    bar->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(bar);
    setWindowTitle(tr("Info"));
}

void NoticeWindow::SetPage(const QString& html, const QUrl& url) {
    Q_UNUSED(url);  // the page is shown as received; nothing is loaded from its address
    browser_->setHtml(html);
    loaded_ = true;
    const QString title = browser_->documentTitle().simplified();
    setWindowTitle(title.isEmpty() ? tr("Info") : title);
}

void NoticeWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        btn_ok->setText(tr("&OK"));
        if (!loaded_ || browser_->documentTitle().simplified().isEmpty()) setWindowTitle(tr("Info"));
    }
    QDialog::changeEvent(e);
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmHelp_qn"));
    setProperty("helpContext", -1);  // F1 here does not open another help window
    resize(760, 620);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    btn_back = new QToolButton(this);
    btn_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    btn_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btn_home = new QToolButton(this);
    btn_home->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    btn_home->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    top->addWidget(btn_back);
    top->addWidget(btn_home);
    top->addStretch(1);
    layout->addLayout(top);
    browser_ = new LocalTextBrowser(QString(), this);
    layout->addWidget(browser_, 1);
    auto* bar = new QDialogButtonBox(this);
    btn_close = bar->addButton(tr("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(bar);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    connect(btn_back, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, btn_back, &QToolButton::setEnabled);
    connect(btn_home, &QToolButton::clicked, this, [this] {
        if (!home_.isEmpty()) browser_->setSource(QUrl::fromLocalFile(home_));
    });
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString t = browser_->documentTitle().simplified();
        setWindowTitle(t.isEmpty() ? tr("Help") : t);
    });
    btn_back->setEnabled(false);
    Retranslate();
}

void HelpWindow::OpenPage(const QString& file) {
    const QFileInfo fi(file);
    browser_->setRoot(fi.absolutePath());
    home_ = QDir(fi.absolutePath()).filePath(QStringLiteral("main.html"));
    if (!QFileInfo::exists(home_)) home_ = fi.absoluteFilePath();
    browser_->clearHistory();
    browser_->setSource(QUrl::fromLocalFile(fi.canonicalFilePath()));
}

QString HelpWindow::currentFile() const { return browser_->source().toLocalFile(); }

void HelpWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) Retranslate();
    QDialog::changeEvent(e);
}

void HelpWindow::Retranslate() {
    btn_back->setText(tr("Back"));
    btn_home->setText(tr("Contents"));
    btn_close->setText(tr("Close"));
    const QString t = browser_->documentTitle().simplified();
    setWindowTitle(t.isEmpty() ? tr("Help") : t);
}

}  // namespace undelix::net
