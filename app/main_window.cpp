/*
 * Builds the main recovery window: a ribbon on top, a navigation column, and a splitter holding
 * the browser and search pages beside a preview stack. Volume reads run as jobs posted to the
 * single VolumeWorker, and their results come back through Deliver. The list, tree and search
 * generation counters let a callback drop results that a newer request has replaced. Listings are
 * cancelled through shared atomic flags. While the scan wizard is open, EarlyRead reads the tree
 * and the deleted-file listing ahead of time, and the first scan and first listing use those
 * results when they match. Previews and thumbnails read through lease_, which the wizard's
 * aboutToCloseVolume handler ends only after background work has stopped and every item pointer is
 * gone.
 */
#include "main_window.h"
#include "list_filter_box.h"
#include "entry_details_dialog.h"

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
#include "path_bar.h"
#include "thumbnail_cache.h"

namespace undelix::app {

// Read-ahead results shared between the UI thread and one worker job. cancel is atomic because the
// UI thread sets it while the job runs. haveTree and haveDeleted tell a later consumer whether
// base and bins, or deleted and deletedResult, hold a finished read rather than one that was cut
// short.
struct MainWindow::EarlyRead {
    UndelfsHandle volume = UNDELFS_NO_VOLUME;
    QString lostCaption;
    std::atomic<bool> cancel{false};
    // Written and read by jobs of the one worker thread, in the order they were posted.
    bool haveTree = false;
    FolderTreeModel::Base base;
    std::shared_ptr<recycle::RecycleBinReader> bins;
    bool haveDeleted = false;
    std::vector<PItemData> deleted;
    _EnumResult deletedResult{};
};

// Collects every dialog the window opens as separate callables in a Prompts value. Each one only
// shows a dialog and hands back the user's choice, and the window reaches them through prompts_.
Prompts DefaultPrompts() {
    Prompts p;
    p.chooseFolder = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    p.chooseDestination = [](QWidget* parent, const QString& title, const QString& start, bool& keepFolders,
                             bool& restoreTimes) { return ChooseRecoveryDestination(parent, title, start, keepFolders, restoreTimes); };
    p.confirm = [](QWidget* parent, const QString& text) {
        // The text keeps its carriage returns; a Qt label breaks lines at line feeds.
        QString shown = text;
        // Windows line ends are replaced first, then lone carriage returns, so "a\r\nb" becomes
        // "a\nb" rather than "a\n\nb".
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // No is the default button, so Enter alone does not confirm. Only the Yes button makes
        // this return true.
        return QMessageBox::warning(parent, QCoreApplication::translate("undelix::app::MainWindow", "Warning"), shown,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    p.askOptions = [](QWidget* parent, const QString& path, bool& all) { return AskRecoveryOptions(parent, path, all); };
    p.recoverySummary = ShowRecoverySummary;
    p.chooseExportFile = [](QWidget* parent, const QString& title) {
        // Offers deleted-files.csv in the home folder. The filter lets the user pick CSV or JSON.
        return QFileDialog::getSaveFileName(
            parent, title, QDir::home().filePath(QStringLiteral("deleted-files.csv")),
            QCoreApplication::translate("undelix::app::MainWindow", "CSV (*.csv);;JSON (*.json)"));
    };
    p.stopRecoveryToClose = [](QWidget* parent) {
        QMessageBox box(QMessageBox::Question, QCoreApplication::translate("undelix::app::MainWindow", "Recovery"),
                        QCoreApplication::translate("undelix::app::MainWindow",
                                                    "A recovery is running. Stop it and close the program?"),
                        QMessageBox::NoButton, parent);
        QPushButton* stop =
            box.addButton(QCoreApplication::translate("undelix::app::MainWindow", "Stop recovery"), QMessageBox::DestructiveRole);
        QPushButton* keep =
            box.addButton(QCoreApplication::translate("undelix::app::MainWindow", "Keep running"), QMessageBox::RejectRole);
        // Keep running is the default button. The result is true only when the clicked button is
        // Stop recovery, so any other way of closing the box keeps the recovery going.
        box.setDefaultButton(keep);
        box.exec();
        return box.clickedButton() == stop;
    };
    p.message = [](QWidget* parent, const QString& title, const QString& text, bool warning) {
        // The text names files of the scanned volume: shown as plain text, never as markup.
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        // PlainText stops a file name that contains angle brackets from being read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    p.searchDialog = [](QWidget* parent, undelix::search::SearchOptions* options, void** binEntry,
                        undelix::search::SearchDialog::BrowseFunction browse) {
        // The search dialog also gets the data folder and the current language, besides the
        // options, the bin entry slot and the browse callback.
        return undelix::search::ShowSearchDialog(options, binEntry, std::move(browse), undelix::DataDir(),
                                                 undelix::GetCurrentLanguage(), parent);
    };
    return p;
}

// ---- Creation ------------------------------------------------------------------------------

MainWindow::MainWindow(Settings* config, QWidget* parent)
    : FramelessWindow(parent, 60), config_(config), prompts_(DefaultPrompts()) {
    // All widgets are built here, so every member pointer used by the methods below is set once
    // the constructor returns.
    FormCreate();
}

// FormDestroy is guarded by destroyed_, so it runs at most once even if it is also called from
// elsewhere.
MainWindow::~MainWindow() { FormDestroy(); }

void MainWindow::FormCreate() {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowFlag(Qt::Window, true);
    setModal(false);
    // 1. the language flag of the current language
    img_flag = new undelix::LanguageFlag(header());
    header()->addTrailingWidget(img_flag);
    // 3. header picture and band colours
    LoadHeaderImage(header()->image());
    ApplyBandColours(header());
    connect(header(), &HeaderBand::closeClicked, this, &QWidget::close);

    treeModel_ = new FolderTreeModel(this);
    thumbnails_ = new ThumbnailCache(this);
    // Thumbnails are made from the same preview sources as the pane. While no lease is open, the
    // factory yields nullptr, so no thumbnail reads a closed volume.
    thumbnails_->SetSourceFactory([this](PItemData item) -> undelix::preview::PreviewSourcePtr {
        return lease_ && lease_->open ? PreviewSourceFor(item) : nullptr;
    });
    recovery_ = new RecoveryRun(this);
    bin_ = new RecycleBinView(this);
    CreateActions();
    CreatePreview();

    // The vertical layout holds the ribbon above a horizontal body: navigation on the left, then
    // the splitter with the page stack and the preview stack.
    auto* outer = new QVBoxLayout(content());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(CreateRibbon());
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(CreateNavigation());
    split_preview = new QSplitter(Qt::Horizontal, content());
    split_preview->setObjectName(QStringLiteral("previewSplitter"));
    split_preview->setChildrenCollapsible(false);
    // Page 0 is the folder browser and page 1 is the search results. SetTabIndex shows page 1 for
    // tab 2 and page 0 for every other tab.
    pages_ = new QStackedWidget(split_preview);
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->addWidget(CreateBrowserPage());
    pages_->addWidget(CreateSearchPage());
    // Two pages: the empty-state label and the preview pane. The pane is shown only when it has
    // something to show.
    pager_preview = new QStackedWidget(split_preview);
    pager_preview->setObjectName(QStringLiteral("pager_preview"));
    pager_preview->setMinimumWidth(100);
    lb_previewEmpty = new QLabel(pager_preview);  // the empty page, until a preview is shown
    lb_previewEmpty->setAlignment(Qt::AlignCenter);
    lb_previewEmpty->setWordWrap(true);
    lb_previewEmpty->setMargin(12);
    lb_previewEmpty->setStyleSheet(QStringLiteral("color: #777; background: #fafafa;"));
    pager_preview->addWidget(lb_previewEmpty);
    pager_preview->addWidget(previewPane_);
    split_preview->addWidget(pages_);
    split_preview->addWidget(pager_preview);
    // On resize the list side takes the extra width and the preview keeps its size.
    split_preview->setStretchFactor(0, 1);
    split_preview->setStretchFactor(1, 0);
    body->addWidget(split_preview, 1);
    outer->addLayout(body, 1);

    // 8., 9.: the current list is the file list; columns and groups exist in both lists.
    // 10. the preview pane as last stored
    act_vorschau->setChecked(config_ && config_->LastPreviewVisible);
    // Applies the stored visibility and width before the first show.
    SetPreviewVisible(act_vorschau->isChecked());
    // 12. the folder-browser page
    SetTabIndex(1);
    // Runs after every widget above exists, since it sets texts on the ribbon, actions, buttons
    // and labels.
    Retranslate();
    lv_File->SetThumbnails(thumbnails_);
    lv_search->SetThumbnails(thumbnails_);
    // The file and search lists need the shared thumbnail cache before they paint icons.
    SetFocusChain();

    setMinimumSize(900, 550 + 60);
    // Must run after the browser page exists, because it restores split_browser and both list
    // headers.
    RestoreWindowState();

    // Busy state of the worker decides whether New Scan is enabled, so the actions are
    // re-evaluated whenever it changes.
    connect(&VolumeWorker::Instance(), &VolumeWorker::BusyChanged, this, [this] { UpdateActions(); });
    // recoverStatus_ is checked on every call, because the status window is handed in later
    // through SetRecoverStatus.
    recovery_->onStatus = [this](const QString& file, const QString& folder, const QString& size, int p) {
        if (recoverStatus_) recoverStatus_->UpdateStatus(file, folder, size, p);
    };
    recovery_->onTotal = [this](int p) {
        if (recoverStatus_) recoverStatus_->SetTotal(p);
    };
    recovery_->onProgress = [this](const RecoverProgress& p) {
        if (recoverStatus_) recoverStatus_->SetProgress(p);
    };
    // Recycle Bin restores report file and total through the same status window, but not the
    // detailed progress.
    bin_->onStatus = recovery_->onStatus;
    bin_->onTotal = recovery_->onTotal;
    // Starts with an empty, disabled browser until a scan has produced a volume.
    ClearScanData();
}

void MainWindow::Retranslate() {
    // The product name is used untranslated for both the window title and the header caption.
    setWindowTitle(QString::fromLatin1(undelix::ProductName));
    header()->setCaption(QString::fromLatin1(undelix::ProductName));
    img_flag->setRestartMessage(tr("Please restart to change language"));
    ribbon_->setTabText(0, tr("Start"));
    ribbon_->setTabText(1, tr("View"));
    act_scan->setText(tr("New Scan"));
    act_recover->setText(tr("Recover"));
    act_search->setText(tr("Search"));
    act_vorschau->setText(tr("Preview"));
    act_columns->setText(tr("Columns"));
    act_VS_report->setText(tr("Report"));
    act_VS_List->setText(tr("List"));
    act_VS_Icon->setText(tr("Icons"));
    act_ViewGroup->setText(tr("Groups"));
    tbbrowser_showdeletedonly->setText(tr("Deleted only"));
    tbbrowser_showdeletedonly->setToolTip(tr("Show deleted files only"));
    tb_hideemptyfolders->setText(tr("Hide empty"));
    tb_hideemptyfolders->setToolTip(tr("Hide empty folders"));
    btn_start->setText(tr("Navigation"));
    act_about->setText(tr("Info"));
    act_scan->setToolTip(tr("Choose a drive or disk image and scan it"));
    act_recover->setToolTip(tr("Recover the selected files"));
    for (int c = 0; c < ColumnCount; ++c)
        act_Spalte[c]->setText(FileListModel::ColumnCaption(c));  // one name for a column, menu and header alike
    mnu_folderrecycle->setText(tr("Recover..."));
    mnu_export->setText(tr("Export list..."));
    mnu_export->setToolTip(tr("Save what this list shows as CSV or JSON: a report of what can be recovered, "
                              "no file is written out"));
    mnu_search->setText(tr("Search..."));
    mnu_expand->setText(tr("Expand"));
    mnu_collapse->setText(tr("Collapse"));
    mnu_recover->setText(tr("Recover..."));
    mnu_details->setText(tr("Details..."));
    lb_navTitle->setText(tr("Navigation"));
    pnnav_filetypes->setText(tr("Files"));
    pnnav_searchresults->setText(tr("Search Results"));
    btn_newscan2->setText(tr("New Scan"));
    btn_newsearch2->setText(tr("New Search"));
    lb_previewEmpty->setText(tr("Select a file to see it here."));
    btn_cancelsearch->setText(tr("Cancel"));
    btn_cancelsearch->setToolTip(tr("Stop the search (Esc)"));
    act_search->setToolTip(tr("Search the scanned volume by name, date, size and attributes"));
    act_vorschau->setToolTip(tr("Show or hide the preview; the arrow chooses how it shows the file"));
}

void MainWindow::changeEvent(QEvent* e) {
    // A LanguageChange can arrive before FormCreate has made ribbon_. Retranslate is skipped until
    // then, since it touches those widgets.
    if (e->type() == QEvent::LanguageChange && ribbon_) Retranslate();
    FramelessWindow::changeEvent(e);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {  // a main window does not close on Escape
        // Escape cancels a running search first. Only when no search runs does it clear the filter
        // of the visible page.
        if (searching_) {
            CancelSearch();
        } else if (ListFilterBox* box = filterBoxes_[tabIndex_ == 2 ? 1 : 0]) {
            // The search tab (2) uses the second filter box and every other tab uses the first. A
            // missing box is skipped.
            box->clear();  // Escape in the list clears its filter too
        }
        return;
    }
    FramelessWindow::keyPressEvent(e);
}

void MainWindow::SetScanWizard(undelix::ScanWizard* wizard) {
    scanWizard_ = wizard;
    // The old volume's records go away: let go of every pointer into them first.
    connect(wizard, &undelix::ScanWizard::volumeReady, this, [this] {
        // Read-ahead starts only while NewScan holds the wizard open modally (wizardOpen_). A
        // volume becoming ready at any other time starts nothing.
        if (wizardOpen_) StartEarlyRead();
    });
    connect(wizard, &undelix::ScanWizard::aboutToCloseVolume, this, [this] {
        // Sets every cancel flag and waits until the worker is idle, so no job still reads the old
        // volume when the data below is cleared.
        CancelBackgroundWork();
        earlyRead_.reset();
        ClearScanData();
        // The preview lets go of the entry first; a read still running finishes before the
        // lease ends, and none starts after.
        if (previewPane_) previewPane_->SetStream(nullptr);
        thumbnails_->Clear();
        // The lease ends only after the preview pane and the thumbnails have dropped their
        // sources.
        EndLease(lease_);
        lease_.reset();
    });
}

void MainWindow::SetRecoverStatus(RecoverStatusWindow* status) {
    recoverStatus_ = status;
    // One Cancel request from the status window stops both the file recovery and the Recycle Bin
    // restore, whichever is running.
    connect(status, &RecoverStatusWindow::CancelRequested, this, [this] { recovery_->Cancel(); });
    connect(status, &RecoverStatusWindow::CancelRequested, this, [this] { bin_->Cancel(); });
}

RecoverStatusWindow* MainWindow::RecoverStatus() const { return recoverStatus_.data(); }
undelix::ScanWizard* MainWindow::scanWizard() const { return scanWizard_.data(); }

// Without a wizard there is no volume, and callers see UNDELFS_NO_VOLUME.
UndelfsHandle MainWindow::Volume() const { return scanWizard_ ? scanWizard_->volume() : UNDELFS_NO_VOLUME; }

void MainWindow::showEvent(QShowEvent* e) {
    FramelessWindow::showEvent(e);
    // Every show starts on the first ribbon page.
    ribbon_->setCurrentIndex(0);  // FormShow: the first ribbon page
    // Column and tree fitting happens once, on the first show, because only then do the viewports
    // have real widths.
    if (!columnsFitted_) {
        // Without stored widths (the first start), the columns as their texts need them and
        // the tree as wide as its captions; the layout has its sizes once shown.
        columnsFitted_ = true;
        // Forces the pending layout, so the viewport widths read below are the shown ones, not
        // construction defaults.
        layout()->activate();
        FitTreeWidth();
        // Fitting to content happens only when no column state was stored. Stored widths are kept,
        // but the size and date columns grow to at least what this locale's texts need.
        if (!config_ || config_->ListColumns.isEmpty()) {
            lv_File->FitColumns(lv_File->Report()->viewport()->width());
            // The search list may not have been laid out yet. At 100 px or less its viewport width
            // is not trusted, and the file list's width is used instead.
            lv_search->FitColumns(lv_search->Report()->viewport()->width() > 100 ? lv_search->Report()->viewport()->width()
                                                                                   : lv_File->Report()->viewport()->width());
        } else {
            // Stored widths too narrow for this locale's dates and sizes grow to fit them.
            for (FileListView* list : {lv_File, lv_search})
                for (int c : {SizeColumn, ModifiedColumn})
                    list->Report()->setColumnWidth(c, std::max(list->Report()->columnWidth(c), list->ColumnNeed(c)));
        }
    }
}

// ---- Start and end -------------------------------------------------------------------------

void MainWindow::WMAfterCreate() {
    // Runs once. Later calls return at once.
    if (afterCreateDone_) return;
    afterCreateDone_ = true;
    ClearScanData();
    show();  // behind the wizard, so the wizard has its owner on screen
    // NewScan(true) opens the scan wizard modally. The second show and raise bring the main window
    // forward once it closes.
    NewScan(true);
    show();
    raise();
    activateWindow();
}

void MainWindow::ForwardedArguments(const QStringList& args) {
    // A second start of the program forwards its arguments here, so the running window is brought
    // forward first.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    QString path;
    // The last argument that does not start with "--" wins. For example, ["--x", "a.img", "b.img"]
    // gives "b.img". The path is only preselected in the wizard, not scanned.
    for (const QString& a : args)
        if (!a.startsWith(QLatin1String("--"))) path = a;
    if (!path.isEmpty() && scanWizard_) {
        scanWizard_->setPreselectedPath(path);
        if (scanWizard_->isVisible()) {
            scanWizard_->raise();
            scanWizard_->activateWindow();
        }
    }
}

void MainWindow::CancelBackgroundWork() {
    // Each flag only asks a running job to stop early. WaitIdle then blocks until the worker has
    // finished every job it holds.
    if (earlyRead_) earlyRead_->cancel = true;
    if (listCancel_) listCancel_->store(true);
    if (searchCancel_) searchCancel_->store(true);
    recovery_->Cancel();
    bin_->Cancel();
    VolumeWorker::Instance().WaitIdle();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (Recovering()) {
        // With no stopRecoveryToClose prompt set, a running recovery is stopped without asking.
        if (prompts_.stopRecoveryToClose && !prompts_.stopRecoveryToClose(this)) {
            e->ignore();
            return;
        }
        // Stopped: the save ends at its next progress report; its summary says what was written.
        recovery_->Cancel();
        // The same stop as the Cancel button in the status window, followed by a wait until the
        // worker is idle.
        bin_->Cancel();
        VolumeWorker::Instance().WaitIdle();
        // Dispatches the events already posted before the close goes on, while the window and its
        // models still exist.
        QCoreApplication::sendPostedEvents();
    }
    CancelBackgroundWork();
    // The status window is a separate top-level window, so it is hidden explicitly here.
    if (recoverStatus_) recoverStatus_->hide();
    FramelessWindow::closeEvent(e);
}

void MainWindow::RestoreWindowState() {
    const QByteArray geometry = config_ ? QByteArray::fromBase64(config_->WindowGeometry.toLatin1()) : QByteArray();
    // Missing or unreadable stored geometry falls back to the first-start size.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // First start: most of the screen, centred.
        QSize size(900, 716);
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect area = s->availableGeometry();
            // For example, an available area of 1920×1040 gives 1728×936 (90%). An area of 800×600
            // first grows 900×716 to nothing smaller, then bounds it to 800×600.
            size = size.expandedTo(area.size() * 0.9).boundedTo(area.size());
            resize(size);
            // rect() starts at the origin, so this places the window's centre on the centre of the
            // available area.
            move(area.center() - rect().center());
        } else {
            resize(size);
        }
    }
    if (!config_) return;
    if (!config_->TreeSplitter.isEmpty()) {
        split_browser->restoreState(QByteArray::fromBase64(config_->TreeSplitter.toLatin1()));
        // Records that the tree splitter came from settings, not from fitting.
        treeWidthKept_ = true;
    }
    if (!config_->ListColumns.isEmpty()) {
        const QByteArray columns = QByteArray::fromBase64(config_->ListColumns.toLatin1());
        // Both lists get the same column state. SaveWindowState stores only the file list's
        // header, which is what is restored here.
        lv_File->Report()->header()->restoreState(columns);
        lv_search->Report()->header()->restoreState(columns);
    }
}

void MainWindow::SaveWindowState() {
    if (!config_) return;
    config_->WindowGeometry = QString::fromLatin1(saveGeometry().toBase64());
    config_->TreeSplitter = QString::fromLatin1(split_browser->saveState().toBase64());
    config_->ListColumns = QString::fromLatin1(lv_File->Report()->header()->saveState().toBase64());
}

void MainWindow::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // State is saved first, while the splitter and headers still hold what the user left them at.
    SaveWindowState();
    // Background jobs are stopped before the models are cleared, so no Deliver callback fills a
    // model being emptied.
    CancelBackgroundWork();
    lv_search->Model()->Clear();
    lv_File->Model()->Clear();
    treeModel_->Clear();
    bin_->Clear();
    if (config_) {
        config_->LastPreviewVisible = act_vorschau->isChecked();
        // The width is stored only while the pane is shown with a real width. A hidden pane keeps
        // the last stored width.
        if (act_vorschau->isChecked() && pager_preview->width() > 0) config_->LastPreviewWidth = pager_preview->width();
    }
    // Closing the volume comes last, once nothing holds item pointers from it.
    if (scanWizard_) scanWizard_->closeVolume();
}

