// The main window's search page: the search dialog, the search on the volume worker, its
// results and the search in the Recycle Bin.
#include "main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "settings.h"
#include "recover_status_window.h"
#include "recycle_options_dialog.h"
#include "program_state.h"
#include "recycle_bin_view.h"
#include "language_flag.h"
#include "scan_wizard.h"
#include "size_text.h"
#include "about_box.h"
#include "online_services.h"
#include "star_delegate.h"
#include "volume_calls.h"
#include "volume_worker.h"
#include "preview_pane.h"
#include "folder_picker_dialog.h"

#include "app_pictures.h"

namespace undelix::app {

// ---- Search --------------------------------------------------------------------------------

bool MainWindow::BrowseSearchFolder(undelix::search::ChosenFolder* chosen) {
    // A second view on the same model: the main tree's selection and the file list stay.
    auto resolve = [this](const QModelIndex& index) {
        undelix::search::ChosenFolder c;
        const NodeData* n = treeModel_->node(index);
        if (n && n->entry) {
            c.id = n->entry->lEntryID;
            c.idEx = n->entry->lEntryIDEx;
            c.path = Text(n->entry->strFullPath);
        }
        if (c.path.isEmpty()) c.path = index.data().toString();
        // For a Recycle Bin node, recycled stays null when the pick is the bin node itself and
        // otherwise points at that node's dustbin entry, the same rule StartSearch uses for
        // currentBinEntry_.
        if (n && n->nodeType == NodeType::RecycleBin) c.recycled = index == treeModel_->BinNodeIndex() ? nullptr : n->dustbin;
        // These flags are set on every resolve, so the last folder resolved wins; StartSearch
        // reads them after the dialog to decide whether the Recycle Bin is searched.
        browsed_ = true;
        browsedBin_ = n && n->nodeType == NodeType::RecycleBin;
        return c;
    };
    return undelix::search::ChooseFolder(treeModel_, tv_folders->currentIndex(), resolve, chosen, this);
}

void MainWindow::StartSearch() {
    // A start is refused while browsing is off, while a search runs or while a recovery is in
    // progress, so only one search's shared cancel flag and counter are live at a time.
    if (!browserEnabled_ || searching_ || Recovering()) return;
    SetTabIndex(2);
    // The dialog is seeded with the last accepted mask and the Subfolders setting from the config;
    // the parent path is rebuilt below from the tree's current node.
    searchOptions_.wildMask = lastSearchMask_;
    searchOptions_.parentFolderPath.clear();
    _EnumOptions& o = searchOptions_.record;
    if (config_) o.bRecurseFolders = config_->SearchSubfolders ? 1 : 0;
    bool binStart = false;
    const QModelIndex cur = tv_folders->currentIndex();
    // Parent IDs are set this way: a node with an entry passes its entry IDs, a node without one
    // passes -2/-1, and an index without a node passes -2/-2. With no valid current index, the IDs
    // and currentBinEntry_ stay as the previous search left them.
    if (cur.isValid()) {
        if (const NodeData* n = treeModel_->node(cur)) {
            binStart = n->nodeType == NodeType::RecycleBin;
            // currentBinEntry_ is null for the bin node itself and for every non-bin node; only a
            // recycled folder under the bin keeps its dustbin pointer.
            currentBinEntry_ = binStart && cur != treeModel_->BinNodeIndex() ? n->dustbin : nullptr;
            if (n->entry) {
                o.lParentFolderID = n->entry->lEntryID;
                o.lParentFolderIDEx = n->entry->lEntryIDEx;
                searchOptions_.parentFolderPath = Text(n->entry->strFullPath);
                if (searchOptions_.parentFolderPath.isEmpty()) searchOptions_.parentFolderPath = n->Caption;
            } else {
                searchOptions_.parentFolderPath = n->Caption;
                o.lParentFolderID = -2;
                o.lParentFolderIDEx = -1;
            }
        } else {
            o.lParentFolderID = -2;
            o.lParentFolderIDEx = -2;
        }
    }
    // Both flags are cleared before the dialog, so only a Browse done in this dialog can override
    // binStart.
    browsed_ = browsedBin_ = false;
    auto browse = [this](undelix::search::ChosenFolder* chosen) { return BrowseSearchFolder(chosen); };
    // An injected dialog from prompts_ is used in place of the default one. It edits
    // searchOptions_ and currentBinEntry_ in place, and any result but Accepted returns before the
    // result list is touched.
    const auto dialog = prompts_.searchDialog ? prompts_.searchDialog : DefaultPrompts().searchDialog;
    if (dialog(this, &searchOptions_, &currentBinEntry_, browse) != QDialog::Accepted) return;
    // A folder chosen with Browse decides whether the Recycle Bin is searched.
    if (browsed_) binStart = browsedBin_;
    // Only an accepted dialog stores the mask and the Subfolders choice back.
    lastSearchMask_ = searchOptions_.wildMask;
    if (config_) config_->SearchSubfolders = o.bRecurseFolders != 0;

    mnu_recover->setEnabled(false);
    lv_search->Model()->Clear();
    lv_search->SetGroupsVisible(act_ViewGroup->isChecked());
    stb_panels[1][1]->setText(searchOptions_.parentFolderPath);
    // Each start bumps the generation. A worker result carrying an older number is dropped in the
    // delivered callback, so a slow earlier search cannot overwrite a newer list.
    const uint64_t generation = ++searchGeneration_;
    if (binStart) {
        // The Recycle Bin search runs synchronously on this thread and is never reported as
        // stopped; searching_ is not set and no ticker starts.
        SearchFinished(SearchRecycleBin(currentBinEntry_, searchOptions_), false);
        return;
    }
    // Each search gets a fresh flag and counter shared with its worker closure, so CancelSearch
    // and the ticker reach only the latest search while an older worker keeps its own.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto found = std::make_shared<std::atomic<int>>(0);
    searchCancel_ = cancel;
    searchFound_ = found;
    searching_ = true;
    stb_panels[1][0]->setText(tr("Searching..."));
    pg_search->show();
    btn_cancelsearch->show();
    // The ticker is created once and reused. Every 150 ms it shows the worker's running count
    // while searching_ holds, and SearchFinished stops it.
    if (!searchTicker_) {
        searchTicker_ = new QTimer(this);
        searchTicker_->setInterval(150);
        connect(searchTicker_, &QTimer::timeout, this, [this] {
            if (searching_ && searchFound_)
                stb_panels[1][0]->setText(tr("Searching... %1 found").arg(QLocale().toString(searchFound_->load())));
        });
    }
    searchTicker_->start();
    UpdateActions();
    // make_shared copies searchOptions_, so the worker reads a snapshot that later dialog edits
    // cannot change.
    auto options = std::make_shared<undelix::search::SearchOptions>(searchOptions_);
    const UndelfsHandle volume = Volume();
    // The list's settings now; the worker arranges the rows under them (a million rows read
    // and sorted on the GUI thread would freeze the window).
    const FileListModel* shown = lv_search->Model();
    // When the model cannot sort elsewhere, the raw rows go back to the GUI model's SetItems.
    // Otherwise a separate model on the worker gets the same groups, filter and sort before its
    // rows and is handed over whole.
    const bool sortHere = !shown->CanSortElsewhere();
    const int sortColumn = shown->SortColumn();
    const Qt::SortOrder sortOrder = shown->SortOrder();
    const bool groups = shown->GroupsVisible();
    const QString filter = shown->Filter();
    QThread* guiThread = thread();
    VolumeWorker::Instance().Post([this, volume, options, cancel, found, generation, sortHere, sortColumn, sortOrder,
                                   groups, filter, guiThread] {
        std::vector<PItemData> items;
        // A search cancelled before the worker reaches it skips enumeration and comes back empty
        // and stopped.
        if (!cancel->load()) {
            _EnumOptions record = options->enumOptions();  // its texts live in *options
            Enumerate(volume, record, [&](PItemData item) {
                // Icons are marked unset with -1. The count is stored relaxed because it only
                // feeds the display, and the callback hands the cancel flag back to Enumerate on
                // each item.
                item->iIconIndex = -1;
                items.push_back(item);
                found->store(static_cast<int>(items.size()), std::memory_order_relaxed);
                return cancel->load();
            });
        }
        const bool stopped = cancel->load();
        std::shared_ptr<FileListModel> sorted;
        // A stopped search is never pre-sorted, so its partial items go back raw.
        if (!sortHere && !stopped) {
            sorted = std::make_shared<FileListModel>();
            sorted->SetGroupsVisible(groups);
            sorted->SetFilter(filter);
            // Groups, filter and sort are set before SetItems; a negative column leaves the sort
            // unset.
            if (sortColumn >= 0) sorted->sort(sortColumn, sortOrder);
            sorted->SetItems(std::move(items));
            sorted->moveToThread(guiThread);  // it ends where it is adopted
            // A moved-from vector is valid but unspecified; clearing it makes the delivered items
            // empty, so SearchFinished takes the sorted-model path.
            items.clear();
        }
        Deliver(this, [this, items = std::move(items), stopped, generation, sorted]() mutable {
            if (generation != searchGeneration_) return;
            SearchFinished(std::move(items), stopped, std::move(sorted));
        });
    });
}

void MainWindow::CancelSearch() {
    // Only raises the flag: the worker notices it between items, and the partial result still
    // arrives through SearchFinished with cancelled set. Before any search has started, the call
    // does nothing.
    if (searchCancel_) searchCancel_->store(true);
}

// Worker and Recycle Bin results both end here. It resets the searching state, fills the list by
// adopting the pre-sorted model's rows or by setting the raw items, and writes the count.
void MainWindow::SearchFinished(std::vector<PItemData> items, bool cancelled, std::shared_ptr<FileListModel> sorted) {
    searching_ = false;
    if (searchTicker_) searchTicker_->stop();
    pg_search->hide();
    btn_cancelsearch->hide();
    if (sorted)
        lv_search->Model()->AdoptRows(*sorted);
    else
        lv_search->Model()->SetItems(std::move(items));
    // The count is read back from the model rather than from items, so adopted rows count too;
    // exactly 1 picks the singular text.
    const int count = lv_search->Model()->TotalCount();
    const QString found = QLocale().toString(count);
    if (count == 1)
        SetCountText(1, cancelled ? tr("Stopped: %1 Object found").arg(found) : tr("%1 Object found").arg(found));
    else
        SetCountText(1, cancelled ? tr("Stopped: %1 Objects found").arg(found) : tr("%1 Objects found").arg(found));
    UpdateActions();
}

std::vector<PItemData> MainWindow::SearchRecycleBin(void* binEntry, const undelix::search::SearchOptions& options) {
    // None: the Recycle Bin node itself, else a recycled folder; one level, as the node lists.
    void* list = binEntry ? binEntry : static_cast<void*>(bin_->Bins());
    undelix::search::SearchOptions o = options;  // enumOptions() points the record at its own texts
    return bin_->SearchRecycleBin(list, o.enumOptions());
}


}  // namespace undelix::app
