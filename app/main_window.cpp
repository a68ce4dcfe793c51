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

namespace undelix::app {

namespace {

QIcon Picture(const char* name) { return QIcon(QStringLiteral(":/undelix/app/%1.svg").arg(QLatin1String(name))); }

const char* const kNavSheet = R"(
QPushButton[navstyle] { text-align: left; padding: 6px 5px; border: 1px solid transparent; border-radius: 3px;
                        background: transparent; color: black; }
QPushButton[navstyle="hover"] { border: 1px solid rgb(193,102,12); background: rgba(229,159,0,20); }
QPushButton[navstyle="selected"] { color: white; font-weight: bold; border: 1px solid rgb(193,102,12);
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(251,160,37), stop:0.5 rgb(255,193,49),
                                stop:0.51 rgb(255,234,159), stop:1 rgb(255,193,49)); }
)";

}  // namespace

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
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return QMessageBox::warning(parent, QCoreApplication::translate("undelix::app::MainWindow", "Warning"), shown,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    p.askOptions = [](QWidget* parent, const QString& path, bool& all) { return AskRecoveryOptions(parent, path, all); };
    p.recoverySummary = ShowRecoverySummary;
    p.chooseExportFile = [](QWidget* parent, const QString& title) {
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
        box.setDefaultButton(keep);
        box.exec();
        return box.clickedButton() == stop;
    };
    p.message = [](QWidget* parent, const QString& title, const QString& text, bool warning) {
        // The text names files of the scanned volume: shown as plain text, never as markup.
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    p.searchDialog = [](QWidget* parent, undelix::search::SearchOptions* options, void** dust,
                        undelix::search::SearchDialog::BrowseFunction browse) {
        return undelix::search::ShowSearchDialog(options, dust, std::move(browse), undelix::DataDir(),
                                                 undelix::GetCurrentLanguage(), parent);
    };
    return p;
}

// ---- Navigation buttons -------------------------------------------------------------------

NavButton::NavButton(int tag, const QIcon& icon, QWidget* parent) : QPushButton(parent), tag_(tag), icon_(icon) {
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setMinimumHeight(30);
    setIconSize(QSize(16, 16));
    ApplyStyle(Normal);
}

void NavButton::ApplyStyle(Style style) {
    style_ = style;
    static const char* const kNames[] = {"normal", "hover", "selected"};
    setProperty("navstyle", QLatin1String(kNames[style]));
    setIcon(style == Selected ? icon_ : QIcon());  // the picture shows only on the current page
    this->style()->unpolish(this);
    this->style()->polish(this);
    if (style == Selected) raise();
}

void NavButton::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
    emit Hovered(true);
}

void NavButton::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
    emit Hovered(false);
}

// ---- Creation ------------------------------------------------------------------------------

MainWindow::MainWindow(Settings* config, QWidget* parent)
    : FramelessWindow(parent, 60), config_(config), prompts_(DefaultPrompts()) {
    FormCreate();
}

MainWindow::~MainWindow() { FormDestroy(); }

void MainWindow::FormCreate() {
    setObjectName(QStringLiteral("fmMain"));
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
    recovery_ = new RecoveryRun(this);
    bin_ = new RecycleBinView(this);
    CreateActions();
    CreatePreview();

    auto* outer = new QVBoxLayout(content());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(CreateRibbon());
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(CreateNavigation());
    split_preview = new QSplitter(Qt::Horizontal, content());
    split_preview->setObjectName(QStringLiteral("split_preview"));
    split_preview->setChildrenCollapsible(false);
    pages_ = new QStackedWidget(split_preview);
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->addWidget(CreateBrowserPage());
    pages_->addWidget(CreateSearchPage());
    pager_preview = new QStackedWidget(split_preview);
    pager_preview->setObjectName(QStringLiteral("pager_preview"));
    pager_preview->setMinimumWidth(100);
    lb_previewEmpty = new QLabel(pager_preview);  // the empty page, until a preview is shown
    lb_previewEmpty->setAlignment(Qt::AlignCenter);
    lb_previewEmpty->setWordWrap(true);
    lb_previewEmpty->setMargin(12);
    lb_previewEmpty->setStyleSheet(QStringLiteral("color: #777; background: #fafafa;"));
    pager_preview->addWidget(lb_previewEmpty);
    pager_preview->addWidget(formpreview_);
    split_preview->addWidget(pages_);
    split_preview->addWidget(pager_preview);
    split_preview->setStretchFactor(0, 1);
    split_preview->setStretchFactor(1, 0);
    body->addWidget(split_preview, 1);
    outer->addLayout(body, 1);

    // 8., 9.: the current list is the file list; columns and groups exist in both lists.
    // 10. the preview pane as last stored
    act_vorschau->setChecked(config_ && config_->LastPreviewVisible);
    SetPreviewVisible(act_vorschau->isChecked());
    // 12. the folder-browser page
    SetTabIndex(1);
    Retranslate();

    setMinimumSize(900, 550 + 60);
    RestoreWindowState();

    connect(&VolumeWorker::Instance(), &VolumeWorker::BusyChanged, this, [this] { UpdateActions(); });
    recovery_->onStatus = [this](const QString& file, const QString& folder, const QString& size, int p) {
        if (frmRecoverStatus_) frmRecoverStatus_->UpdateStatus(file, folder, size, p);
    };
    recovery_->onTotal = [this](int p) {
        if (frmRecoverStatus_) frmRecoverStatus_->SetTotal(p);
    };
    recovery_->onProgress = [this](const RecoverProgress& p) {
        if (frmRecoverStatus_) frmRecoverStatus_->SetProgress(p);
    };
    bin_->onStatus = recovery_->onStatus;
    bin_->onTotal = recovery_->onTotal;
    ClearScanData();
}