// ---- Browser -------------------------------------------------------------------------------

void MainWindow::ClearScanData() {
    // Each request stores the generation it started with. Raising all three counters makes every
    // callback still on its way return without touching the models.
    ++listGeneration_;
    ++treeGeneration_;
    ++searchGeneration_;
    listing_ = false;
    // A running search is ended as cancelled, so searching_ and its buttons are reset before the
    // models are emptied.
    if (searching_) SearchFinished({}, true);
    lv_File->Model()->Clear();
    lv_search->Model()->Clear();
    treeModel_->Clear();
    bin_->Clear();
    thumbnails_->Clear();
    pathBar_->SetParts({}, {});
    pathNodes_.clear();
    openingParent_ = QPersistentModelIndex();
    cameFrom_ = nullptr;
    // Clears every panel of both status bars, browser and search.
    for (auto& bar : stb_panels)
        for (QLabel* p : bar) p->clear();
    browserEnabled_ = false;
    tv_folders->setEnabled(false);
    lv_File->setEnabled(false);
    lv_search->setEnabled(false);
    ShowFileDetails(false);
    UpdateActions();
}

QString MainWindow::NodePath(const QModelIndex& index) const {
    // Joins the captions from the root down with U+001F. For example, "Volume" > "Docs" gives
    // "Volume\x1FDocs". Because the key is made of captions, not rows, it still matches after the
    // tree is rebuilt.
    QStringList parts;
    for (QModelIndex i = index; i.isValid(); i = i.parent()) parts.prepend(i.data().toString());
    return parts.join(QChar(0x1F));
}

