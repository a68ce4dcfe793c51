/*
 * Shows a notice page's HTML in a stay-on-top dialog with a single OK button. The browser has no
 * root, so of the page's resources only qrc: ones load. The caption reads "Info" until SetPage
 * puts in the page's own title.
 */
#include "notice_window.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace undelix::net {

NoticeWindow::NoticeWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("noticeWindow"));
    resize(799, 635);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    browser_ = new LocalTextBrowser(QString(), this);
    browser_->setMinimumSize(200, 150);
    layout->addWidget(browser_, 1);
    auto* bar = new QDialogButtonBox(this);
    // As the default button, OK also takes the Enter key.
    btn_ok = bar->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    btn_ok->setDefault(true);
    connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    bar->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(bar);
    setWindowTitle(tr("Info"));
}

void NoticeWindow::SetPage(const QString& html, const QUrl& url) {
    Q_UNUSED(url);  // the page is shown as received; nothing is loaded from its address
    // The HTML is shown as given. Images and other resources it names still go through the
    // browser's load check.
    browser_->setHtml(html);
    // Tells changeEvent that a page is in, so a language change leaves the page's title alone.
    loaded_ = true;
    const QString title = browser_->documentTitle().simplified();
    setWindowTitle(title.isEmpty() ? tr("Info") : title);
}

void NoticeWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) {
        btn_ok->setText(tr("&OK"));
        // The translated "Info" replaces the caption only when no page is in or the page has no
        // title.
        if (!loaded_ || browser_->documentTitle().simplified().isEmpty()) setWindowTitle(tr("Info"));
    }
    QDialog::changeEvent(e);
}

}  // namespace undelix::net
