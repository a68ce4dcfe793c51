/*
 * Shows a recovery's progress in a frameless, non-modal window kept on top, and builds the summary
 * box shown afterwards. The caller resets the window, then feeds it the current file, folder and
 * size with a per-file percent, the total percent and the counts. The three value labels keep
 * their full text in a "fullText" property and are re-elided to their width on each resize.
 * Cancel, from the button or from the header, only sets a flag, disables the button and emits
 * CancelRequested. The summary box offers to open the destination and, when files failed, to save
 * the failure list as text.
 */
#include "recover_status_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#include "size_text.h"

namespace undelix::app {

RecoverStatusWindow::RecoverStatusWindow(QWidget* parent) : FramelessWindow(parent, 48) {
    setObjectName(QStringLiteral("recoverStatusWindow"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(false);
    header()->setButtons(false, false, true);
    auto* layout = new QVBoxLayout(content());
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(6);
    lb_wait = new QLabel(content());
    lb_wait->setWordWrap(true);
    layout->addWidget(lb_wait);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    lb_fileCaption = new QLabel(content());
    lb_folderCaption = new QLabel(content());
    lb_sizeCaption = new QLabel(content());
    lb_file = new QLabel(content());
    lb_folder = new QLabel(content());
    lb_size = new QLabel(content());
    lb_file->setObjectName(QStringLiteral("lb_file"));
    lb_folder->setObjectName(QStringLiteral("lb_folder"));
    lb_size->setObjectName(QStringLiteral("lb_size"));
    for (QLabel* l : {lb_file, lb_folder, lb_size}) {
        l->setTextFormat(Qt::PlainText);  // names come from the scanned volume
        l->setMinimumWidth(50);
        // The Ignored horizontal policy lets these labels shrink below their text, so a long name
        // cannot widen the window; SetElided fits the text to the width instead.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QFont bold = lb_fileCaption->font();
    bold.setBold(true);
    for (QLabel* l : {lb_fileCaption, lb_folderCaption, lb_sizeCaption}) l->setFont(bold);
    grid->addWidget(lb_fileCaption, 0, 0);
    grid->addWidget(lb_file, 0, 1);
    grid->addWidget(lb_folderCaption, 1, 0);
    grid->addWidget(lb_folder, 1, 1);
    grid->addWidget(lb_sizeCaption, 2, 0);
    grid->addWidget(lb_size, 2, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    ProgressBar1 = new QProgressBar(content());
    pg_total = new QProgressBar(content());
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    pg_total->setObjectName(QStringLiteral("pg_total"));
    for (QProgressBar* b : {ProgressBar1, pg_total}) {
        // Both bars run from 0 to 100, so callers pass percents.
        b->setRange(0, 100);
        b->setTextVisible(true);
        b->setFixedHeight(16);
    }
    lb_totalCaption = new QLabel(content());
    lb_counts = new QLabel(content());
    lb_counts->setObjectName(QStringLiteral("lb_counts"));
    lb_counts->setWordWrap(true);  // the rate and time left go to a second line where they must
    layout->addWidget(ProgressBar1);
    layout->addWidget(lb_totalCaption);
    layout->addWidget(pg_total);
    layout->addWidget(lb_counts);
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    btn_cancel = new QPushButton(content());
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setMinimumWidth(90);
    row->addWidget(btn_cancel);
    layout->addLayout(row);
    connect(btn_cancel, &QPushButton::clicked, this, &RecoverStatusWindow::RequestCancel);
    // The header's close signal requests a cancel just as the Cancel button does.
    connect(header(), &HeaderBand::closeClicked, this, &RecoverStatusWindow::RequestCancel);
    Retranslate();
    resize(478, 296);
    LockFormSizing();
    // Reset runs last, so a new window starts with cleared labels and a running timer.
    Reset();
}

void RecoverStatusWindow::Retranslate() {
    setWindowTitle(tr("Recovering..."));
    header()->setCaption(tr("Recovering..."));
    lb_wait->setText(tr("Please wait until the recover process has been finished."));
    lb_fileCaption->setText(tr("File:"));
    lb_folderCaption->setText(tr("Folder:"));
    lb_sizeCaption->setText(tr("Size:"));
    lb_totalCaption->setText(tr("Total:"));
    btn_cancel->setText(tr("Cancel"));
}

void RecoverStatusWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) Retranslate();
    FramelessWindow::changeEvent(e);
}

// Called before each recovery. It clears the cancel flag, shows the total bar again, restarts the
// timer behind the rate, and empties the labels along with their stored full text.
void RecoverStatusWindow::Reset() {
    cancel_ = false;
    btn_cancel->setEnabled(true);
    // This restores the wait text that RequestCancel replaced.
    lb_wait->setText(tr("Please wait until the recover process has been finished."));
    ProgressBar1->setValue(0);
    pg_total->setValue(0);
    pg_total->setVisible(true);
    lb_totalCaption->setVisible(true);
    lb_counts->clear();
    started_.start();
    for (QLabel* l : {lb_file, lb_folder, lb_size}) {
        l->clear();
        // fullText is cleared too, so UpdateStatus does not skip a first value that equals the old
        // one and leave the label blank.
        l->setProperty("fullText", QString());
        l->setToolTip({});
    }
}

// Stores the full text for later resizes, shows it escaped in the tool tip, and elides the middle
// to the label's width with a floor of 50 pixels, so a label not yet laid out still shows 50
// pixels of text.
void RecoverStatusWindow::SetElided(QLabel* label, const QString& text) {
    label->setProperty("fullText", text);
    label->setToolTip(text.toHtmlEscaped());  // a tool tip takes markup
    const int width = std::max(50, label->width());
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
}

void RecoverStatusWindow::resizeEvent(QResizeEvent* e) {
    FramelessWindow::resizeEvent(e);
    // Re-elides from the stored full text rather than from the already elided one.
    for (QLabel* l : {lb_file, lb_folder, lb_size}) SetElided(l, l->property("fullText").toString());
}

void RecoverStatusWindow::UpdateStatus(const QString& filestr, const QString& folderstr, const QString& sizestr,
                                     int progress) {
    // Only labels whose text changed are redone, and the bar only when its value changed, so
    // frequent calls with the same file cost little.
    const std::pair<QLabel*, const QString*> values[] = {{lb_file, &filestr}, {lb_folder, &folderstr}, {lb_size, &sizestr}};
    for (const auto& [label, text] : values)
        if (label->property("fullText").toString() != *text) SetElided(label, *text);
    if (ProgressBar1->value() != progress) ProgressBar1->setValue(progress);
}

void RecoverStatusWindow::SetTotal(int percent) {
    if (pg_total->value() != percent) pg_total->setValue(percent);
}

void RecoverStatusWindow::SetTotalVisible(bool visible) {
    pg_total->setVisible(visible);
    lb_totalCaption->setVisible(visible);
}

QString RecoverStatusWindow::CountsText(const RecoverProgress& p, qint64 elapsedMs) {
    const QLocale locale;
    // Each total is raised to at least its done count, so "x of y" never shows y below x. For
    // example, 50 MB in 10 s gives 5 MB/s, and 250 MB still to go gives 50 s. From 120 s the time
    // is shown in minutes, and under 1 s it is left out.
    const int64_t total = std::max(p.filesTotal, p.filesDone);
    QString text = tr("Files: %1 of %2").arg(locale.toString(qlonglong(p.filesDone)), locale.toString(qlonglong(total)));
    const int64_t bytesTotal = std::max(p.bytesTotal, p.bytesDone);
    text += QLatin1String(", ") + tr("%1 of %2").arg(FormatSize(p.bytesDone), FormatSize(bytesTotal));
    // A rate needs some time behind it to mean anything.
    if (elapsedMs >= 1000 && p.bytesDone > 0) {
        const double perSecond = double(p.bytesDone) * 1000.0 / double(elapsedMs);
        text += QLatin1String(", ") + tr("%1/s").arg(FormatSize(int64_t(perSecond)));
        const double left = double(bytesTotal - p.bytesDone) / perSecond;
        if (left >= 1)
            text += QLatin1String(", ") + (left < 120 ? tr("about %1 s left").arg(qRound(left))
                                                      : tr("about %1 min left").arg(qRound(left / 60)));
    }
    return text;
}

void RecoverStatusWindow::SetProgress(const RecoverProgress& progress) {
    // An invalid timer counts as no time elapsed, which leaves the rate out.
    lb_counts->setText(CountsText(progress, started_.isValid() ? started_.elapsed() : 0));
}

void RecoverStatusWindow::RequestCancel() {
    // The flag stays set until Reset, and disabling the button blocks a second click from it.
    cancel_ = true;
    btn_cancel->setEnabled(false);
    lb_wait->setText(tr("Stopping after the current file..."));
    emit CancelRequested();
}

QString FailureListText(const RecoverReport& report) {
    QString text;
    // One line per failure: the path, a tab, then the reason. The text is empty when nothing
    // failed.
    for (const RecoverFailure& f : report.failed) text += f.path + QLatin1Char('\t') + f.reason + QLatin1Char('\n');
    return text;
}

QMessageBox* MakeRecoverySummary(QWidget* parent, const QString& text, const RecoverReport& report,
                                 const QString& destination) {
    // The box shows a warning icon when the recovery was cancelled or any file failed, and an
    // information icon otherwise.
    const bool warning = report.cancelled || !report.failed.empty();
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, RecoverStatusWindow::tr("Recovery"),
                                text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("recoverySummary"));
    box->setTextFormat(Qt::PlainText);  // names from the scanned volume
    QPushButton* open = box->addButton(RecoverStatusWindow::tr("Open destination folder"), QMessageBox::ActionRole);
    QPushButton* save = nullptr;
    if (!report.failed.empty())
        save = box->addButton(RecoverStatusWindow::tr("Save list of failures..."), QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
    // The action buttons keep the box open: the user may want both.
    for (QPushButton* b : {open, save}) {
        // save is null when nothing failed, so the loop wires only the open button then.
        if (!b) continue;
        // Dropping every connection on the button, QMessageBox's own included, means a click no
        // longer closes the box, and only the lambda below answers it.
        b->disconnect();
        // report and destination are captured by value, so the handler does not depend on the
        // caller's objects after this returns.
        QObject::connect(b, &QPushButton::clicked, box, [box, b, open, report, destination] {
            if (b == open) {
                QDesktopServices::openUrl(QUrl::fromLocalFile(destination));
                return;
            }
            // The dialog suggests not-recovered.txt in the destination folder; an empty name means
            // the user cancelled it.
            const QString name = QFileDialog::getSaveFileName(
                box, RecoverStatusWindow::tr("Save list of failures"),
                QDir(destination).filePath(QStringLiteral("not-recovered.txt")), RecoverStatusWindow::tr("Text files (*.txt)"));
            if (name.isEmpty()) return;
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // failed write leaves no partial file. A failed open, a short write or a failed commit
            // each show the warning with the file's error text.
            QSaveFile out(name);
            const QByteArray bytes = FailureListText(report).toUtf8();
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                QMessageBox::warning(box, RecoverStatusWindow::tr("Save list of failures"),
                                     RecoverStatusWindow::tr("Cannot write \"%1\": %2").arg(name, out.errorString()));
        });
    }
    return box;
}

void ShowRecoverySummary(QWidget* parent, const QString& text, const RecoverReport& report, const QString& destination) {
    // The box is owned here and deleted when exec returns.
    std::unique_ptr<QMessageBox> box(MakeRecoverySummary(parent, text, report, destination));
    box->exec();
}

}  // namespace undelix::app
