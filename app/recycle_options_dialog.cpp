/*
 * Asks two questions before a recovery. RecycleOptionsDialog shows a folder path and two radio
 * buttons: recover all files, or only the deleted ones. AskRecoveryOptions runs that dialog
 * modally with a preselection and copies the choice back. ChooseRecoveryDestination runs Qt's own
 * folder dialog with two extra check boxes, and copies their states back only when a folder was
 * accepted.
 */
#include "recycle_options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace undelix::app {

RecycleOptionsDialog::RecycleOptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("recycleOptionsDialog"));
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
    // Both buttons have this dialog as parent, so Qt's auto-exclusive radio buttons allow only one
    // of them to be checked; SetAllFiles depends on that to clear the other.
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
    // Deleted files only is the starting choice until SetAllFiles overrides it.
    rb_deleted->setChecked(true);
}

void RecycleOptionsDialog::SetPath(const QString& path) { lb_path->setText(path); }
// Checking one button clears the other through auto-exclusion, so a following AllFiles call
// returns `all`.
void RecycleOptionsDialog::SetAllFiles(bool all) { (all ? rb_all : rb_deleted)->setChecked(true); }
bool RecycleOptionsDialog::AllFiles() const { return rb_all->isChecked(); }

int AskRecoveryOptions(QWidget* parent, const QString& path, bool& allFiles) {
    RecycleOptionsDialog dialog(parent);
    dialog.SetPath(path);
    dialog.SetAllFiles(allFiles);
    // Blocks in a local event loop until OK, Cancel or the window's close.
    const int result = dialog.exec();
    // Read back whatever the result; the caller tells OK from Cancel by the returned code,
    // QDialog::Accepted or QDialog::Rejected.
    allFiles = dialog.AllFiles();
    return result;
}

QString ChooseRecoveryDestination(QWidget* parent, const QString& title, const QString& start, bool& keepFolders,
                                  bool& restoreTimes) {
    // Qt's own dialog: the platform's cannot take the two options.
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName(QStringLiteral("recoveryDestination"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    auto* keep = new QCheckBox(RecycleOptionsDialog::tr("Keep folder structure"), &dialog);
    keep->setObjectName(QStringLiteral("cb_keepFolders"));
    keep->setToolTip(RecycleOptionsDialog::tr("Each file goes into the folders that held it on the volume; "
                                             "off: all files land in the chosen folder."));
    keep->setChecked(keepFolders);
    auto* times = new QCheckBox(RecycleOptionsDialog::tr("Restore file times"), &dialog);
    times->setObjectName(QStringLiteral("cb_restoreTimes"));
    times->setToolTip(RecycleOptionsDialog::tr("Recovered files get the modification and access times they had on the volume."));
    times->setChecked(restoreTimes);
    // Qt's widget-based file dialog lays itself out in a grid; the option row goes into the first
    // free row, rowCount(), and spans every column. If the layout is not a grid, the boxes are not
    // placed.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* row = new QHBoxLayout;
        row->addWidget(keep);
        row->addSpacing(16);
        row->addWidget(times);
        row->addStretch(1);
        grid->addLayout(row, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Cancel or an empty selection returns an empty string and leaves both flags as the caller
    // passed them.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    keepFolders = keep->isChecked();
    restoreTimes = times->isChecked();
    return dialog.selectedFiles().constFirst();
}

}  // namespace undelix::app