void MainWindow::KeepTreeState() {
    keptExpanded_.clear();
    // Descends only into expanded nodes, so a node under a collapsed parent is never recorded even
    // if it was once expanded.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
            const QModelIndex child = treeModel_->index(r, 0, parent);
            if (!tv_folders->isExpanded(child)) continue;
            keptExpanded_.insert(NodePath(child));
            walk(child);
        }
    };
    walk({});
    keptCurrent_ = NodePath(tv_folders->currentIndex());
}

void MainWindow::RestoreTreeState(const QModelIndex& node) {
    // Does nothing once both the kept expansion set and the kept current path are used up.
    if (keptExpanded_.isEmpty() && keptCurrent_.isEmpty()) return;
    const QString path = NodePath(node);
    // remove() makes each kept path expand only once, on the first node that matches it.
    if (keptExpanded_.remove(path)) tv_folders->expand(node);
    // The kept node, or the deepest of its folders still shown.
    if (!keptCurrent_.isEmpty() && (keptCurrent_ == path || keptCurrent_.startsWith(path + QChar(0x1F)))) {
        // With a kept path "A␟B␟C", node "A␟B" becomes current for now. When "A␟B␟C" itself
        // arrives it becomes current and the kept path is cleared. The appended separator keeps
        // "A␟Bx" from matching "A␟B".
        tv_folders->setCurrentIndex(node);
        if (keptCurrent_ == path) keptCurrent_.clear();
    }
}