void MainWindow::CreateActions() {
    auto make = [this](const char* picture, bool checkable = false) {
        auto* a = new QAction(this);
        if (picture) a->setIcon(Picture(picture));
        a->setCheckable(checkable);
        return a;
    };
    act_scan = make("scan");
    act_recover = make("recover");
    act_search = make("search");
    act_vorschau = make("preview", true);
    act_columns = make("columns");
    act_VS_report = make("view_report", true);
    act_VS_List = make("view_list", true);
    act_VS_Icon = make("view_icons", true);
    act_ViewGroup = make("groups", true);
    tbbrowser_showdeletedonly = make("deletedonly", true);
    tb_hideemptyfolders = make("hideempty", true);
    btn_start = make("navigation", true);
    act_about = make("about");
    act_ViewGroup->setChecked(true);
    btn_start->setChecked(true);
    act_search->setEnabled(false);  // until a volume is listed
    viewStyles_ = new QActionGroup(this);
    viewStyles_->setExclusive(true);
    for (QAction* a : {act_VS_report, act_VS_List, act_VS_Icon}) viewStyles_->addAction(a);
    act_VS_report->setChecked(true);

    pm_Columns = new QMenu(this);
    pm_Columns->setObjectName(QStringLiteral("pm_Columns"));
    for (int c = 0; c < col_Count; ++c) {
        act_Spalte[c] = pm_Columns->addAction(QString());
        act_Spalte[c]->setCheckable(true);
        act_Spalte[c]->setChecked(true);
        act_Spalte[c]->setData(c);
        connect(act_Spalte[c], &QAction::triggered, this, [this, c] { act_Spalte_NameExecute(c); });
    }
    connect(pm_Columns, &QMenu::aboutToShow, this, &MainWindow::pm_ColumnsPopup);
    act_columns->setMenu(pm_Columns);

    pm_BrowserTree = new QMenu(this);
    pm_BrowserTree->setObjectName(QStringLiteral("pm_BrowserTree"));
    mnu_folderrecycle = pm_BrowserTree->addAction(Picture("recover"), QString());
    mnu_search = pm_BrowserTree->addAction(Picture("search"), QString());
    pm_BrowserTree->addSeparator();
    mnu_expand = pm_BrowserTree->addAction(QString());
    mnu_collapse = pm_BrowserTree->addAction(QString());
    mnu_search->setEnabled(false);
    connect(mnu_search, &QAction::triggered, this, &MainWindow::btn_startpausesearchClick);
    connect(act_search, &QAction::triggered, this, &MainWindow::btn_startpausesearchClick);
    connect(pm_BrowserTree, &QMenu::aboutToShow, this, &MainWindow::PrepareTreeMenu);
    connect(mnu_folderrecycle, &QAction::triggered, this, &MainWindow::mnu_folderrecycleClick);
    connect(mnu_expand, &QAction::triggered, this, [this] {
        // Children arrive from the worker level by level; each level expands as it comes.
        std::function<void(const QModelIndex&)> expand = [&](const QModelIndex& n) {
            if (const NodeData* d = treeModel_->node(n)) expandAll_.insert(d);
            tv_folders->expand(n);
            for (int r = 0; r < treeModel_->rowCount(n); ++r) expand(treeModel_->index(r, 0, n));
        };
        if (tv_folders->currentIndex().isValid()) expand(tv_folders->currentIndex());
    });
    connect(treeModel_, &FolderTreeModel::ChildrenFetched, this, [this](const QModelIndex& parent) {
        for (int r = 0; r < treeModel_->rowCount(parent); ++r) RestoreTreeState(treeModel_->index(r, 0, parent));
        if (!treeModel_->Fetching()) {  // the rebuild has settled: later expansions are the user's
            keptExpanded_.clear();
            keptCurrent_.clear();
        }
        const NodeData* d = treeModel_->node(parent);
        if (!d || !expandAll_.contains(d)) return;
        for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
            const QModelIndex child = treeModel_->index(r, 0, parent);
            expandAll_.insert(treeModel_->node(child));
            tv_folders->expand(child);
        }
    });
    connect(treeModel_, &QAbstractItemModel::modelReset, this, [this] { expandAll_.clear(); });
    connect(mnu_collapse, &QAction::triggered, this, [this] {
        const QModelIndex i = tv_folders->currentIndex();
        if (!i.isValid()) return;
        std::function<void(const QModelIndex&)> collapse = [&](const QModelIndex& n) {
            for (int r = 0; r < treeModel_->rowCount(n); ++r) collapse(treeModel_->index(r, 0, n));
            tv_folders->collapse(n);
        };
        collapse(i);
    });

    pm_files = new QMenu(this);
    mnu_recover = pm_files->addAction(Picture("recover"), QString());
    pm_files->addSeparator();
    mnu_export = pm_files->addAction(QString());
    mnu_export->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    mnu_export->setShortcutContext(Qt::WindowShortcut);
    addAction(mnu_export);
    connect(mnu_export, &QAction::triggered, this, [this] {
        FileListView* list = CurrentList();
        if (list->Model()->ItemCount() == 0 || !prompts_.chooseExportFile) return;
        const QString name = prompts_.chooseExportFile(this, tr("Export list"));
        if (name.isEmpty()) return;
        QString error;
        if (!ExportList(list->Model()->Items(), name, &error)) prompts_.message(this, tr("Export list"), error, true);
    });
    connect(mnu_recover, &QAction::triggered, this, &MainWindow::btn_recoverClick);

    connect(act_scan, &QAction::triggered, this, [this] { NewScan(true); });
    act_scan->setShortcut(QKeySequence::New);
    act_search->setShortcut(QKeySequence::Find);
    act_recover->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    act_openimage = new QAction(this);
    act_openimage->setShortcut(QKeySequence::Open);
    connect(act_openimage, &QAction::triggered, this, [this] {
        if (!fmnewscan_ || !act_scan->isEnabled()) return;
        // The file dialog opens over the wizard once it shows.
        QTimer::singleShot(0, fmnewscan_, [w = fmnewscan_] {
            if (w) w->OpenImage();
        });
        NewScan(true);
    });
    act_rescan = new QAction(this);
    act_rescan->setShortcut(QKeySequence(Qt::Key_F5));
    connect(act_rescan, &QAction::triggered, this, [this] {
        if (!fmnewscan_ || !act_scan->isEnabled()) return;
        const auto& last = fmnewscan_->scannedSource();
        if (!last.path.isEmpty()) fmnewscan_->setPreselectedPath(last.path);
        NewScan(true);
    });
    addAction(act_openimage);
    addAction(act_rescan);
    connect(act_recover, &QAction::triggered, this, &MainWindow::btn_recoverClick);
    connect(act_vorschau, &QAction::toggled, this, &MainWindow::act_vorschauExecute);
    connect(act_VS_report, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::Report); });
    connect(act_VS_List, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::List); });
    connect(act_VS_Icon, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::Icons); });
    connect(act_ViewGroup, &QAction::toggled, this, [this](bool on) {
        const NodeData* n = treeModel_->node(tv_folders->currentIndex());
        if (!(n && n->nodeType == nt_bitbucket)) lv_File->SetGroupsVisible(on);
        lv_search->SetGroupsVisible(on);
    });
    connect(tbbrowser_showdeletedonly, &QAction::triggered, this, [this] {
        KeepTreeState();
        NewScan(false);
    });
    connect(tb_hideemptyfolders, &QAction::triggered, this, [this] {
        KeepTreeState();
        NewScan(false);
    });
    connect(btn_start, &QAction::toggled, this, [this](bool on) { pn_nav->setVisible(on); });
    connect(act_about, &QAction::triggered, this, [this] { undelix::ShowAbout(this); });
}

