// Moving about the browser as in a file manager: folders opened from the file list (the tree
// follows), the way up, the path bar above the list, and the order Tab takes through the window.
#include "main_window.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "list_filter_box.h"
#include "path_bar.h"
#include "preview_pane.h"

namespace undelix::app {

void MainWindow::ShowPath(const QModelIndex& node) {
    pathNodes_.clear();
    QStringList captions;
    QList<QIcon> icons;
    for (QModelIndex i = node; i.isValid(); i = i.parent()) {
        pathNodes_.insert(pathNodes_.begin(), QPersistentModelIndex(i));
        captions.prepend(i.data().toString());
        icons.prepend(i.data(Qt::DecorationRole).value<QIcon>());
    }
    pathBar_->SetParts(captions, icons);
}

bool MainWindow::OpenChildNode(const QModelIndex& parent, int64_t id, int64_t idEx) {
    for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
        const QModelIndex child = treeModel_->index(r, 0, parent);
        const NodeData* n = treeModel_->node(child);
        if (!n || !n->entry) continue;
        const int64_t childId = n->entry->lEntryID, childIdEx = n->entry->lEntryIDEx;  // packed: copied
        if (childId == id && childIdEx == idEx) {
            tv_folders->setCurrentIndex(child);
            tv_folders->scrollTo(child);
            return true;
        }
    }
    return false;
}

void MainWindow::OpenFolder(PItemData folder) {
    if (!folder || !folder->bisDirectory) return;
    const QModelIndex parent = tv_folders->currentIndex();
    if (!parent.isValid()) return;
    const int64_t id = folder->lEntryID, idEx = folder->lEntryIDEx;
    openingParent_ = QPersistentModelIndex();
    // The tree shows the way: the node opens, and its children come from the worker when it
    // had not been opened before.
    tv_folders->expand(parent);
    if (OpenChildNode(parent, id, idEx)) return;
    if (treeModel_->canFetchMore(parent)) treeModel_->fetchMore(parent);
    openingParent_ = QPersistentModelIndex(parent);
    openingFolder_ = {id, idEx};
}

void MainWindow::GoUp() {
    const QModelIndex current = tv_folders->currentIndex();
    const QModelIndex parent = current.parent();
    if (!parent.isValid()) return;
    const NodeData* n = treeModel_->node(current);
    cameFrom_ = n ? n->entry : nullptr;
    tv_folders->setCurrentIndex(parent);
    tv_folders->scrollTo(parent);
}

void MainWindow::FitTreeWidth() {
    // The top nodes' captions whole, with the indentation of a level below them; never again
    // once the user has moved the divider or brought a width from the last run.
    if (treeWidthKept_) return;
    int need = 0;
    const QFontMetrics fm(tv_folders->font());
    for (int r = 0; r < treeModel_->rowCount(); ++r)
        need = std::max(need, fm.horizontalAdvance(treeModel_->index(r, 0).data().toString()));
    need += tv_folders->indentation() * 2 + tv_folders->iconSize().width() + 40;
    if (tv_folders->width() >= need) return;  // wide enough: it never shrinks from scan to scan
    const int total = split_browser->width() > 0 ? split_browser->width() : 900;
    const int tree = std::clamp(need, tv_folders->minimumWidth(), std::max(tv_folders->minimumWidth(), total / 3));
    split_browser->setSizes({tree, std::max(100, total - tree)});
}

void MainWindow::SetFocusChain() {
    QList<QWidget*> chain;
    auto add = [&chain](QWidget* w) {
        if (w && !chain.contains(w)) chain << w;
    };
    add(ribbon_->tabBar());
    for (QToolBar* bar : {tb_home, tb_view}) {
        for (QAction* a : bar->actions()) {
            QWidget* w = bar->widgetForAction(a);
            if (!qobject_cast<QToolButton*>(w)) continue;
            // Tool bars keep their buttons out of the Tab order; these are the only way to
            // their commands for the keyboard besides the shortcuts.
            w->setFocusPolicy(Qt::TabFocus);
            add(w);
        }
    }
    for (QWidget* w : std::initializer_list<QWidget*>{pnnav_filetypes, pnnav_searchresults, btn_newscan2, btn_newsearch2}) {
        w->setFocusPolicy(Qt::TabFocus);
        add(w);
    }
    add(tv_folders);
    for (QWidget* w : pathBar_->FocusOrder()) add(w);
    add(filterBoxes_[0]);
    add(lv_File->Report());
    add(lv_File->Icons());
    add(filterBoxes_[1]);
    add(lv_search->Report());
    add(lv_search->Icons());
    add(btn_cancelsearch);
    // The preview's own controls keep their order, after the lists.
    if (previewPane_) {
        for (QWidget* w : previewPane_->findChildren<QWidget*>())
            if (w->focusPolicy() & Qt::TabFocus) add(w);
    }
    for (int i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace undelix::app