void MainWindow::StartEarlyRead() {
    const UndelfsHandle volume = Volume();
    // Both 0 and UNDELFS_NO_VOLUME mean there is nothing to read.
    if (volume == 0 || volume == UNDELFS_NO_VOLUME) return;
    // A fresh EarlyRead for each volume. The job holds its own shared_ptr, so resetting earlyRead_
    // on the UI thread does not free it under the job.
    auto early = std::make_shared<EarlyRead>();
    early->volume = volume;
    early->lostCaption = scanWizard_ ? scanWizard_->unknownFilesCaption() : QString();
    earlyRead_ = early;
    VolumeWorker::Instance().Post([early, stopBin = bin_->ReadStop()] {
        if (early->cancel) return;
        early->base = FolderTreeModel::QueryBase(early->volume, early->lostCaption);
        // The bin read stops on either the read-ahead's own cancel or the bin view's stop request.
        early->bins = RecycleBinView::Read(early->volume, [&] { return early->cancel || stopBin(); });
        // haveTree is set only if the read was not cancelled, so a consumer never takes a
        // half-read tree.
        early->haveTree = !early->cancel;
        if (early->cancel) return;
        // The same listing as the "All deleted Files" node asks for.
        _EnumOptions o = FolderOptions(-2, -2, false, true);
        // Same options FillFileList uses for the "All deleted Files" node (ids -2, deleted only).
        // That is why only that listing may reuse this result.
        early->deletedResult = Enumerate(early->volume, o, [&](PItemData item) {
            // Marks the icon as not yet looked up, as FillFileList does for its own items.
            item->iIconIndex = -1;
            early->deleted.push_back(item);
            return early->cancel.load();
        });
        early->haveDeleted = !early->cancel;
    });
}

