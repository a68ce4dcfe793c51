// The main window: ribbon, navigation panel, folder tree with the file list, the search page,
// the preview pane, and the recovery commands.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QPointer>
#include <QSet>
#include <QPushButton>

#include "file_list_view.h"
#include "folder_tree_model.h"
#include "frameless_window.h"
#include "recovery.h"
#include "search_dialog.h"
#include "search_options.h"
#include "volume_preview_source.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QTreeView;
class QProgressBar;
class QTimer;
class Settings;

namespace undelix::recycle {
class RecycleEntry;
}

namespace undelix::preview {
class PreviewPane;
}

namespace undelix {
class ScanWizard;
class LanguageFlag;
}

namespace undelix::app {

class RecoverStatusWindow;
class RecycleBinView;
class ListFilterBox;
class PathBar;
class ThumbnailCache;

// The questions the main window asks; tests answer them without dialogs.
struct Prompts {
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
    // The destination of a recovery with its options beside it (in and out); chooseFolder,
    // leaving the options as they are, when unset.
    std::function<QString(QWidget* parent, const QString& title, const QString& start, bool& keepFolders,
                          bool& restoreTimes)>
        chooseDestination;
    std::function<bool(QWidget* parent, const QString& text)> confirm;  // Yes / No
    std::function<int(QWidget* parent, const QString& path, bool& allFiles)> askOptions;
    std::function<void(QWidget* parent, const QString& title, const QString& text, bool warning)> message;
    // The file "Export list..." writes (.json: JSON, else CSV).
    std::function<QString(QWidget* parent, const QString& title)> chooseExportFile;
    // Closing the window while a recovery runs: true stops it, false keeps it running.
    std::function<bool(QWidget* parent)> stopRecoveryToClose;
    // The closing message of a recovery; `message` when unset.
    std::function<void(QWidget* parent, const QString& text, const RecoverReport& report, const QString& destination)>
        recoverySummary;
    // "New Search" over the options; binEntry in and out; the dialog's result.
    std::function<int(QWidget* parent, undelix::search::SearchOptions* options, void** binEntry,
                      undelix::search::SearchDialog::BrowseFunction browse)>
        searchDialog;
};
Prompts DefaultPrompts();

// The navigation panel's page buttons.
class NavButton : public QPushButton {
    Q_OBJECT
public:
    enum Style { Normal, Hover, Selected };
    NavButton(int tag, const QIcon& icon, QWidget* parent);
    void ApplyStyle(Style style);
    Style CurrentStyle() const { return style_; }
    int Tag() const { return tag_; }

signals:
    void Hovered(bool inside);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    int tag_;
    Style style_ = Normal;
    QIcon icon_;
};

class MainWindow : public undelix::FramelessWindow {
    Q_OBJECT
public:
    MainWindow(Settings* config, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The windows created after the main window.
    void SetScanWizard(undelix::ScanWizard* wizard);
    void SetRecoverStatus(RecoverStatusWindow* status);
    void SetPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // Runs once the event loop has started: the first scan wizard, then the window.
    void WMAfterCreate();
    // A second start's arguments: raise the window, preselect a path in the wizard.
    void ForwardedArguments(const QStringList& args);

    // The end of the run: stores the preview pane's state and closes the volume (once).
    void FormDestroy();
    void ClearScanData();
    void NewScan(bool reopen);
    void SetTabIndex(int index);
    int TabIndex() const { return tabIndex_; }

    // Recovery commands.
    void RecoverSelection();
    void RecoverFromFocus();
    void RecoverSelectedItems(FileListView* list);
    void RecoverFolder();
    bool Recovering() const { return (recovery_ && recovery_->Running()) || binRecovering_; }
    QString LastReport() const { return lastReport_; }

    // The details of the list's current entry (or its first selected one) in their own window.
    void ShowEntryDetails();

    // Re-runs the selection handler for the preview (hook of the preview pane).
    void ShowFileDetails(bool doselect);

    // Parts the tests and screenshots reach.
    FolderTreeModel* FolderModel() const { return treeModel_; }
    RecycleBinView* RecycleBin() const { return bin_; }
    QTreeView* FolderTree() const { return tv_folders; }
    FileListView* FileList() const { return lv_File; }
    FileListView* SearchList() const { return lv_search; }
    QMenu* ColumnMenu() const { return pm_Columns; }
    QMenu* TreeMenu() const { return pm_BrowserTree; }
    QAction* ColumnAction(int column) const { return act_Spalte[column]; }
    QAction* RecoverAction() const { return act_recover; }
    QAction* ScanAction() const { return act_scan; }
    QAction* FolderRecoverAction() const { return mnu_folderrecycle; }
    QAction* ExportAction() const { return mnu_export; }
    QAction* DetailsAction() const { return mnu_details; }
    QAction* SearchAction() const { return mnu_search; }
    QAction* DeletedOnlyToggle() const { return tbbrowser_showdeletedonly; }
    QAction* HideEmptyToggle() const { return tb_hideemptyfolders; }
    QAction* PreviewAction() const { return act_vorschau; }
    QAction* GroupsAction() const { return act_ViewGroup; }
    QActionGroup* ViewStyles() const { return viewStyles_; }
    QStackedWidget* PreviewPager() const { return pager_preview; }
    QWidget* previewPane() const { return pager_preview; }
    QString StatusText(int panel) const;
    // The filter box over the folder's list (page 0) or the search results (page 1).
    ListFilterBox* FilterBox(int page) const { return filterBoxes_[page]; }
    // Where the file list is, above it.
    PathBar* FolderPath() const { return pathBar_; }
    ThumbnailCache* Thumbnails() const { return thumbnails_; }
    // Into a folder listed in the file list (the tree follows), and back up.
    void OpenFolder(PItemData folder);
    void GoUp();
    bool Listing() const { return listing_; }
    bool BrowserEnabled() const { return browserEnabled_; }
    RecoverStatusWindow* RecoverStatus() const;
    undelix::ScanWizard* scanWizard() const;
    NavButton* navButton(int tag) const { return tag == 1 ? pnnav_filetypes : pnnav_searchresults; }
    // Prepares the tree menu for the selected node as opening it does.
    void PrepareTreeMenu();

    // Preview pane.
    undelix::preview::PreviewPane* Preview() const { return previewPane_; }
    QAction* SaveAction() const;
    QAction* CopyAction() const;

    // Search: the dialog from the selected node, then EnumSubItems on the volume worker.
    void StartSearch();
    void CancelSearch();
    bool Searching() const { return searching_; }
    undelix::search::SearchOptions& searchOptions() { return searchOptions_; }
    QPushButton* SearchCancelButton() const { return btn_cancelsearch; }
    // "Browse..." of the search dialog: the folder chooser over the tree's own model.
    bool BrowseSearchFolder(undelix::search::ChosenFolder* chosen);
    // The search of a Recycle Bin start (the recycler, or one recycled folder): the recycled
    // files the options accept.  Empty until the recycler is read on this platform.
    std::vector<PItemData> SearchRecycleBin(void* binEntry, const undelix::search::SearchOptions& options);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void FormCreate();
    // Size, place, maximised state, the tree's splitter and the list's columns as last left;
    // on the first start most of the screen.
    void RestoreWindowState();
    void SaveWindowState();
    void CreateActions();
    QWidget* CreateRibbon();
    QWidget* CreateNavigation();
    QWidget* CreateBrowserPage();
    QWidget* CreateSearchPage();
    void Retranslate();
    void UpdateActions();
    void FolderChanged(const QModelIndex& current);
    void FillFileList(const QModelIndex& node);
    void SetPreviewVisible(bool visible);
    void TogglePreview(bool on);
    void ToggleColumn(int column);
    void ShowColumnsMenu();
    void SetViewStyle(ViewStyle style);
    void FormResize();
    // The destination folder, asked with the recovery options when `withOptions`; empty when
    // cancelled or when it cannot take files (the user was told why).
    QString ChooseDestination(const QString& title, bool withOptions = true);
    bool KeepFolders() const;
    bool CheckDestination(const QString& destination);
    void RunRecovery(std::vector<RecoveryRun::Task> tasks, const QString& destination, bool allDeleted, bool showTotal);
    void RecoveryFinished(const RecoverReport& report, const QString& destination);
    // `then`, when given, continues with the report instead of closing the recovery.
    void RunBinRecovery(std::vector<const recycle::RecycleEntry*> entries, const QString& destination,
                        std::function<void(const RecoverReport&)> then, bool keepFolders);
    void CancelBackgroundWork();
    UndelfsHandle Volume() const;
    FileListView* CurrentList() const { return tabIndex_ == 2 ? lv_search : lv_File; }
    void CreatePreview();
    // The preview's source for a listed record.
    undelix::preview::PreviewSourcePtr PreviewSourceFor(PItemData item);
    // `sorted`: the rows already filtered, grouped and sorted on the worker, when it could.
    void SearchFinished(std::vector<PItemData> items, bool cancelled, std::shared_ptr<FileListModel> sorted = {});

    Settings* config_;
    QPointer<undelix::ScanWizard> scanWizard_;
    QPointer<RecoverStatusWindow> recoverStatus_;
    Prompts prompts_;

    // Ribbon and actions.
    QTabWidget* ribbon_ = nullptr;
    QToolBar* tb_home = nullptr;
    QToolBar* tb_view = nullptr;
    QAction* act_scan = nullptr;
    QAction* act_recover = nullptr;
    QAction* act_search = nullptr;
    QAction* act_vorschau = nullptr;
    QAction* act_columns = nullptr;
    QAction* act_VS_report = nullptr;
    QAction* act_VS_List = nullptr;
    QAction* act_VS_Icon = nullptr;
    QAction* act_ViewGroup = nullptr;
    QAction* tbbrowser_showdeletedonly = nullptr;
    QAction* tb_hideemptyfolders = nullptr;
    QAction* btn_start = nullptr;
    QAction* act_about = nullptr;
    QAction* act_openimage = nullptr;  // Ctrl+O: the scan wizard's "Open disk image..."
    QAction* act_rescan = nullptr;     // F5: the wizard with the scanned source chosen
    QAction* act_Spalte[ColumnCount] = {};
    QActionGroup* viewStyles_ = nullptr;
    QMenu* pm_Columns = nullptr;
    QMenu* pm_BrowserTree = nullptr;
    QMenu* pm_files = nullptr;
    QAction* mnu_folderrecycle = nullptr;
    QAction* mnu_search = nullptr;
    QAction* mnu_expand = nullptr;
    QAction* mnu_collapse = nullptr;
    QAction* mnu_recover = nullptr;
    QAction* mnu_export = nullptr;
    QAction* mnu_details = nullptr;  // Alt+Enter
    undelix::LanguageFlag* img_flag = nullptr;

    // Navigation and pages.
    QWidget* pn_nav = nullptr;
    QLabel* lb_navTitle = nullptr;
    NavButton* pnnav_filetypes = nullptr;
    NavButton* pnnav_searchresults = nullptr;
    QPushButton* btn_newscan2 = nullptr;
    QPushButton* btn_newsearch2 = nullptr;
    QStackedWidget* pages_ = nullptr;
    QSplitter* split_preview = nullptr;
    QSplitter* split_browser = nullptr;
    QStackedWidget* pager_preview = nullptr;
    QLabel* lb_previewEmpty = nullptr;
    QTreeView* tv_folders = nullptr;
    FolderTreeModel* treeModel_ = nullptr;
    FileListView* lv_File = nullptr;
    FileListView* lv_search = nullptr;
    QStatusBar* stb_Browser = nullptr;
    QStatusBar* stb_search = nullptr;
    QLabel* stb_panels[2][2] = {};
    QLabel* stb_selection[2] = {};  // the selection's count and size, per page
    ListFilterBox* filterBoxes_[2] = {};
    QString countText_[2];  // the list's counts before any filter, per page
    // The filter box above a list, both in one widget; `leading` (the path bar) beside the box.
    QWidget* WithFilterBox(FileListView* list, int page, QWidget* parent, QWidget* leading = nullptr);
    PathBar* pathBar_ = nullptr;
    std::vector<QPersistentModelIndex> pathNodes_;  // the path bar's parts, top first
    void ShowPath(const QModelIndex& node);
    // A folder opened in the list whose tree node has not arrived yet: its parent node and id.
    QPersistentModelIndex openingParent_;
    std::pair<int64_t, int64_t> openingFolder_{0, 0};
    // The folder the list came up from, selected once its parent is listed.
    PItemData cameFrom_ = nullptr;
    bool OpenChildNode(const QModelIndex& parent, int64_t id, int64_t idEx);
    ThumbnailCache* thumbnails_ = nullptr;
    // Tab goes through the ribbon, the navigation, the tree, the path bar, the filter box, the
    // list and the preview, in this order.
    void SetFocusChain();
    bool columnsFitted_ = false;  // on the first show when no widths were stored
    // The tree as wide as its top nodes' captions, at most a third of the page.
    void FitTreeWidth();
    bool treeWidthKept_ = false;
    // Shows a page's counts, or what the filter leaves of them.
    void SetCountText(int page, const QString& text);
    void ShowFilteredCount(int page);
    void ShowSelectionSummary(FileListView* list, QLabel* label);

    int tabIndex_ = 0;
    bool browserEnabled_ = false;
    bool listing_ = false;
    // What the worker reads of a kept volume while the wizard shows its finished page: the
    // first tree and "All deleted Files", taken over once the wizard has closed.
    struct EarlyRead;
    std::shared_ptr<EarlyRead> earlyRead_;
    bool wizardOpen_ = false;
    void StartEarlyRead();
    uint64_t listGeneration_ = 0;
    uint64_t treeGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> listCancel_;
    RecoveryRun* recovery_ = nullptr;
    RecycleBinView* bin_ = nullptr;  // the Recycle Bin of the scanned volume
    bool binRecovering_ = false;
    QString lastReport_;
    bool afterCreateDone_ = false;
    bool destroyed_ = false;
    QSet<const NodeData*> expandAll_;  // nodes whose children expand as they arrive
    // The tree's expanded nodes and current node, by their captions from the top, kept over a
    // rebuild of the tree (the filter toggles) and applied as the nodes arrive.
    QSet<QString> keptExpanded_;
    QString keptCurrent_;
    QString NodePath(const QModelIndex& index) const;
    void KeepTreeState();
    void RestoreTreeState(const QModelIndex& node);

    // Preview pane: the sources of the open volume share one lease.
    undelix::preview::PreviewPane* previewPane_ = nullptr;
    VolumeLeasePtr lease_;

    // Search.
    undelix::search::SearchOptions searchOptions_;
    QString lastSearchMask_;
    void* currentBinEntry_ = nullptr;
    bool browsedBin_ = false;  // "Browse..." chose a Recycle Bin node
    bool browsed_ = false;
    bool searching_ = false;
    uint64_t searchGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> searchCancel_;
    std::shared_ptr<std::atomic<int>> searchFound_;
    QTimer* searchTicker_ = nullptr;
    QProgressBar* pg_search = nullptr;
    QPushButton* btn_cancelsearch = nullptr;
};

}  // namespace undelix::app
