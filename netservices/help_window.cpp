/*
 * Builds a top-level help window around a LocalTextBrowser, with Back and Contents buttons above
 * it and a Close button below. OpenPage points the browser at a page, makes that page's folder the
 * only folder it may load from, and picks the Contents target. The window title follows the shown
 * page's title, falling back to "Help", and Retranslate reapplies every visible text when the
 * language changes.
 */
#include "help_window.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace undelix::net {

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
    setObjectName(QStringLiteral("helpWindow"));
    // The application-wide F1 filter reads this property from the window and ignores F1 when it is
    // negative.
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
    // With an empty root the browser refuses every non-qrc resource until OpenPage sets the
    // folder.
    browser_ = new LocalTextBrowser(QString(), this);
    layout->addWidget(browser_, 1);
    auto* bar = new QDialogButtonBox(this);
    btn_close = bar->addButton(tr("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(bar);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    connect(btn_back, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(browser_, &QTextBrowser::backwardAvailable, btn_back, &QToolButton::setEnabled);
    // Contents does nothing until OpenPage has set home_.
    connect(btn_home, &QToolButton::clicked, this, [this] {
        if (!home_.isEmpty()) browser_->setSource(QUrl::fromLocalFile(home_));
    });
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString t = browser_->documentTitle().simplified();
        setWindowTitle(t.isEmpty() ? tr("Help") : t);
    });
    // Stays disabled until the browser reports history to go back to.
    btn_back->setEnabled(false);
    Retranslate();
}

// The root is set before setSource, so the page itself passes the browser's load check. Contents
// goes to main.html beside the page, or to the page itself when there is none. The history is
// cleared so Back never returns to pages of a previously opened folder.
void HelpWindow::OpenPage(const QString& file) {
    const QFileInfo fi(file);
    browser_->setRoot(fi.absolutePath());
    home_ = QDir(fi.absolutePath()).filePath(QStringLiteral("main.html"));
    if (!QFileInfo::exists(home_)) home_ = fi.absoluteFilePath();
    browser_->clearHistory();
    browser_->setSource(QUrl::fromLocalFile(fi.canonicalFilePath()));
}

// Empty when the current source is not a local file.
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