void MainWindow::NewScan(bool reopen) {
    // reopen shows the wizard first. Without it, the current volume is read again with the current
    // filter buttons.
    if (reopen) {
        // No wizard is opened while the worker still runs a job.
        if (!scanWizard_ || VolumeWorker::Instance().Busy()) return;
        // Cleared before exec, so a volumeReady during this run starts a new read-ahead rather
        // than keeping one from earlier.
        earlyRead_.reset();
        wizardOpen_ = true;
        const int result = scanWizard_->exec();
        wizardOpen_ = false;
        if (result != QDialog::Accepted) {
            // A cancelled wizard stops and drops any read-ahead it started.
            if (earlyRead_) earlyRead_->cancel = true;
            earlyRead_.reset();
            return;
        }
        // A newly chosen scan forgets the kept tree state. A rescan without the wizard keeps what
        // KeepTreeState stored, so RestoreTreeState can reapply it.
        keptExpanded_.clear();
        keptCurrent_.clear();
    }
    const UndelfsHandle volume = Volume();
    if (volume == 0 || volume == UNDELFS_NO_VOLUME) return;
    if (listCancel_) listCancel_->store(true);
    if (searchCancel_) searchCancel_->store(true);
    // The preview drops its source before the lease may be replaced below.
    if (previewPane_) previewPane_->SetStream(nullptr);
    // A lease is renewed only when the volume changed. The same volume keeps its open lease.
    if (!lease_ || lease_->volume != volume) {
        EndLease(lease_);
        lease_ = std::make_shared<VolumeLease>(volume);
    }
    ++listGeneration_;
    ++searchGeneration_;
    if (searching_) SearchFinished({}, true);
    listing_ = false;
    lv_File->Model()->Clear();
    lv_search->Model()->Clear();
    treeModel_->Clear();
    bin_->Clear();
    thumbnails_->Clear();
    openingParent_ = QPersistentModelIndex();
    cameFrom_ = nullptr;
    browserEnabled_ = true;
    tv_folders->setEnabled(true);
    lv_File->setEnabled(true);
    lv_search->setEnabled(true);
    treeModel_->SetFilters(tbbrowser_showdeletedonly->isChecked(), tb_hideemptyfolders->isChecked());
    // Only the callback carrying the newest tree generation builds the tree.
    const uint64_t generation = ++treeGeneration_;
    const QString lostCaption = scanWizard_ ? scanWizard_->unknownFilesCaption() : QString();
    stb_panels[0][0]->setText(tr("Reading the folders..."));
    UpdateActions();
    std::shared_ptr<EarlyRead> early = earlyRead_;
    // Read-ahead is used only for the same volume and the same lost-files caption. Otherwise the
    // job reads again.
    if (early && (early->volume != volume || early->lostCaption != lostCaption)) early.reset();
    VolumeWorker::Instance().Post([this, volume, lostCaption, generation, stopBin = bin_->ReadStop(), early] {
        FolderTreeModel::Base base;
        std::shared_ptr<recycle::RecycleBinReader> bins;
        // Takes the read-ahead tree and bins if finished and not cancelled. Otherwise it queries
        // the base and reads the bins itself.
        if (early && early->haveTree && !early->cancel) {
            base = early->base;
            bins = early->bins;
        } else {
            base = FolderTreeModel::QueryBase(volume, lostCaption);
            bins = RecycleBinView::Read(volume, stopBin);
        }
        Deliver(this, [this, base, generation, bins] {
            if (generation != treeGeneration_) return;
            treeModel_->Build(base);
            // Recycle Bin nodes are installed into the tree right after it is built.
            bin_->Install(bins, treeModel_);
            FitTreeWidth();
            const QModelIndex all = treeModel_->AllNodeIndex();
            // With no kept current node, the tree opens on "All deleted Files".
            if (keptCurrent_.isEmpty()) {
                tv_folders->setCurrentIndex(all);  // lists every deleted file
                tv_folders->expand(all);
            }
            // Reapplies kept expansion and current node to each top-level row.
            for (int r = 0; r < treeModel_->rowCount(); ++r) RestoreTreeState(treeModel_->index(r, 0));
            // The kept state is dropped once the model reports no fetch in progress. While it
            // still fetches, the kept paths stay for later RestoreTreeState calls.
            if (!treeModel_->Fetching()) {
                keptExpanded_.clear();
                keptCurrent_.clear();
            }
        });
    });
}

