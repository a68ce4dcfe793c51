// The main window's navigation bar and its pages: the browser (folder tree and file list) and
// the search results.
#include "main_window.h"
#include "list_filter_box.h"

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

namespace undelix::app {

namespace {

// Styles the navigation buttons through their "navstyle" property. The first rule applies to any
// button that has the property at all. The "hover" and "selected" rules add a border and a fill on
// top of it for those two values.
const char* const kNavSheet = R"(
QPushButton[navstyle] { text-align: left; padding: 6px 5px; border: 1px solid transparent; border-radius: 3px;
                        background: transparent; color: black; }
QPushButton[navstyle="hover"] { border: 1px solid rgb(193,102,12); background: rgba(229,159,0,20); }
QPushButton[navstyle="selected"] { color: white; font-weight: bold; border: 1px solid rgb(193,102,12);
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(251,160,37), stop:0.5 rgb(255,193,49),
                                stop:0.51 rgb(255,234,159), stop:1 rgb(255,193,49)); }
)";

}  // namespace

// Builds the left column: a bold title, one button per page, and shortcut buttons for a new scan
// and a new search. The column has a fixed width of 150 pixels. Each page button carries a tag
// that is handed to SetTabIndex on click. These are the same numbers the list handlers compare
// tabIndex_ with: 1 for the browser and 2 for the search results.
QWidget* MainWindow::CreateNavigation() {
    pn_nav = new QWidget(content());
    pn_nav->setObjectName(QStringLiteral("pn_nav"));
    pn_nav->setFixedWidth(150);
    // Without automatic filling, the Window colour set in the palette below would not be painted
    // behind the buttons.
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
        // The tag decides the page, so the click handler is shared by both buttons.
        connect(b, &QPushButton::clicked, this, [this, b] { SetTabIndex(b->Tag()); });
        // Restyles every button except the one for the current page, which keeps its selected
        // look. Example: with tabIndex_ at 1, entering button 2 gives it Hover and skips button 1.
        // Leaving it sets it back to Normal.
        connect(b, &NavButton::Hovered, this, [this, b](bool inside) {
            for (NavButton* o : {pnnav_filetypes, pnnav_searchresults})
                if (o->Tag() != tabIndex_) o->ApplyStyle(inside && o == b ? NavButton::Hover : NavButton::Normal);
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
    // The shortcut buttons trigger the actions themselves, so they and the actions share one
    // handler.
    connect(btn_newscan2, &QPushButton::clicked, act_scan, &QAction::trigger);
    connect(btn_newsearch2, &QPushButton::clicked, act_search, &QAction::trigger);
    // The stretch keeps all the buttons packed at the top of the column.
    l->addStretch(1);
    return pn_nav;
}

// Lays out the browser page: the folder tree and the filtered file list side by side in a
// splitter, with a status bar underneath.
QWidget* MainWindow::CreateBrowserPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tb_browser"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    split_browser = new QSplitter(Qt::Horizontal, page);
    // Neither pane can be dragged down to nothing, so the tree and the list always stay reachable.
    split_browser->setChildrenCollapsible(false);
    tv_folders = new QTreeView(split_browser);
    tv_folders->setObjectName(QStringLiteral("tv_folders"));
    tv_folders->setModel(treeModel_);
    tv_folders->setHeaderHidden(true);
    tv_folders->setUniformRowHeights(true);
    // Matches the 150 given to setSizes below; FitTreeWidth also never clamps the tree below this
    // minimum.
    tv_folders->setMinimumWidth(150);
    tv_folders->setContextMenuPolicy(Qt::CustomContextMenu);
    // Makes the node under the pointer current before the menu opens, so the menu's commands act
    // on that node. On empty space the current node stays. The position arrives in viewport
    // coordinates, so it is mapped from the viewport.
    connect(tv_folders, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex i = tv_folders->indexAt(p);
        if (i.isValid()) tv_folders->setCurrentIndex(i);
        pm_BrowserTree->popup(tv_folders->viewport()->mapToGlobal(p));
    });
    // Every change of the current node passes through FolderChanged. This includes clicks, keys,
    // the path bar, GoUp and OpenFolder's setCurrentIndex.
    connect(tv_folders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur) { FolderChanged(cur); });
    lv_File = new FileListView;
    lv_File->setObjectName(QStringLiteral("lv_File"));
    lv_File->SetContextMenu(pm_files);
    // Created without a parent; WithFilterBox reparents it into the row above the list.
    pathBar_ = new PathBar;
    pathBar_->setObjectName(QStringLiteral("pn_path"));
    // ShowPath fills pathNodes_ root first, so depth 0 is the top node. The bounds check and
    // isValid guard against a stale path, since persistent indexes become invalid when their rows
    // are removed.
    connect(pathBar_, &PathBar::PartClicked, this, [this](int depth) {
        if (depth >= 0 && depth < static_cast<int>(pathNodes_.size()) && pathNodes_[depth].isValid())
            tv_folders->setCurrentIndex(pathNodes_[depth]);
    });
    connect(pathBar_, &PathBar::UpClicked, this, &MainWindow::GoUp);
    // Opening a folder in the list, and going up from it, both move the tree's current node; the
    // list follows from there.
    connect(lv_File, &FileListView::FolderOpened, this, &MainWindow::OpenFolder);
    connect(lv_File, &FileListView::UpRequested, this, &MainWindow::GoUp);
    split_browser->addWidget(tv_folders);
    // Page 0 is the browser's slot in filterBoxes_, countText_ and stb_panels.
    split_browser->addWidget(WithFilterBox(lv_File, 0, split_browser, pathBar_));
    split_browser->setStretchFactor(1, 1);
    split_browser->setSizes({150, 600});
    // After the user drags the divider, FitTreeWidth no longer resizes the tree.
    connect(split_browser, &QSplitter::splitterMoved, this, [this] { treeWidthKept_ = true; });
    l->addWidget(split_browser, 1);
    stb_Browser = new QStatusBar(page);
    stb_Browser->setSizeGripEnabled(false);
    // Panel [0][0] holds the item count that ShowFilteredCount writes. Panel [0][1] takes the
    // remaining width.
    stb_panels[0][0] = new QLabel(stb_Browser);
    stb_panels[0][1] = new QLabel(stb_Browser);
    stb_panels[0][1]->setTextFormat(Qt::PlainText);  // a path from the scanned volume
    stb_panels[0][0]->setMinimumWidth(200);  // wider for what a filter leaves
    stb_Browser->addWidget(stb_panels[0][0]);
    stb_Browser->addWidget(stb_panels[0][1], 1);
    stb_selection[0] = new QLabel(stb_Browser);
    stb_Browser->addPermanentWidget(stb_selection[0]);
    l->addWidget(stb_Browser);
    // Actions are refreshed only while the browser page is showing, since they follow the visible
    // list. The selection summary and the details are kept current regardless.
    connect(lv_File, &FileListView::SelectionChanged, this, [this] {
        if (tabIndex_ == 1) UpdateActions();
        ShowSelectionSummary(lv_File, stb_selection[0]);
        ShowFileDetails(true);
    });
    connect(lv_File, &FileListView::CurrentItemChanged, this, [this] { ShowFileDetails(true); });
    return page;
}