QWidget* MainWindow::CreateRibbon() {
    ribbon_ = new QTabWidget(content());
    ribbon_->setObjectName(QStringLiteral("ribbon"));
    ribbon_->setDocumentMode(true);
    auto bar = [this](const char* name) {
        auto* t = new QToolBar(ribbon_);
        t->setObjectName(QLatin1String(name));
        t->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        t->setIconSize(QSize(32, 32));
        t->setMovable(false);
        t->setFloatable(false);
        return t;
    };
    tb_home = bar("tb_home");
    tb_home->addAction(act_scan);
    tb_home->addAction(act_recover);
    tb_home->addAction(act_search);
    tb_home->addSeparator();
    tb_home->addAction(act_vorschau);
    tb_home->addAction(formpreview_->actSave());
    tb_home->addAction(formpreview_->actCopy());
    // The preview button drops down the pane's view modes.
    if (auto* b = qobject_cast<QToolButton*>(tb_home->widgetForAction(act_vorschau)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    tb_home->addAction(btn_start);
    tb_home->addSeparator();
    tb_home->addAction(tbbrowser_showdeletedonly);
    tb_home->addAction(tb_hideemptyfolders);
    tb_home->addSeparator();
    tb_home->addAction(act_about);
    undelix::net::AddServiceActions(this, tb_home, 1);
    tb_view = bar("tb_view");
    tb_view->addAction(act_VS_report);
    tb_view->addAction(act_VS_List);
    tb_view->addAction(act_VS_Icon);
    tb_view->addSeparator();
    tb_view->addAction(act_ViewGroup);
    tb_view->addAction(act_columns);
    if (auto* b = qobject_cast<QToolButton*>(tb_view->widgetForAction(act_columns)))
        b->setPopupMode(QToolButton::InstantPopup);
    ribbon_->addTab(tb_home, QString());
    ribbon_->addTab(tb_view, QString());
    ribbon_->setFixedHeight(ribbon_->tabBar()->sizeHint().height() + tb_home->sizeHint().height() + 2);
    return ribbon_;
}

QWidget* MainWindow::CreateNavigation() {
    pn_nav = new QWidget(content());
    pn_nav->setObjectName(QStringLiteral("pn_nav"));
    pn_nav->setFixedWidth(150);
    pn_nav->setAutoFillBackground(true);
    QPalette pal = pn_nav->palette();
    pal.setColor(QPalette::Window, QColor(0xf3, 0xf3, 0xf3));
    pn_nav->setPalette(pal);
    pn_nav->setStyleSheet(QLatin1String(kNavSheet));
    auto* l = new QVBoxLayout(pn_nav);
    l->setContentsMargins(4, 8, 4, 8);  // room for "Suchergebnisse" in bold with its picture
    l->setSpacing(4);
    lb_navTitle = new QLabel(pn_nav);
    QFont f = lb_navTitle->font();
    f.setBold(true);
    lb_navTitle->setFont(f);
    lb_navTitle->setStyleSheet(QStringLiteral("color: #555;"));
    l->addWidget(lb_navTitle);
    pnnav_filetypes = new NavButton(1, Picture("allfiles"), pn_nav);
    pnnav_searchresults = new NavButton(2, Picture("search"), pn_nav);
    pnnav_filetypes->setObjectName(QStringLiteral("pnnav_filetypes"));
    pnnav_searchresults->setObjectName(QStringLiteral("pnnav_searchresults"));
    for (NavButton* b : {pnnav_filetypes, pnnav_searchresults}) {
        l->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b] { SetTabIndex(b->Tag()); });
        connect(b, &NavButton::Hovered, this, [this, b](bool inside) {
            for (NavButton* o : {pnnav_filetypes, pnnav_searchresults})
                if (o->Tag() != FTabIndex) o->ApplyStyle(inside && o == b ? NavButton::Hover : NavButton::Normal);
        });
    }
    l->addSpacing(12);
    btn_newscan2 = new QPushButton(Picture("scan"), QString(), pn_nav);
    btn_newsearch2 = new QPushButton(Picture("search"), QString(), pn_nav);
    btn_newsearch2->setEnabled(false);
    for (QPushButton* b : {btn_newscan2, btn_newsearch2}) {
        b->setIconSize(QSize(20, 20));
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 5px 8px;"));
        l->addWidget(b);
    }
    connect(btn_newscan2, &QPushButton::clicked, act_scan, &QAction::trigger);
    connect(btn_newsearch2, &QPushButton::clicked, act_search, &QAction::trigger);
    l->addStretch(1);
    return pn_nav;
}

QWidget* MainWindow::CreateBrowserPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tb_browser"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    split_browser = new QSplitter(Qt::Horizontal, page);
    split_browser->setChildrenCollapsible(false);
    tv_folders = new QTreeView(split_browser);
    tv_folders->setObjectName(QStringLiteral("tv_folders"));
    tv_folders->setModel(treeModel_);
    tv_folders->setHeaderHidden(true);
    tv_folders->setUniformRowHeights(true);
    tv_folders->setMinimumWidth(150);
    tv_folders->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tv_folders, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex i = tv_folders->indexAt(p);
        if (i.isValid()) tv_folders->setCurrentIndex(i);
        pm_BrowserTree->popup(tv_folders->viewport()->mapToGlobal(p));
    });
    connect(tv_folders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur) { tv_foldersChange(cur); });
    lv_File = new FileListView(split_browser);
    lv_File->setObjectName(QStringLiteral("lv_File"));
    lv_File->SetContextMenu(pm_files);
    split_browser->addWidget(tv_folders);
    split_browser->addWidget(lv_File);
    split_browser->setStretchFactor(1, 1);
    split_browser->setSizes({150, 600});
    l->addWidget(split_browser, 1);
    stb_Browser = new QStatusBar(page);
    stb_Browser->setSizeGripEnabled(false);
    stb_panels[0][0] = new QLabel(stb_Browser);
    stb_panels[0][1] = new QLabel(stb_Browser);
    stb_panels[0][1]->setTextFormat(Qt::PlainText);  // a path from the scanned volume
    stb_panels[0][0]->setFixedWidth(200);
    stb_Browser->addWidget(stb_panels[0][0]);
    stb_Browser->addWidget(stb_panels[0][1], 1);
    stb_selection[0] = new QLabel(stb_Browser);
    stb_Browser->addPermanentWidget(stb_selection[0]);
    l->addWidget(stb_Browser);
    connect(lv_File, &FileListView::SelectionChanged, this, [this] {
        if (FTabIndex == 1) UpdateActions();
        ShowSelectionSummary(lv_File, stb_selection[0]);
        ShowFileDetails(true);
    });
    connect(lv_File, &FileListView::CurrentItemChanged, this, [this] { ShowFileDetails(true); });
    return page;
}