void MainWindow::FolderChanged(const QModelIndex& current) {
    // Any change of tree node switches to the browser tab first.
    SetTabIndex(1);
    ShowPath(current);
    // An invalid index still updates the path bar, but lists nothing.
    if (!current.isValid()) return;
    FillFileList(current);
}

void MainWindow::FillFileList(const QModelIndex& node) {
    const NodeData* n = treeModel_->node(node);
    if (!n) return;
    // The previous listing is told to stop. Its callback would be dropped anyway by the generation
    // check.
    if (listCancel_) listCancel_->store(true);
    const uint64_t generation = ++listGeneration_;
    lv_File->Report()->selectionModel()->clear();
    // Recycle Bin rows show deletion dates.
    lv_File->Model()->SetDeletionDates(n->nodeType == NodeType::RecycleBin);
    // A Recycle Bin listing comes from the data bin_ already holds, at once and without the
    // worker, sorted ascending by the date column.
    if (n->nodeType == NodeType::RecycleBin) {
        lv_File->SetGroupsVisible(false);
        lv_File->Model()->Clear();
        std::vector<PItemData> items = bin_->ListItems(n->dustbin);
        const int count = static_cast<int>(items.size());
        lv_File->Model()->SetItems(std::move(items));
        lv_File->Report()->sortByColumn(ModifiedColumn, Qt::AscendingOrder);
        SetCountText(0, RecycleBinView::CountText(count));
        stb_panels[0][1]->setText(bin_->NodeText(n->dustbin, n->Caption));
        listing_ = false;
        UpdateActions();
        return;
    }
    lv_File->SetGroupsVisible(act_ViewGroup->isChecked());
    lv_File->Model()->Clear();
    // A node with no record lists nothing, except "All deleted Files".
    if (!n->entry && n->nodeType != NodeType::AllDeletedFiles) return;
    // -2 for both ids selects the whole-volume deleted listing, as in StartEarlyRead.
    const int64_t id = n->entry ? n->entry->lEntryID : -2;
    const int64_t idEx = n->entry ? n->entry->lEntryIDEx : -2;
    // The lost entries' record carries the library's own English name: the node's caption instead.
    stb_panels[0][1]->setText(n->nodeType == NodeType::LostFolders ? n->Caption
                              : n->entry                        ? Text(n->entry->strFullPath)
                                                                : tr("All deleted Files"));
    // The status text shows the lost-files node's caption, the folder's full path, or "All deleted
    // Files".
    stb_panels[0][0]->setText(tr("Listing..."));
    // "All deleted Files" always lists deleted entries only, whatever the toolbar button says.
    const bool deletedOnly = tbbrowser_showdeletedonly->isChecked() || !n->entry;
    // A folder lists its sub-folders too, the ones its tree node shows.
    const bool withFolders = n->entry && (n->nodeType == NodeType::Regular || n->nodeType == NodeType::LostFolders);
    // Only a regular or lost-files folder with a record lists its sub-folders ahead of its files.
    const bool hideEmpty = tb_hideemptyfolders->isChecked();
    // cameFrom_ is taken and cleared, so the row to return to is used by this listing only.
    PItemData cameFrom = std::exchange(cameFrom_, nullptr);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    listCancel_ = cancel;
    listing_ = true;
    UpdateActions();
    const UndelfsHandle volume = Volume();
    // The first listing after a scan may have been read while the wizard closed.
    std::shared_ptr<EarlyRead> early = std::move(earlyRead_);
    // The read-ahead is moved out, so it can serve at most one listing.
    earlyRead_.reset();
    // Kept only for the whole-volume deleted-only listing that StartEarlyRead read.
    if (early && (early->volume != volume || id != -2 || idEx != -2 || !deletedOnly)) early.reset();
    VolumeWorker::Instance().Post([this, volume, id, idEx, deletedOnly, withFolders, hideEmpty, cancel, generation,
                                   cameFrom, early] {
        if (cancel->load()) return;
        std::vector<PItemData> items;
        int deletedFolders = 0;
        // Sub-folders are first collected, then filtered with FolderShown against the deleted-only
        // and hide-empty buttons. Deleted ones are counted for the status text.
        if (withFolders) {
            _EnumOptions folders = FolderOptions(id, idEx, true, false);
            std::vector<PItemData> found;
            Enumerate(volume, folders, [&](PItemData item) {
                if (item->bisDirectory) found.push_back(item);
                return cancel->load();
            });
            for (PItemData f : found) {
                if (cancel->load()) return;
                if (!FolderTreeModel::FolderShown(volume, f, deletedOnly, hideEmpty)) continue;
                f->iIconIndex = -1;
                items.push_back(f);
                deletedFolders += f->bisDeleted ? 1 : 0;
            }
        }
        _EnumResult r{};
        // This branch is reached only for "All deleted Files". That node has no record, so
        // withFolders is false and no folders are replaced here.
        if (early && early->haveDeleted && !early->cancel) {
            items = std::move(early->deleted);
            r = early->deletedResult;
            // Cleared so the same read-ahead data is never used twice.
            early->haveDeleted = false;
        } else {
            _EnumOptions o = FolderOptions(id, idEx, false, deletedOnly);
            r = Enumerate(volume, o, [&](PItemData item) {
                item->iIconIndex = -1;  // type and icon are looked up again on first display
                items.push_back(item);
                return cancel->load();
            });
        }
        if (cancel->load()) return;
        Deliver(this, [this, items = std::move(items), r, deletedFolders, generation, cameFrom]() mutable {
            // A newer listing has started. This result is thrown away.
            if (generation != listGeneration_) return;
            listing_ = false;
            const int count = static_cast<int>(items.size());
            lv_File->Model()->SetItems(std::move(items));
            if (cameFrom) {
                // Up from a folder: the folder is the current row, as in a file manager.
                FileListModel* m = lv_File->Model();
                // The folder left by going up is found by pointer identity and made the current,
                // selected row, scrolled into view.
                for (int row = 0; row < m->rowCount(); ++row) {
                    if (m->ItemAt(row) != cameFrom) continue;
                    lv_File->SelectRows({row});
                    lv_File->Report()->selectionModel()->setCurrentIndex(m->index(row, 0), QItemSelectionModel::NoUpdate);
                    lv_File->CurrentView()->scrollTo(m->index(row, 0));
                    break;
                }
            }
            // For example, 40 deleted files reported by the enumeration plus 3 deleted sub-folders
            // gives 43.
            const int deleted = static_cast<int>(r.ideletedfiles) + deletedFolders;
            const QLocale locale;
            // One object gets the singular text. Every other count, zero included, gets the plural
            // text.
            SetCountText(0, count == 1 ? tr("%1 Object, %2 deleted").arg(count).arg(locale.toString(deleted))
                                       : tr("%1 Objects, %2 deleted").arg(locale.toString(count), locale.toString(deleted)));
            UpdateActions();
        });
    });
}

