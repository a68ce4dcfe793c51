// "Choose Folder": a second view on the main window's folder-tree model, so browsing here
// leaves the main tree's selection and file list alone.
#pragma once

#include "formadvancedsearch.h"

#include <QDialog>
#include <QModelIndex>

class QAbstractItemModel;
class QTreeView;

namespace undelix::search {

class Tformfolders : public QDialog {
    Q_OBJECT
public:
    Tformfolders(QAbstractItemModel* model, const QModelIndex& current, QWidget* parent = nullptr);
    QTreeView* tree() const { return tree_; }
    QModelIndex selectedIndex() const;

private:
    QTreeView* tree_;
};

// Shows the chooser; on OK with a folder selected, resolve() turns it into the chosen folder.
bool ChooseFolder(QAbstractItemModel* model, const QModelIndex& current,
                  const std::function<TChosenFolder(const QModelIndex&)>& resolve, TChosenFolder* out,
                  QWidget* parent = nullptr);

}  // namespace undelix::search