QWidget* MainWindow::CreateSearchPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tb_searchresults"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    lv_search = new FileListView(page);
    lv_search->setObjectName(QStringLiteral("lv_search"));
    lv_search->SetContextMenu(pm_files);
    l->addWidget(lv_search, 1);
    stb_search = new QStatusBar(page);
    stb_search->setSizeGripEnabled(false);
    stb_panels[1][0] = new QLabel(stb_search);
    stb_panels[1][1] = new QLabel(stb_search);
    stb_panels[1][1]->setTextFormat(Qt::PlainText);
    stb_panels[1][0]->setFixedWidth(200);
    stb_search->addWidget(stb_panels[1][0]);
    stb_search->addWidget(stb_panels[1][1], 1);
    pg_search = new QProgressBar(stb_search);
    pg_search->setRange(0, 0);  // a search cannot know its end: a busy bar
    pg_search->setFixedWidth(120);
    pg_search->setMaximumHeight(16);
    pg_search->setTextVisible(false);
    pg_search->hide();
    btn_cancelsearch = new QPushButton(stb_search);
    btn_cancelsearch->setObjectName(QStringLiteral("btn_cancelsearch"));
    btn_cancelsearch->hide();
    stb_selection[1] = new QLabel(stb_search);
    stb_search->addPermanentWidget(stb_selection[1]);
    stb_search->addPermanentWidget(pg_search);
    stb_search->addPermanentWidget(btn_cancelsearch);
    connect(btn_cancelsearch, &QPushButton::clicked, this, &MainWindow::CancelSearch);
    l->addWidget(stb_search);
    connect(lv_search, &FileListView::SelectionChanged, this, [this] {
        if (FTabIndex == 2) UpdateActions();
        ShowSelectionSummary(lv_search, stb_selection[1]);
        ShowFileDetails(true);
    });
    connect(lv_search, &FileListView::CurrentItemChanged, this, [this] { ShowFileDetails(true); });
    return page;
}

void MainWindow::Retranslate() {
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
    for (int c = 0; c < col_Count; ++c)
        act_Spalte[c]->setText(FileListModel::ColumnCaption(c));  // one name for a column, menu and header alike
    mnu_folderrecycle->setText(tr("Recover..."));
    mnu_export->setText(tr("Export list..."));
    mnu_export->setToolTip(tr("Save what this list shows as CSV or JSON: a report of what can be recovered, "
                              "no file is written out"));
    mnu_search->setText(tr("Search..."));
    mnu_expand->setText(tr("Expand"));
    mnu_collapse->setText(tr("Collapse"));
    mnu_recover->setText(tr("Recover..."));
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
    if (e->type() == QEvent::LanguageChange && ribbon_) Retranslate();
    FramelessWindow::changeEvent(e);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {  // a main window does not close on Escape
        if (searching_) CancelSearch();
        return;
    }
    FramelessWindow::keyPressEvent(e);
}

void MainWindow::SetScanWizard(undelix::ScanWizard* wizard) {
    fmnewscan_ = wizard;
    // The old volume's records go away: let go of every pointer into them first.
    connect(wizard, &undelix::ScanWizard::aboutToCloseVolume, this, [this] {
        CancelBackgroundWork();
        ClearScanData();
        // The preview lets go of the entry first; a read still running finishes before the
        // lease ends, and none starts after.
        if (formpreview_) formpreview_->SetStream(nullptr);
        EndLease(lease_);
        lease_.reset();
    });
}

void MainWindow::SetRecoverStatus(RecoverStatusWindow* status) {
    frmRecoverStatus_ = status;
    connect(status, &RecoverStatusWindow::CancelRequested, this, [this] { recovery_->Cancel(); });
    connect(status, &RecoverStatusWindow::CancelRequested, this, [this] { bin_->Cancel(); });
}

RecoverStatusWindow* MainWindow::RecoverStatus() const { return frmRecoverStatus_.data(); }
undelix::ScanWizard* MainWindow::scanWizard() const { return fmnewscan_.data(); }

UndelfsHandle MainWindow::Volume() const { return fmnewscan_ ? fmnewscan_->volume() : UNDELFS_NO_VOLUME; }

void MainWindow::showEvent(QShowEvent* e) {
    FramelessWindow::showEvent(e);
    ribbon_->setCurrentIndex(0);  // FormShow: the first ribbon page
}

// ---- Start and end -------------------------------------------------------------------------

void MainWindow::WMAfterCreate() {
    if (afterCreateDone_) return;
    afterCreateDone_ = true;
    ClearScanData();
    show();  // behind the wizard, so the wizard has its owner on screen
    NewScan(true);
    show();
    raise();
    activateWindow();
}

void MainWindow::ForwardedArguments(const QStringList& args) {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    QString path;
    for (const QString& a : args)
        if (!a.startsWith(QLatin1String("--"))) path = a;
    if (!path.isEmpty() && fmnewscan_) {
        fmnewscan_->setPreselectedPath(path);
        if (fmnewscan_->isVisible()) {
            fmnewscan_->raise();
            fmnewscan_->activateWindow();
        }
    }
}

void MainWindow::CancelBackgroundWork() {
    if (listCancel_) listCancel_->store(true);
    if (searchCancel_) searchCancel_->store(true);
    recovery_->Cancel();
    bin_->Cancel();
    VolumeWorker::Instance().WaitIdle();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (Recovering()) {
        if (prompts_.stopRecoveryToClose && !prompts_.stopRecoveryToClose(this)) {
            e->ignore();
            return;
        }
        // Stopped: the save ends at its next progress report; its summary says what was written.
        recovery_->Cancel();
        bin_->Cancel();
        VolumeWorker::Instance().WaitIdle();
        QCoreApplication::sendPostedEvents();
    }
    CancelBackgroundWork();
    if (frmRecoverStatus_) frmRecoverStatus_->hide();
    FramelessWindow::closeEvent(e);
}

void MainWindow::RestoreWindowState() {
    const QByteArray geometry = config_ ? QByteArray::fromBase64(config_->WindowGeometry.toLatin1()) : QByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // First start: most of the screen, centred.
        QSize size(900, 716);
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect area = s->availableGeometry();
            size = size.expandedTo(area.size() * 0.8).boundedTo(area.size());
            resize(size);
            move(area.center() - rect().center());
        } else {
            resize(size);
        }
    }
    if (!config_) return;
    if (!config_->TreeSplitter.isEmpty()) split_browser->restoreState(QByteArray::fromBase64(config_->TreeSplitter.toLatin1()));
    if (!config_->ListColumns.isEmpty()) {
        const QByteArray columns = QByteArray::fromBase64(config_->ListColumns.toLatin1());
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
    SaveWindowState();
    CancelBackgroundWork();
    lv_search->Model()->Clear();
    lv_File->Model()->Clear();
    treeModel_->Clear();
    bin_->Clear();
    if (config_) {
        config_->LastPreviewVisible = act_vorschau->isChecked();
        if (act_vorschau->isChecked() && pager_preview->width() > 0) config_->LastPreviewWidth = pager_preview->width();
    }
    if (fmnewscan_) fmnewscan_->closeVolume();
}

