/*
 * A stay-on-top, non-modal progress window for a recovery. It shows the current file, folder and
 * size, an item bar and a total bar. The Cancel button and the header's close button both lead to
 * btn_cancelClick, which sets the flag read by Cancelled and emits CancelRequested. Each value
 * label keeps its full text in a "fullText" property and shows an elided copy, redone on every
 * resize. Reset restores the starting state and is meant to run before each new command.
 */
#include "formrecoverstatus.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace undelix::app {

TfrmRecoverStatus::TfrmRecoverStatus(QWidget* parent) : TQuillonBorderlessForm(parent, 48) {
    setObjectName(QStringLiteral("frmRecoverStatus"));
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
    // The Ignored horizontal policy keeps a long file or folder name from widening the form. The
    // 50-pixel minimum matches the floor SetElided uses.
    for (QLabel* l : {lb_file, lb_folder, lb_size}) {
        l->setTextFormat(Qt::PlainText);  // names come from the scanned volume
        l->setMinimumWidth(50);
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
        b->setRange(0, 100);
        b->setTextVisible(true);
        b->setFixedHeight(16);
    }
    lb_totalCaption = new QLabel(content());
    layout->addWidget(ProgressBar1);
    layout->addWidget(lb_totalCaption);
    layout->addWidget(pg_total);
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    btn_cancel = new QPushButton(content());
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setMinimumWidth(90);
    row->addWidget(btn_cancel);
    layout->addLayout(row);
    connect(btn_cancel, &QPushButton::clicked, this, &TfrmRecoverStatus::btn_cancelClick);
    // Closing from the header counts as a cancel, so the recovery is told to stop rather than left
    // running unseen.
    connect(header(), &TQuillonHeaderBand::closeClicked, this, &TfrmRecoverStatus::btn_cancelClick);
    Retranslate();
    resize(478, 254);
    LockFormSizing();
    // Puts the window into the same starting state it gets before each later command.
    Reset();
}

void TfrmRecoverStatus::Retranslate() {
    setWindowTitle(tr("Recovering..."));
    header()->setCaption(tr("Recovering..."));
    lb_wait->setText(tr("Please wait until the recover process has been finished."));
    lb_fileCaption->setText(tr("File:"));
    lb_folderCaption->setText(tr("Folder:"));
    lb_sizeCaption->setText(tr("Size:"));
    lb_totalCaption->setText(tr("Total:"));
    btn_cancel->setText(tr("Cancel"));
}

void TfrmRecoverStatus::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) Retranslate();
    TQuillonBorderlessForm::changeEvent(e);
}

// Undoes btn_cancelClick: the flag is cleared, the button re-enabled and the wait text restored.
// The total bar is shown again in case SetTotalVisible hid it.
void TfrmRecoverStatus::Reset() {
    FCancel = false;
    btn_cancel->setEnabled(true);
    lb_wait->setText(tr("Please wait until the recover process has been finished."));
    ProgressBar1->setValue(0);
    pg_total->setValue(0);
    pg_total->setVisible(true);
    lb_totalCaption->setVisible(true);
    for (QLabel* l : {lb_file, lb_folder, lb_size}) {
        l->clear();
        l->setProperty("fullText", QString());
        l->setToolTip({});
    }
}

// The full text is stored before eliding, so later resizes start from the whole name and never
// from a shortened one. Middle elision keeps both the start and the end of a path. The floor of 50
// covers a label not yet laid out, whose width is still zero.
void TfrmRecoverStatus::SetElided(QLabel* label, const QString& text) {
    label->setProperty("fullText", text);
    label->setToolTip(text.toHtmlEscaped());  // a tool tip takes markup
    const int width = std::max(50, label->width());
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
}

void TfrmRecoverStatus::resizeEvent(QResizeEvent* e) {
    TQuillonBorderlessForm::resizeEvent(e);
    // Each label is elided again from its stored full text, so a wider window shows more of the
    // name.
    for (QLabel* l : {lb_file, lb_folder, lb_size}) SetElided(l, l->property("fullText").toString());
}

void TfrmRecoverStatus::UpdateStatus(const QString& filestr, const QString& folderstr, const QString& sizestr,
                                     int progress) {
    // Compares against the stored full text, not the shown elided one. A file reported again on
    // every tick therefore causes no new eliding, and only a changed value is redrawn.
    const std::pair<QLabel*, const QString*> values[] = {{lb_file, &filestr}, {lb_folder, &folderstr}, {lb_size, &sizestr}};
    for (const auto& [label, text] : values)
        if (label->property("fullText").toString() != *text) SetElided(label, *text);
    if (ProgressBar1->value() != progress) ProgressBar1->setValue(progress);
}

// Like UpdateStatus, the bar is touched only when the value changed.
void TfrmRecoverStatus::SetTotal(int percent) {
    if (pg_total->value() != percent) pg_total->setValue(percent);
}

void TfrmRecoverStatus::SetTotalVisible(bool visible) {
    pg_total->setVisible(visible);
    lb_totalCaption->setVisible(visible);
}

// Only flags the request: the button is disabled so a second click emits nothing more, and the
// recovery itself stops when its caller checks Cancelled or handles the signal.
void TfrmRecoverStatus::btn_cancelClick() {
    FCancel = true;
    btn_cancel->setEnabled(false);
    lb_wait->setText(tr("Stopping after the current file..."));
    emit CancelRequested();
}

}  // namespace undelix::app