void MainWindow::ShowSelectionSummary(FileListView* list, QLabel* label) {
    // An empty selection clears the label. Otherwise the sizes of the files are summed, and the
    // folders are only counted.
    const std::vector<PItemData> selected = list->SelectedItems();
    if (selected.empty()) {
        label->clear();
        return;
    }
    int64_t bytes = 0;
    qulonglong folders = 0;
    for (PItemData i : selected) {
        if (i->bisDirectory)
            ++folders;  // what a folder holds is not counted here: it would take a walk of it
        else
            bytes += i->lStreamDataSize;
    }
    const QLocale locale;
    // For example, two files of 1000 and 2000 bytes plus one folder give "3 selected, 1 of them
    // folders (…)" with the size of 3000 bytes. With only folders, no size is shown.
    if (folders == 0)
        label->setText(tr("%1 selected (%2)").arg(locale.toString(qulonglong(selected.size())), FormatSize(bytes)));
    else if (folders == selected.size())
        label->setText(tr("%1 selected").arg(locale.toString(qulonglong(selected.size()))));
    else
        label->setText(tr("%1 selected, %2 of them folders (%3 in the files)")
                           .arg(locale.toString(qulonglong(selected.size())), locale.toString(folders), FormatSize(bytes)));
}

QString MainWindow::StatusText(int panel) const {
    // The search tab reads the search status bar, and every other tab reads the browser's.
    const int page = tabIndex_ == 2 ? 1 : 0;
    return stb_panels[page][panel]->text();
}

void MainWindow::PrepareTreeMenu() {
    const NodeData* n = treeModel_->node(tv_folders->currentIndex());
    // Search is hidden in this menu while focus is inside the search results list.
    mnu_search->setVisible(!lv_search->HasFocusInside());
    // Recover needs a folder record, or the deleted files of "All deleted Files".
    const bool recoverable = n && !Recovering() && browserEnabled_ &&
                             ((n->nodeType == NodeType::Regular && n->entry) || n->nodeType == NodeType::AllDeletedFiles ||
                              (n->nodeType == NodeType::RecycleBin && !bin_->NodeEntries(n->dustbin).empty()));
    // Recover needs a folder with a record, "All deleted Files", or a Recycle Bin node with
    // entries. It is never offered while a recovery runs or before a scan.
    mnu_folderrecycle->setEnabled(recoverable);
    mnu_expand->setEnabled(n != nullptr);
    mnu_collapse->setEnabled(n != nullptr);
}

void MainWindow::UpdateActions() {
    // A scan running in the wizard counts as busy, as does a job on the worker.
    const bool busy = VolumeWorker::Instance().Busy() || (scanWizard_ && scanWizard_->scanning());
    act_scan->setEnabled(!busy && !Recovering());
    btn_newscan2->setEnabled(act_scan->isEnabled());
    // The selection is taken from whichever list the current tab shows.
    const bool hasSelection = CurrentList()->SelectedCount() > 0;
    act_recover->setEnabled(browserEnabled_ && hasSelection && !Recovering());
    mnu_recover->setEnabled(act_recover->isEnabled());
    mnu_details->setEnabled(browserEnabled_ && hasSelection);
    tbbrowser_showdeletedonly->setEnabled(browserEnabled_);
    tb_hideemptyfolders->setEnabled(browserEnabled_);
    act_search->setEnabled(browserEnabled_ && !searching_ && !Recovering());
    mnu_search->setEnabled(act_search->isEnabled());
    btn_newsearch2->setEnabled(act_search->isEnabled());
}

void MainWindow::ShowEntryDetails() {
    FileListView* list = CurrentList();
    // The current row if it is selected, otherwise the first selected item. With nothing selected
    // no dialog opens.
    const QModelIndex current = list->Report()->currentIndex();
    PItemData item = nullptr;
    if (current.isValid() && list->Report()->selectionModel()->isRowSelected(current.row(), {}))
        item = list->Model()->ItemAt(current.row());
    if (!item) {
        const std::vector<PItemData> selected = list->SelectedItems();
        if (selected.empty()) return;
        item = selected.front();
    }
    // The dialog copies what it shows: the list may be refilled while it is open.
    auto* dialog = new EntryDetailsDialog(item, this);
    // Non-modal, and deleted on close. Several details dialogs may be open at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::ShowFileDetails(bool doselect) {
    if (!previewPane_) return;
    // false means clear the preview. The pane drops its source.
    if (!doselect) {
        previewPane_->SetStream(nullptr);
        return;
    }
    // A hidden preview is left as it is. TogglePreview calls this again when it is turned on.
    if (!act_vorschau->isChecked()) return;
    // The current item when it is selected, else the first selected one; only the source is
    // made here, the pane reads the data later (on a worker, or as the hex view paints).
    FileListView* list = CurrentList();
    // The current row if selected, else the first selected row that yields an item.
    PItemData item = nullptr;
    const QModelIndex cur = list->Report()->currentIndex();
    if (cur.isValid() && list->Report()->selectionModel()->isRowSelected(cur.row(), QModelIndex()))
        item = list->Model()->ItemAt(cur.row());
    if (!item) {
        const QModelIndexList rows = list->Report()->selectionModel()->selectedRows();
        for (const QModelIndex& r : rows)
            if ((item = list->Model()->ItemAt(r.row()))) break;
    }
    if (!item || item->bisDirectory || !lease_ || !lease_->open) {
        // A folder has no bytes to show: the pane says how to fill it.
        previewPane_->SetStream(nullptr);
        // No item, a folder, or no open lease: the empty-state page is shown.
        pager_preview->setCurrentWidget(lb_previewEmpty);
        return;
    }
    previewPane_->SetStream(PreviewSourceFor(item));
    // The pane is shown only once it has a page. Otherwise the previewSettled handler in
    // CreatePreview decides when reading settles.
    if (previewPane_->currentPage() != undelix::preview::PreviewPane::Page::NoFile)
        pager_preview->setCurrentWidget(previewPane_);
}