// ---- Browser -------------------------------------------------------------------------------

void MainWindow::ClearScanData() {
    ++listGeneration_;
    ++treeGeneration_;
    ++searchGeneration_;
    listing_ = false;
    if (searching_) SearchFinished({}, true);
    lv_File->Model()->Clear();
    lv_search->Model()->Clear();
    treeModel_->Clear();
    bin_->Clear();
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
    QStringList parts;
    for (QModelIndex i = index; i.isValid(); i = i.parent()) parts.prepend(i.data().toString());
    return parts.join(QChar(0x1F));
}

void MainWindow::KeepTreeState() {
    keptExpanded_.clear();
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
    if (keptExpanded_.isEmpty() && keptCurrent_.isEmpty()) return;
    const QString path = NodePath(node);
    if (keptExpanded_.remove(path)) tv_folders->expand(node);
    // The kept node, or the deepest of its folders still shown.
    if (!keptCurrent_.isEmpty() && (keptCurrent_ == path || keptCurrent_.startsWith(path + QChar(0x1F)))) {
        tv_folders->setCurrentIndex(node);
        if (keptCurrent_ == path) keptCurrent_.clear();
    }
}

void MainWindow::NewScan(bool reopen) {
    if (reopen) {
        if (!fmnewscan_ || VolumeWorker::Instance().Busy()) return;
        if (fmnewscan_->exec() != QDialog::Accepted) return;
        keptExpanded_.clear();
        keptCurrent_.clear();
    }
    const UndelfsHandle volume = Volume();
    if (volume == 0 || volume == UNDELFS_NO_VOLUME) return;
    if (listCancel_) listCancel_->store(true);
    if (searchCancel_) searchCancel_->store(true);
    if (formpreview_) formpreview_->SetStream(nullptr);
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
    browserEnabled_ = true;
    tv_folders->setEnabled(true);
    lv_File->setEnabled(true);
    lv_search->setEnabled(true);
    treeModel_->SetFilters(tbbrowser_showdeletedonly->isChecked(), tb_hideemptyfolders->isChecked());
    const uint64_t generation = ++treeGeneration_;
    const QString lostCaption = fmnewscan_ ? fmnewscan_->unknownFilesCaption() : QString();
    stb_panels[0][0]->setText(tr("Reading the folders..."));
    UpdateActions();
    VolumeWorker::Instance().Post([this, volume, lostCaption, generation, stopBin = bin_->ReadStop()] {
        const FolderTreeModel::Base base = FolderTreeModel::QueryBase(volume, lostCaption);
        auto bins = RecycleBinView::Read(volume, stopBin);
        Deliver(this, [this, base, generation, bins] {
            if (generation != treeGeneration_) return;
            treeModel_->Build(base);
            bin_->Install(bins, treeModel_);
            const QModelIndex all = treeModel_->AllNodeIndex();
            if (keptCurrent_.isEmpty()) {
                tv_folders->setCurrentIndex(all);  // lists every deleted file
                tv_folders->expand(all);
            }
            for (int r = 0; r < treeModel_->rowCount(); ++r) RestoreTreeState(treeModel_->index(r, 0));
            if (!treeModel_->Fetching()) {
                keptExpanded_.clear();
                keptCurrent_.clear();
            }
        });
    });
}

void MainWindow::tv_foldersChange(const QModelIndex& current) {
    SetTabIndex(1);
    if (!current.isValid()) return;
    FillFileList(current);
}

void MainWindow::FillFileList(const QModelIndex& node) {
    const NodeData* n = treeModel_->node(node);
    if (!n) return;
    if (listCancel_) listCancel_->store(true);
    const uint64_t generation = ++listGeneration_;
    lv_File->Report()->selectionModel()->clear();
    lv_File->Model()->SetDeletionDates(n->nodeType == nt_bitbucket);
    if (n->nodeType == nt_bitbucket) {
        lv_File->SetGroupsVisible(false);
        lv_File->Model()->Clear();
        std::vector<PItemData> items = bin_->ListItems(n->dustbin);
        const int count = static_cast<int>(items.size());
        lv_File->Model()->SetItems(std::move(items));
        lv_File->Report()->sortByColumn(col_Modified, Qt::AscendingOrder);
        stb_panels[0][0]->setText(RecycleBinView::CountText(count));
        stb_panels[0][1]->setText(bin_->NodeText(n->dustbin, n->Caption));
        listing_ = false;
        UpdateActions();
        return;
    }
    lv_File->SetGroupsVisible(act_ViewGroup->isChecked());
    lv_File->Model()->Clear();
    if (!n->entry && n->nodeType != nt_allfiles) return;
    const int64_t id = n->entry ? n->entry->lEntryID : -2;
    const int64_t idEx = n->entry ? n->entry->lEntryIDEx : -2;
    stb_panels[0][1]->setText(n->entry ? Text(n->entry->strFullPath) : tr("All deleted Files"));
    stb_panels[0][0]->setText(tr("Listing..."));
    const bool deletedOnly = tbbrowser_showdeletedonly->isChecked() || !n->entry;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    listCancel_ = cancel;
    listing_ = true;
    UpdateActions();
    const UndelfsHandle volume = Volume();
    VolumeWorker::Instance().Post([this, volume, id, idEx, deletedOnly, cancel, generation] {
        if (cancel->load()) return;
        std::vector<PItemData> items;
        _EnumOptions o = FolderOptions(id, idEx, false, deletedOnly);
        const _EnumResult r = Enumerate(volume, o, [&](PItemData item) {
            item->iIconIndex = -1;  // type and icon are looked up again on first display
            items.push_back(item);
            return cancel->load();
        });
        if (cancel->load()) return;
        Deliver(this, [this, items = std::move(items), r, generation]() mutable {
            if (generation != listGeneration_) return;
            listing_ = false;
            const int count = static_cast<int>(items.size());
            lv_File->Model()->SetItems(std::move(items));
            const int deleted = static_cast<int>(r.ideletedfiles);
            const QLocale locale;
            stb_panels[0][0]->setText(count == 1 ? tr("%1 Object, %2 deleted").arg(count).arg(locale.toString(deleted))
                                                 : tr("%1 Objects, %2 deleted").arg(locale.toString(count), locale.toString(deleted)));
            UpdateActions();
        });
    });
}

