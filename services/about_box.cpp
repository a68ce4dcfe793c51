/*
 * Builds the modal about box on the frameless window base: the constructor lays out a grey band,
 * the product name, the version, the support and report texts, the credits and a corner picture,
 * and retranslate then fills every text. retranslate runs once from the constructor, before the
 * fixed size is taken, and again on each language change, so every translated string is set there.
 * The report line shows only when IssueTrackerAddress accepts the configured tracker setting.
 * ShowAbout creates the box on the stack and runs it modally.
 */
#include "about_box.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "gradient_line.h"
#include "program_state.h"
#include "settings.h"

namespace undelix {

namespace {
constexpr int kWidth = 574;  // the box's fixed width
constexpr int kSideMargin = 28;
}  // namespace

AboutBox::AboutBox(QWidget* parent, const QString& extraText) : FramelessWindow(parent, 60), extra_(extraText) {
    setObjectName(QStringLiteral("aboutBox"));
    // Only the close button shows; LockFormSizing later keeps maximise hidden as well.
    header()->setButtons(false, false, true);

    auto* lay = new QVBoxLayout(content());
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // A 5-pixel grey strip right under the header band, in the same grey as the separator lines.
    auto* greyBand = new QWidget(content());
    greyBand->setFixedHeight(5);
    greyBand->setAutoFillBackground(true);
    QPalette gp = greyBand->palette();
    gp.setColor(QPalette::Window, QColor(0xD7, 0xD7, 0xD7));
    greyBand->setPalette(gp);
    lay->addWidget(greyBand);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kSideMargin, 18, kSideMargin, 0);
    body->setSpacing(8);
    lb_product = new QLabel(content());
    lb_product->setObjectName(QStringLiteral("lb_product"));
    QFont pf = lb_product->font();
    pf.setPointSizeF(pf.pointSizeF() * 1.8);
    pf.setBold(true);
    lb_product->setFont(pf);
    lbl_Version = new QLabel(content());
    lbl_Version->setObjectName(QStringLiteral("lbl_Version"));
    lbl_Version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(lb_product);
    body->addWidget(lbl_Version);

    auto makeLine = [this] {
        auto* l = new GradientLine(content());
        l->setMainColor(QColor(0xD7, 0xD7, 0xD7));  // 14145495
        l->setGradientColorTo(Qt::white);
        l->setGradientWidth(30);
        return l;
    };
    body->addSpacing(4);
    body->addWidget(makeLine());
    lb_support = new QLabel(content());
    lb_support->setObjectName(QStringLiteral("lb_support"));
    lb_support->setWordWrap(true);
    lb_support->setTextInteractionFlags(Qt::TextBrowserInteraction);
    body->addWidget(lb_support);
    lb_report = new QLabel(content());
    lb_report->setObjectName(QStringLiteral("lb_report"));
    lb_report->setTextFormat(Qt::RichText);
    lb_report->setTextInteractionFlags(Qt::TextBrowserInteraction);
    lb_report->setOpenExternalLinks(true);
    body->addWidget(lb_report);
    body->addWidget(makeLine());
    lb_creditsTitle = new QLabel(content());
    QFont bf = lb_creditsTitle->font();
    bf.setBold(true);
    lb_creditsTitle->setFont(bf);
    body->addWidget(lb_creditsTitle);
    credits_ = new QTextBrowser(content());
    credits_->setObjectName(QStringLiteral("credits"));
    // Links are not followed inside the browser, whose text is set as plain text.
    credits_->setOpenLinks(false);
    credits_->setFrameShape(QFrame::NoFrame);
    credits_->document()->setDocumentMargin(0);
    // Stretch factor 1: the credits take whatever height the fixed box leaves after the labels.
    body->addWidget(credits_, 1);
    lay->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addStretch(1);
    auto* corner = new QLabel(content());
    corner->setObjectName(QStringLiteral("img_corner"));
    LoadCornerImage(corner);
    bottom->addWidget(corner, 0, Qt::AlignRight | Qt::AlignBottom);
    lay->addLayout(bottom);

    ApplyBandColours(header());
    // Texts are set before resize and LockFormSizing, so the support label's minimum height
    // already counts when the size is fixed.
    retranslate();
    resize(kWidth, 456);
    // The box is fixed at 574 by 456 pixels and loses its maximise button.
    LockFormSizing();
    if (!parent) {
        // Centred on the primary screen's available area: for a 1920 by 1040 area at the origin,
        // the top-left goes to (959 − 286, 519 − 227) = (673, 292).
        if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    }
}

void AboutBox::retranslate() {
    setWindowTitle(tr("Information"));
    header()->setCaption(tr("About this Product"));
    lb_product->setText(QString::fromLatin1(ProductName));
    lbl_Version->setText(tr("Version %1").arg(ProgramVersionText()));
    lb_support->setText(tr("Undelix finds deleted files on FAT12, FAT16, FAT32, exFAT and NTFS volumes and copies them "
                           "back out. The scanned drive or image is only ever read, never written.\n"
                           "Support: please describe the drive, the file system and what you tried."));
    // A setting's address becomes a link: only a web address, and escaped.
    const QUrl tracker = IssueTrackerAddress();
    // Hidden rather than emptied, so no blank line remains when no address is accepted.
    lb_report->setVisible(!tracker.isEmpty());
    if (!tracker.isEmpty()) {
        // Encoded, then HTML-escaped, so quotes or angle brackets in the setting cannot end the
        // href attribute or add markup.
        const QString address = tracker.toString(QUrl::FullyEncoded).toHtmlEscaped();
        // The address on a line of its own: a long one is never wrapped into the text above.
        lb_report->setText(tr("Found a problem? Please report it:").toHtmlEscaped() +
                           QStringLiteral("<br><a href=\"%1\">%1</a>").arg(address));
    }
    // The layout sizes a wrapped label by its own guess of the width, which cuts a longer
    // (German) text short: its height is reserved for the width it really gets.
    lb_support->setMinimumHeight(lb_support->heightForWidth(kWidth - 2 * kSideMargin));
    lb_creditsTitle->setText(tr("Credits"));
    // qVersion names the Qt library loaded at run time, which can differ from the one the program
    // was built against.
    QString text = tr("Built with Qt %1 (LGPL).").arg(QString::fromLatin1(qVersion()));
    // The extra text follows on a line of its own.
    if (!extra_.isEmpty()) text += QLatin1Char('\n') + extra_;
    credits_->setPlainText(text);
}

// Empty when there is no configuration or the setting is empty, or when the parsed address is
// invalid, has no host, or has any scheme but http or https; a file: address, for one, is
// rejected.
QUrl AboutBox::IssueTrackerAddress() {
    const Settings* config = GlobalConfig();
    if (!config || config->IssueTrackerUrl.isEmpty()) return {};
    const QUrl url(config->IssueTrackerUrl, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return {};
    return url;
}

void AboutBox::changeEvent(QEvent* e) {
    // Retranslated before the base class sees the event.
    if (e->type() == QEvent::LanguageChange) retranslate();
    FramelessWindow::changeEvent(e);
}

void ShowAbout(QWidget* parent, const QString& extraText) {
    // On the stack: exec blocks until the box closes, and then the box is destroyed with its
    // widgets.
    AboutBox box(parent, extraText);
    box.exec();
}

}  // namespace undelix