// Puts a filter box above the list. The page index, 0 or 1, picks the slot in filterBoxes_ and the
// status panels that ShowFilteredCount uses. With a leading widget, that widget and the filter box
// share one row instead.
QWidget* MainWindow::WithFilterBox(FileListView* list, int page, QWidget* parent, QWidget* leading) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    filterBoxes_[page] = new ListFilterBox(list, box);
    filterBoxes_[page]->setObjectName(page == 0 ? QStringLiteral("ed_filter") : QStringLiteral("ed_searchfilter"));
    if (leading) {
        // The path takes the room; the filter box keeps a width that shows its hint.
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        // Reparenting is needed because the leading widget is created without a parent.
        leading->setParent(box);
        // The path and the filter split the row 3 to 2. The filter's width stays between 100 and
        // 240 pixels.
        row->addWidget(leading, 3);
        filterBoxes_[page]->setMinimumWidth(100);
        filterBoxes_[page]->setMaximumWidth(240);
        row->addWidget(filterBoxes_[page], 2);
        l->addLayout(row);
    } else {
        l->addWidget(filterBoxes_[page]);
    }
    // The list takes all the vertical room left after the filter row.
    l->addWidget(list, 1);
    // Every change of the filter refreshes the count shown for its page.
    connect(filterBoxes_[page], &ListFilterBox::Filtered, this, [this, page] { ShowFilteredCount(page); });
    return box;
}

// Keeps the unfiltered text, so it can be restored when the filter is emptied again.
void MainWindow::SetCountText(int page, const QString& text) {
    countText_[page] = text;
    ShowFilteredCount(page);
}

// With an empty filter, shows the stored count text. Otherwise it shows the three model counts
// with the locale's grouping. Example: 1234, 56789 and 12 in an English locale read "1,234 of
// 56,789 shown, 12 deleted".
void MainWindow::ShowFilteredCount(int page) {
    const FileListModel* model = (page == 0 ? lv_File : lv_search)->Model();
    if (model->Filter().isEmpty()) {
        stb_panels[page][0]->setText(countText_[page]);
        return;
    }
    const QLocale locale;
    stb_panels[page][0]->setText(tr("%1 of %2 shown, %3 deleted")
                                     .arg(locale.toString(model->ItemCount()), locale.toString(model->TotalCount()),
                                          locale.toString(model->DeletedCount())));
}

// Builds the search page as the browser's list side, using slot 1 and no path bar. Its status bar
// also holds a busy bar and a cancel button, both hidden at first.
QWidget* MainWindow::CreateSearchPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tb_searchresults"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    lv_search = new FileListView;
    lv_search->setObjectName(QStringLiteral("lv_search"));
    lv_search->SetContextMenu(pm_files);
    l->addWidget(WithFilterBox(lv_search, 1, page), 1);
    stb_search = new QStatusBar(page);
    stb_search->setSizeGripEnabled(false);
    stb_panels[1][0] = new QLabel(stb_search);
    stb_panels[1][1] = new QLabel(stb_search);
    stb_panels[1][1]->setTextFormat(Qt::PlainText);
    stb_panels[1][0]->setMinimumWidth(200);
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
    // Permanent widgets sit at the right, in this order: selection summary, busy bar, cancel
    // button.
    stb_search->addPermanentWidget(stb_selection[1]);
    stb_search->addPermanentWidget(pg_search);
    stb_search->addPermanentWidget(btn_cancelsearch);
    connect(btn_cancelsearch, &QPushButton::clicked, this, &MainWindow::CancelSearch);
    l->addWidget(stb_search);
    connect(lv_search, &FileListView::SelectionChanged, this, [this] {
        // Actions are refreshed only while the search page (tab 2) is the one showing.
        if (tabIndex_ == 2) UpdateActions();
        ShowSelectionSummary(lv_search, stb_selection[1]);
        ShowFileDetails(true);
    });
    connect(lv_search, &FileListView::CurrentItemChanged, this, [this] { ShowFileDetails(true); });
    return page;
}


}  // namespace undelix::app