void MainWindow::ShowSelectionSummary(FileListView* list, QLabel* label) {
    const std::vector<PItemData> selected = list->SelectedItems();
    if (selected.empty()) {
        label->clear();
        return;
    }
    int64_t bytes = 0;
    for (PItemData i : selected) bytes += i->lStreamDataSize;
    const QLocale locale;
    label->setText(tr("%1 selected (%2)").arg(locale.toString(qulonglong(selected.size())), FormatSize(bytes)));
}

QString MainWindow::StatusText(int panel) const {
    const int page = FTabIndex == 2 ? 1 : 0;
    return stb_panels[page][panel]->text();
}

void MainWindow::PrepareTreeMenu() {
    const NodeData* n = treeModel_->node(tv_folders->currentIndex());
    mnu_search->setVisible(!lv_search->HasFocusInside());
    // Recover needs a folder record, or the deleted files of "All deleted Files".
    const bool recoverable = n && !Recovering() && browserEnabled_ &&
                             ((n->nodeType == nt_regular && n->entry) || n->nodeType == nt_allfiles ||
                              (n->nodeType == nt_bitbucket && !bin_->NodeEntries(n->dustbin).empty()));
    mnu_folderrecycle->setEnabled(recoverable);
    mnu_expand->setEnabled(n != nullptr);
    mnu_collapse->setEnabled(n != nullptr);
}

void MainWindow::UpdateActions() {
    const bool busy = VolumeWorker::Instance().Busy() || (fmnewscan_ && fmnewscan_->scanning());
    act_scan->setEnabled(!busy && !Recovering());
    btn_newscan2->setEnabled(act_scan->isEnabled());
    const bool hasSelection = CurrentList()->SelectedCount() > 0;
    act_recover->setEnabled(browserEnabled_ && hasSelection && !Recovering());
    mnu_recover->setEnabled(act_recover->isEnabled());
    tbbrowser_showdeletedonly->setEnabled(browserEnabled_);
    tb_hideemptyfolders->setEnabled(browserEnabled_);
    act_search->setEnabled(browserEnabled_ && !searching_ && !Recovering());
    mnu_search->setEnabled(act_search->isEnabled());
    btn_newsearch2->setEnabled(act_search->isEnabled());
}

void MainWindow::ShowFileDetails(bool doselect) {
    if (!formpreview_) return;
    if (!doselect) {
        formpreview_->SetStream(nullptr);
        return;
    }
    if (!act_vorschau->isChecked()) return;
    // The current item when it is selected, else the first selected one; only the source is
    // made here, the pane reads the data later (on a worker, or as the hex view paints).
    FileListView* list = CurrentList();
    PItemData item = nullptr;
    const QModelIndex cur = list->Report()->currentIndex();
    if (cur.isValid() && list->Report()->selectionModel()->isRowSelected(cur.row(), QModelIndex()))
        item = list->Model()->ItemAt(cur.row());
    if (!item) {
        const QModelIndexList rows = list->Report()->selectionModel()->selectedRows();
        for (const QModelIndex& r : rows)
            if ((item = list->Model()->ItemAt(r.row()))) break;
    }
    if (!item || !lease_ || !lease_->open) {
        formpreview_->SetStream(nullptr);
        return;
    }
    formpreview_->SetStream(PreviewSourceFor(item));
    if (formpreview_->currentPage() != undelix::preview::PreviewPane::Page::NoFile)
        pager_preview->setCurrentWidget(formpreview_);
}

undelix::preview::PreviewSourcePtr MainWindow::PreviewSourceFor(PItemData item) {
    // A Recycle Bin item is read through the volume's record of its data ($R..., Dc<n>...,
    // files/<name>); one whose data is gone has nothing to show.
    if (RecycleBinView::IsRecycleItem(item)) {
        PItemData data = RecycleBinView::PreviewRecord(item);
        return data ? std::make_shared<VolumePreviewSource>(lease_, data) : nullptr;
    }
    return std::make_shared<VolumePreviewSource>(lease_, item);
}

void MainWindow::SetTabIndex(int index) {
    if (index == FTabIndex) return;
    FTabIndex = index;
    for (NavButton* b : {pnnav_filetypes, pnnav_searchresults})
        b->ApplyStyle(b->Tag() == index ? NavButton::Selected : NavButton::Normal);
    pages_->setCurrentIndex(index == 2 ? 1 : 0);
    stb_Browser->setVisible(index == 1);
    stb_search->setVisible(index == 2);
    UpdateActions();
    ShowFileDetails(true);
}

// ---- Columns, views, preview ---------------------------------------------------------------

void MainWindow::pm_ColumnsPopup() {
    for (int c = 0; c < col_Count; ++c) act_Spalte[c]->setChecked(lv_File->ColumnVisible(c));
}

void MainWindow::act_Spalte_NameExecute(int column) {
    const bool visible = !lv_File->ColumnVisible(column);
    lv_File->SetColumnVisible(column, visible);
    lv_search->SetColumnVisible(column, visible);
    act_Spalte[column]->setChecked(visible);
}

void MainWindow::SetViewStyle(ViewStyle style) {
    lv_File->SetViewStyle(style);
    lv_search->SetViewStyle(style);
}

void MainWindow::SetPreviewVisible(bool visible) {
    pager_preview->setVisible(visible);
    if (visible) {
        const int width = config_ ? config_->PreviewWidthToApply() : 200;
        const int total = split_preview->width() > 0 ? split_preview->width() : 740;
        split_preview->setSizes({std::max(100, total - width), width});
    }
}

void MainWindow::act_vorschauExecute(bool on) {
    if (!on && config_ && pager_preview->isVisible() && pager_preview->width() > 0)
        config_->LastPreviewWidth = pager_preview->width();
    if (!on && formpreview_) formpreview_->SetStream(nullptr);  // a hidden pane reads nothing
    SetPreviewVisible(on);
    ShowFileDetails(true);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    FramelessWindow::resizeEvent(e);
    FormResize();
}

void MainWindow::FormResize() {
    if (!pager_preview || !pager_preview->isVisible()) return;
    const int left = pager_preview->mapTo(this, QPoint(0, 0)).x();
    if (left < 200) {
        const int total = split_preview->width();
        split_preview->setSizes({std::max(0, total - 200), 200});
    }
}

// ---- Recovery ------------------------------------------------------------------------------

bool MainWindow::KeepFolders() const { return !config_ || config_->RecoverKeepFolders; }

