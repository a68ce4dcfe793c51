/*
 * A modal dialog asking whether to recover every file of a folder that also holds non-deleted
 * files, or only the deleted ones. AskRecoveryOptions builds it, preloads the path and the current
 * choice, runs it and writes the radio state back into allFiles. It returns the exec result so the
 * caller can tell OK from Cancel.
 */
#include "frmrecycleoptions.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace undelix::app {

TformRecycleOptions::TformRecycleOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("formRecycleOptions"));
    setWindowTitle(tr("Recovery Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("The selected folder contains non-deleted files, too:"), this));
    lb_path = new QLabel(this);
    lb_path->setTextFormat(Qt::PlainText);  // a path from the scanned volume
    QFont bold = lb_path->font();
    bold.setBold(true);
    lb_path->setFont(bold);
    lb_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lb_path->setWordWrap(true);
    layout->addWidget(lb_path);
    layout->addSpacing(4);
    layout->addWidget(new QLabel(tr("Please choose an action:"), this));
    rb_all = new QRadioButton(tr("Recover all Files"), this);
    rb_deleted = new QRadioButton(tr("Recover deleted Files only"), this);
    rb_all->setObjectName(QStringLiteral("rb_all"));
    rb_deleted->setObjectName(QStringLiteral("rb_deleted"));
    layout->addWidget(rb_all);
    layout->addWidget(rb_deleted);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumSize(463, 191);
    // Deleted files only is the default, which SetAllFiles may then override.
    rb_deleted->setChecked(true);
}

void TformRecycleOptions::SetPath(const QString& path) { lb_path->setText(path); }
// Both buttons share a parent, so they are auto-exclusive: checking one unchecks the other.
void TformRecycleOptions::SetAllFiles(bool all) { (all ? rb_all : rb_deleted)->setChecked(true); }
bool TformRecycleOptions::AllFiles() const { return rb_all->isChecked(); }

int AskRecoveryOptions(QWidget* parent, const QString& path, bool& allFiles) {
    TformRecycleOptions dialog(parent);
    dialog.SetPath(path);
    dialog.SetAllFiles(allFiles);
    const int result = dialog.exec();
    // Written back whatever the result, so after Cancel allFiles may still hold a changed choice;
    // callers go by the returned code.
    allFiles = dialog.AllFiles();
    return result;
}

}  // namespace undelix::app