undelix::preview::PreviewSourcePtr MainWindow::PreviewSourceFor(PItemData item) {
    // A Recycle Bin item is read through the volume's record of its data ($R..., Dc<n>...,
    // files/<name>); one whose data is gone has nothing to show.
    if (RecycleBinView::IsRecycleItem(item)) {
        // A bin item is previewed through its data record. Without one, the result is nullptr.
        PItemData data = RecycleBinView::PreviewRecord(item);
        return data ? std::make_shared<VolumePreviewSource>(lease_, data) : nullptr;
    }
    // Every source shares lease_, so reads end with it.
    return std::make_shared<VolumePreviewSource>(lease_, item);
}

void MainWindow::SetTabIndex(int index) {
    // Setting the same tab again does nothing, so no refresh or preview reload happens.
    if (index == tabIndex_) return;
    tabIndex_ = index;
    // A navigation button is marked selected when its Tag equals the new tab index.
    for (NavButton* b : {pnnav_filetypes, pnnav_searchresults})
        b->ApplyStyle(b->Tag() == index ? NavButton::Selected : NavButton::Normal);
    pages_->setCurrentIndex(index == 2 ? 1 : 0);
    // Only the status bar of the shown page is visible.
    stb_Browser->setVisible(index == 1);
    stb_search->setVisible(index == 2);
    UpdateActions();
    // Reloads the preview for the list of the newly shown tab.
    ShowFileDetails(true);
}

// ---- Columns, views, preview ---------------------------------------------------------------

void MainWindow::ShowColumnsMenu() {
    // The checks follow the file list. The search list is kept the same by ToggleColumn.
    for (int c = 0; c < ColumnCount; ++c) act_Spalte[c]->setChecked(lv_File->ColumnVisible(c));
}

void MainWindow::ToggleColumn(int column) {
    // The file list's state decides the new visibility, and both lists get it.
    const bool visible = !lv_File->ColumnVisible(column);
    lv_File->SetColumnVisible(column, visible);
    lv_search->SetColumnVisible(column, visible);
    act_Spalte[column]->setChecked(visible);
}

void MainWindow::SetViewStyle(ViewStyle style) {
    // Both lists always share one view style.
    lv_File->SetViewStyle(style);
    lv_search->SetViewStyle(style);
}

void MainWindow::SetPreviewVisible(bool visible) {
    pager_preview->setVisible(visible);
    if (visible) {
        // With no settings the pane is 200 px. A splitter not yet laid out counts as 740 px wide.
        const int width = config_ ? config_->PreviewWidthToApply() : 200;
        const int total = split_preview->width() > 0 ? split_preview->width() : 740;
        // For example, total 740 and width 200 give 540 and 200. Width 700 gives max(100, 40) =
        // 100 and 700, so the list keeps at least 100 px.
        split_preview->setSizes({std::max(100, total - width), width});
    }
}

void MainWindow::TogglePreview(bool on) {
    // The width is kept before hiding, so showing the pane again restores it.
    if (!on && config_ && pager_preview->isVisible() && pager_preview->width() > 0)
        config_->LastPreviewWidth = pager_preview->width();
    // A hidden pane reads nothing.
    if (!on && previewPane_) previewPane_->SetStream(nullptr);  // a hidden pane reads nothing
    SetPreviewVisible(on);
    ShowFileDetails(true);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    FramelessWindow::resizeEvent(e);
    FormResize();
}

void MainWindow::FormResize() {
    if (!pager_preview || !pager_preview->isVisible()) return;
    // The pane's left edge is measured in window coordinates.
    const int left = pager_preview->mapTo(this, QPoint(0, 0)).x();
    // When the pane would start less than 200 px from the window's left edge, it is cut down to
    // 200 px. For example, a 600 px splitter becomes 400 and 200.
    if (left < 200) {
        const int total = split_preview->width();
        split_preview->setSizes({std::max(0, total - 200), 200});
    }
}

// ---- Preview pane ------------------------------------------------------------------------

void MainWindow::CreatePreview() {
    QString highlighters = undelix::DataDir() + QStringLiteral("highlighters");
    // An empty path makes the pane use its built-in rule tables.
    if (!QDir(highlighters).exists()) highlighters.clear();  // the built-in rule tables
    previewPane_ = new undelix::preview::PreviewPane(this, highlighters);
    previewPane_->setObjectName(QStringLiteral("previewPane"));
    previewPane_->actSave()->setIcon(Picture("save"));
    previewPane_->actCopy()->setIcon(Picture("copy"));
    // The arrow of the Preview action opens the pane's mode menu.
    act_vorschau->setMenu(previewPane_->modeMenu());
    // With nothing to show, the pane says how to fill it instead of staying blank.
    connect(previewPane_, &undelix::preview::PreviewPane::previewSettled, this, [this] {
        // CreatePreview runs before FormCreate makes pager_preview, so the handler checks for it.
        if (!pager_preview) return;
        const bool empty = previewPane_->currentPage() == undelix::preview::PreviewPane::Page::NoFile;
        pager_preview->setCurrentWidget(empty ? static_cast<QWidget*>(lb_previewEmpty) : previewPane_);
    });
}

// Both actions belong to the preview pane. This window only hands them out.
QAction* MainWindow::SaveAction() const { return previewPane_->actSave(); }
QAction* MainWindow::CopyAction() const { return previewPane_->actCopy(); }

}  // namespace undelix::app