QString MainWindow::ChooseDestination(const QString& title, bool withOptions) {
    QString start = config_ ? config_->LastRecycleDir : QString();
    if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
    QString chosen;
    if (withOptions && prompts_.chooseDestination) {
        bool keep = KeepFolders(), times = config_ && config_->RecoverRestoreTimes;
        chosen = prompts_.chooseDestination(this, title, start, keep, times);
        if (!chosen.isEmpty() && config_) {
            config_->RecoverKeepFolders = keep;
            config_->RecoverRestoreTimes = times;
        }
    } else {
        chosen = prompts_.chooseFolder(this, title, start);
    }
    if (chosen.isEmpty()) return {};
    if (config_) config_->LastRecycleDir = chosen;
    // Said before anything starts, not as one failure per file.
    if (const QString problem = DestinationProblem(chosen); !problem.isEmpty()) {
        prompts_.message(this, tr("Recovery"), problem, true);
        return {};
    }
    return chosen;
}

bool MainWindow::CheckDestination(const QString& destination) {
    if (!fmnewscan_) return true;
    const auto& source = fmnewscan_->scannedSource();
    const QString mount = SourceMountHoldingDestination(source.path, source.partition, destination);
    if (!mount.isEmpty()) {
        prompts_.message(this, tr("Recovery"),
                         tr("%1 lies on the scanned volume, which is mounted at %2. Recovering there would overwrite "
                            "the deleted data. Choose a folder on another drive.")
                             .arg(destination, mount),
                         true);
        return false;
    }
    if (!DestinationOnScannedDevice(source.path, source.partition, destination)) return true;
    return prompts_.confirm(
        this, tr("The destination folder is located on the same drive like the file you would like to recover. "
                 "This may overwrite parts of the deleted file during the recovery process.\r\rYou should choose a "
                 "folder on another drive.\r\r\nWould you like to continue?"));
}

void MainWindow::btn_recoverClick() { RecoverSelectedItems(CurrentList()); }

void MainWindow::mnu_folderrecycleClick() {
    if (lv_File->HasFocusInside()) return RecoverSelectedItems(lv_File);
    if (lv_search->HasFocusInside()) return RecoverSelectedItems(lv_search);
    RecoverFolder();
}

void MainWindow::RecoverSelectedItems(FileListView* list) {
    if (!browserEnabled_ || Recovering()) return;
    std::vector<PItemData> selected = list->SelectedItems();
    // Recycle Bin items are saved under their original names by the bin's own recovery.
    std::vector<const recycle::RecycleEntry*> binItems;
    for (PItemData i : selected)
        if (const auto* e = recycle::RecycleEntry::FromItem(i)) binItems.push_back(e);
    std::erase_if(selected, [](PItemData i) { return RecycleBinView::IsRecycleItem(i); });
    selected = UniqueEntries(selected);
    if (selected.empty() && binItems.empty()) return;
    const QString destination = ChooseDestination(tr("Choose Destination Folder"));
    if (destination.isEmpty() || !CheckDestination(destination)) return;
    std::vector<RecoveryRun::Task> tasks;
    for (PItemData i : selected) tasks.push_back({i, false, KeepFolders()});  // copied whether deleted or not
    if (binItems.empty()) return RunRecovery(std::move(tasks), destination, false, true);
    if (tasks.empty()) return RunBinRecovery(std::move(binItems), destination, {}, KeepFolders());
    // Both kinds selected: the bin's items first, then the volume's, in one report.
    RunBinRecovery(
        std::move(binItems), destination,
        [this, tasks, destination](const RecoverReport& bin) mutable {
            RunRecovery(std::move(tasks), destination, false, true);
            recovery_->onFinished = [this, destination, bin](const RecoverReport& r) {
                RecoverReport all = r;
                all.total += bin.total;
                all.recovered += bin.recovered;
                all.bytes += bin.bytes;
                all.failed.insert(all.failed.begin(), bin.failed.begin(), bin.failed.end());
                RecoveryFinished(all, destination);
            };
        },
        KeepFolders());
}

void MainWindow::RecoverFolder() {
    if (!browserEnabled_ || Recovering()) return;
    const NodeData* n = treeModel_->node(tv_folders->currentIndex());
    if (!n) return;
    if (n->nodeType == nt_bitbucket) {
        // The whole bin (each item below the folders of its original path, as a list does),
        // or one recycled folder as itself.
        auto entries = bin_->NodeEntries(n->dustbin);
        if (entries.empty()) return;
        const bool wholeBin = tv_folders->currentIndex() == treeModel_->BinNodeIndex();
        const QString destination = ChooseDestination(tr("Choose Destination Folder"), wholeBin);
        if (destination.isEmpty() || !CheckDestination(destination)) return;
        return RunBinRecovery(std::move(entries), destination, {}, wholeBin && KeepFolders());
    }
    const bool all = n->nodeType == nt_allfiles;
    if (!all && !(n->nodeType == nt_regular && n->entry)) return;  // lost entries
    PItemData entry = n->entry;
    const QString path = entry ? Text(entry->strFullPath) : QString();
    const QString destination = ChooseDestination(tr("Choose Destination Folder"), all);
    if (destination.isEmpty() || !CheckDestination(destination)) return;
    if (all) return RunRecovery({}, destination, true, true);
    bool allFiles = false;
    if (!entry->bisDeleted) {
        allFiles = config_ ? config_->LastRecycleOption_ALL : false;
        if (prompts_.askOptions(this, path, allFiles) != QDialog::Accepted) return;
        if (config_) config_->LastRecycleOption_ALL = allFiles;
    }
    RunRecovery({{entry, !allFiles}}, destination, false, false);
}

void MainWindow::RunRecovery(std::vector<RecoveryRun::Task> tasks, const QString& destination, bool allDeleted,
                          bool showTotal) {
    if (frmRecoverStatus_) {
        frmRecoverStatus_->Reset();
        frmRecoverStatus_->SetTotalVisible(showTotal);
        frmRecoverStatus_->show();
        frmRecoverStatus_->raise();
    }
    recovery_->onFinished = [this, destination](const RecoverReport& r) { RecoveryFinished(r, destination); };
    RecoveryRun::Choices choices;
    choices.keepStructure = KeepFolders();
    choices.restoreTimes = config_ && config_->RecoverRestoreTimes;
    recovery_->Start(Volume(), std::move(tasks), destination, allDeleted, choices);
    UpdateActions();
}

void MainWindow::RunBinRecovery(std::vector<const recycle::RecycleEntry*> entries, const QString& destination,
                             std::function<void(const RecoverReport&)> then, bool keepFolders) {
    if (frmRecoverStatus_) {
        frmRecoverStatus_->Reset();
        frmRecoverStatus_->SetTotalVisible(entries.size() > 1);
        frmRecoverStatus_->show();
        frmRecoverStatus_->raise();
    }
    binRecovering_ = true;
    bin_->onFinished = [this, destination, then](const RecoverReport& r) {
        binRecovering_ = false;
        if (then && !r.cancelled) return then(r);
        RecoveryFinished(r, destination);
    };
    bin_->Recover(Volume(), std::move(entries), destination, keepFolders);
    UpdateActions();
}

