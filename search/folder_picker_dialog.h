// "Choose Folder": a second view on the main window's folder-tree model, so browsing here
// leaves the main tree's selection and file list alone.
#pragma once

#include "search_dialog.h"

#include <QDialog>
#include <QModelIndex>

class QAbstractItemModel;
class QTreeView;

namespace undelix::search {

class FolderPickerDialog : public QDialog {
    Q_OBJECT
public:
    FolderPickerDialog(QAbstractItemModel* model, const QModelIndex& current, QWidget* parent = nullptr);
    QTreeView* tree() const { return tree_; }
    QModelIndex selectedIndex() const;

private:
    QTreeView* tree_;
};

// Shows the chooser; on OK with a folder selected, resolve() turns it into the chosen folder.
bool ChooseFolder(QAbstractItemModel* model, const QModelIndex& current,
                  const std::function<ChosenFolder(const QModelIndex&)>& resolve, ChosenFolder* out,
                  QWidget* parent = nullptr);

}  // namespace undelix::search
