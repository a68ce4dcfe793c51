/*
 * Shows a modal tree over a caller's folder model and hands the picked index to a resolver. The
 * constructor builds the view on the shared model and preselects the caller's current index;
 * ChooseFolder runs the dialog and reads selectedIndex only after OK.
 */
#include "folder_picker_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace undelix::search {

FolderPickerDialog::FolderPickerDialog(QAbstractItemModel* model, const QModelIndex& current, QWidget* parent)
    : QDialog(parent), tree_(new QTreeView) {
    setObjectName(QStringLiteral("folderPickerDialog"));
    setWindowTitle(tr("Choose Folder"));
    setFixedSize(421, 403);
    auto* layout = new QVBoxLayout(this);
    tree_->setModel(model);
    tree_->setHeaderHidden(true);
    // Only column 0 stays visible, so the tree shows folder names alone whatever other columns the
    // model has.
    for (int c = 1; c < model->columnCount(); ++c) tree_->hideColumn(c);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    if (current.isValid()) {
        tree_->setCurrentIndex(current);
        tree_->scrollTo(current);
    }
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QModelIndex FolderPickerDialog::selectedIndex() const {
    const QModelIndexList sel = tree_->selectionModel()->selectedIndexes();
    // With nothing selected the current index is used, which may itself be invalid.
    return sel.isEmpty() ? tree_->currentIndex() : sel.first();
}

bool ChooseFolder(QAbstractItemModel* model, const QModelIndex& current,
                  const std::function<ChosenFolder(const QModelIndex&)>& resolve, ChosenFolder* out, QWidget* parent) {
    FolderPickerDialog dlg(model, current, parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    const QModelIndex chosen = dlg.selectedIndex();
    // On Cancel or without a valid index, false is returned and *out is left untouched; resolve
    // runs only for a valid index.
    if (!chosen.isValid()) return false;
    *out = resolve(chosen);
    return true;
}

}  // namespace undelix::search