void MainWindow::RecoveryFinished(const RecoverReport& report, const QString& destination) {
    if (frmRecoverStatus_) frmRecoverStatus_->hide();
    lastReport_ = ReportText(report, destination);
    UpdateActions();
    if (prompts_.recoverySummary)
        prompts_.recoverySummary(this, lastReport_, report, destination);
    else
        prompts_.message(this, tr("Recovery"), lastReport_, report.cancelled || !report.failed.empty());
    ShowFileDetails(true);
}

// ---- Preview pane ------------------------------------------------------------------------

void MainWindow::CreatePreview() {
    QString highlighters = undelix::DataDir() + QStringLiteral("highlighters");
    if (!QDir(highlighters).exists()) highlighters.clear();  // the built-in rule tables
    formpreview_ = new undelix::preview::PreviewPane(this, highlighters);
    formpreview_->setObjectName(QStringLiteral("formpreview"));
    formpreview_->actSave()->setIcon(Picture("save"));
    formpreview_->actCopy()->setIcon(Picture("copy"));
    act_vorschau->setMenu(formpreview_->modeMenu());
    // With nothing to show, the pane says how to fill it instead of staying blank.
    connect(formpreview_, &undelix::preview::PreviewPane::previewSettled, this, [this] {
        if (!pager_preview) return;
        const bool empty = formpreview_->currentPage() == undelix::preview::PreviewPane::Page::NoFile;
        pager_preview->setCurrentWidget(empty ? static_cast<QWidget*>(lb_previewEmpty) : formpreview_);
    });
}

QAction* MainWindow::SaveAction() const { return formpreview_->actSave(); }
QAction* MainWindow::CopyAction() const { return formpreview_->actCopy(); }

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
        if (n && n->nodeType == nt_bitbucket) c.recycled = index == treeModel_->BinNodeIndex() ? nullptr : n->dustbin;
        browsed_ = true;
        browsedBin_ = n && n->nodeType == nt_bitbucket;
        return c;
    };
    return undelix::search::ChooseFolder(treeModel_, tv_folders->currentIndex(), resolve, chosen, this);
}

void MainWindow::btn_startpausesearchClick() {
    if (!browserEnabled_ || searching_ || Recovering()) return;
    SetTabIndex(2);
    searchOptions_.wildMask = FLastSearchMask;
    searchOptions_.parentFolderPath.clear();
    _EnumOptions& o = searchOptions_.record;
    if (config_) o.bRecurseFolders = config_->SearchSubfolders ? 1 : 0;
    bool binStart = false;
    const QModelIndex cur = tv_folders->currentIndex();
    if (cur.isValid()) {
        if (const NodeData* n = treeModel_->node(cur)) {
            binStart = n->nodeType == nt_bitbucket;
            FCurrentDustEntry = binStart && cur != treeModel_->BinNodeIndex() ? n->dustbin : nullptr;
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
    browsed_ = browsedBin_ = false;
    auto browse = [this](undelix::search::ChosenFolder* chosen) { return BrowseSearchFolder(chosen); };
    const auto dialog = prompts_.searchDialog ? prompts_.searchDialog : DefaultPrompts().searchDialog;
    if (dialog(this, &searchOptions_, &FCurrentDustEntry, browse) != QDialog::Accepted) return;
    // A folder chosen with Browse decides whether the Recycle Bin is searched.
    if (browsed_) binStart = browsedBin_;
    FLastSearchMask = searchOptions_.wildMask;
    if (config_) config_->SearchSubfolders = o.bRecurseFolders != 0;

    mnu_recover->setEnabled(false);
    lv_search->Model()->Clear();
    lv_search->SetGroupsVisible(act_ViewGroup->isChecked());
    stb_panels[1][1]->setText(searchOptions_.parentFolderPath);
    const uint64_t generation = ++searchGeneration_;
    if (binStart) {
        SearchFinished(SearchRecycleBin(FCurrentDustEntry, searchOptions_), false);
        return;
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto found = std::make_shared<std::atomic<int>>(0);
    searchCancel_ = cancel;
    searchFound_ = found;
    searching_ = true;
    stb_panels[1][0]->setText(tr("Searching..."));
    pg_search->show();
    btn_cancelsearch->show();
    if (!searchTicker_) {
        searchTicker_ = new QTimer(this);
        searchTicker_->setInterval(150);
        connect(searchTicker_, &QTimer::timeout, this, [this] {
            if (searching_ && searchFound_)
                stb_panels[1][0]->setText(tr("Searching... %1 found").arg(searchFound_->load()));
        });
    }
    searchTicker_->start();
    UpdateActions();
    auto options = std::make_shared<undelix::search::SearchOptions>(searchOptions_);
    const UndelfsHandle volume = Volume();
    VolumeWorker::Instance().Post([this, volume, options, cancel, found, generation] {
        std::vector<PItemData> items;
        if (!cancel->load()) {
            _EnumOptions record = options->enumOptions();  // its texts live in *options
            Enumerate(volume, record, [&](PItemData item) {
                item->iIconIndex = -1;
                items.push_back(item);
                found->store(static_cast<int>(items.size()), std::memory_order_relaxed);
                return cancel->load();
            });
        }
        const bool stopped = cancel->load();
        Deliver(this, [this, items = std::move(items), stopped, generation]() mutable {
            if (generation != searchGeneration_) return;
            SearchFinished(std::move(items), stopped);
        });
    });
}

void MainWindow::CancelSearch() {
    if (searchCancel_) searchCancel_->store(true);
}

void MainWindow::SearchFinished(std::vector<PItemData> items, bool cancelled) {
    searching_ = false;
    if (searchTicker_) searchTicker_->stop();
    pg_search->hide();
    btn_cancelsearch->hide();
    const int count = static_cast<int>(items.size());
    lv_search->Model()->SetItems(std::move(items));
    const QString found = QLocale().toString(count);
    stb_panels[1][0]->setText(cancelled ? tr("Stopped: %1 Objects found").arg(found) : tr("%1 Objects found").arg(found));
    UpdateActions();
}

std::vector<PItemData> MainWindow::SearchRecycleBin(void* dustEntry, const undelix::search::SearchOptions& options) {
    // None: the Recycle Bin node itself, else a recycled folder; one level, as the node lists.
    void* list = dustEntry ? dustEntry : static_cast<void*>(bin_->Bins());
    undelix::search::SearchOptions o = options;  // enumOptions() points the record at its own texts
    return bin_->SearchRecycleBin(list, o.enumOptions());
}

}  // namespace undelix::app
