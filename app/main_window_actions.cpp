// The main window's ribbon: its actions, their menus and groups, and the navigation buttons.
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

#include "app_pictures.h"

namespace undelix::app {

// ---- Navigation buttons -------------------------------------------------------------------

NavButton::NavButton(int tag, const QIcon& icon, QWidget* parent) : QPushButton(parent), tag_(tag), icon_(icon) {
    // The icon is kept in icon_ rather than set here: ApplyStyle(Normal) at the end clears the
    // shown icon, so a new button carries no picture until it becomes Selected.
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setMinimumHeight(30);
    setIconSize(QSize(16, 16));
    ApplyStyle(Normal);
}

// The style sheet matches on the dynamic "navstyle" property, so changing the look means setting
// that property and re-polishing the widget.
void NavButton::ApplyStyle(Style style) {
    style_ = style;
    // Indexed by the Style value, so this order must stay Normal, Hover, Selected as in the enum.
    static const char* const kNames[] = {"normal", "hover", "selected"};
    setProperty("navstyle", QLatin1String(kNames[style]));
    setIcon(style == Selected ? icon_ : QIcon());  // the picture shows only on the current page
    // Qt does not re-evaluate property selectors when a dynamic property changes; unpolish and
    // polish force the style sheet to be applied again.
    this->style()->unpolish(this);
    this->style()->polish(this);
    // Lifts the selected button above its siblings, so its selected style is not covered by a
    // neighbouring button.
    if (style == Selected) raise();
}

// Hovered(true) on enter and Hovered(false) on leave, each emitted after the base class has
// handled the event.
void NavButton::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
    emit Hovered(true);
}

void NavButton::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
    emit Hovered(false);
}

// Connects to treeModel_, and its handlers use tv_folders, lv_File and lv_search, so the tree
// model must already exist when this runs; a connect on a null sender makes no connection.
void MainWindow::CreateActions() {
    // Every action is parented to the window, which owns it; a null picture leaves the action
    // without an icon.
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
    // Start state: groups are shown and the navigation panel is visible.
    act_ViewGroup->setChecked(true);
    btn_start->setChecked(true);
    act_search->setEnabled(false);  // until a volume is listed
    // Exclusive, so exactly one of report, list and icons is checked; report is the default.
    viewStyles_ = new QActionGroup(this);
    viewStyles_->setExclusive(true);
    for (QAction* a : {act_VS_report, act_VS_List, act_VS_Icon}) viewStyles_->addAction(a);
    act_VS_report->setChecked(true);

    pm_Columns = new QMenu(this);
    pm_Columns->setObjectName(QStringLiteral("pm_Columns"));
    // One checkable action per column, all checked at first. The column index is captured by value
    // for ToggleColumn and is also stored as the action's data.
    for (int c = 0; c < ColumnCount; ++c) {
        act_Spalte[c] = pm_Columns->addAction(QString());
        act_Spalte[c]->setCheckable(true);
        act_Spalte[c]->setChecked(true);
        act_Spalte[c]->setData(c);
        connect(act_Spalte[c], &QAction::triggered, this, [this, c] { ToggleColumn(c); });
    }
    // Runs every time, just before the columns menu opens.
    connect(pm_Columns, &QMenu::aboutToShow, this, &MainWindow::ShowColumnsMenu);
    act_columns->setMenu(pm_Columns);

    pm_BrowserTree = new QMenu(this);
    pm_BrowserTree->setObjectName(QStringLiteral("pm_BrowserTree"));
    mnu_folderrecycle = pm_BrowserTree->addAction(Picture("recover"), QString());
    mnu_search = pm_BrowserTree->addAction(Picture("search"), QString());
    pm_BrowserTree->addSeparator();
    mnu_expand = pm_BrowserTree->addAction(QString());
    mnu_collapse = pm_BrowserTree->addAction(QString());
    // Starts disabled, like act_search.
    mnu_search->setEnabled(false);
    connect(mnu_search, &QAction::triggered, this, &MainWindow::StartSearch);
    connect(act_search, &QAction::triggered, this, &MainWindow::StartSearch);
    connect(pm_BrowserTree, &QMenu::aboutToShow, this, &MainWindow::PrepareTreeMenu);
    connect(mnu_folderrecycle, &QAction::triggered, this, &MainWindow::RecoverFromFocus);
    // Expands the current node and every descendant already loaded. Each node is marked in
    // expandAll_ so that children arriving later from the worker expand through the
    // ChildrenFetched handler below.
    connect(mnu_expand, &QAction::triggered, this, [this] {
        // Children arrive from the worker level by level; each level expands as it comes.
        std::function<void(const QModelIndex&)> expand = [&](const QModelIndex& n) {
            if (const NodeData* d = treeModel_->node(n)) expandAll_.insert(d);
            tv_folders->expand(n);
            for (int r = 0; r < treeModel_->rowCount(n); ++r) expand(treeModel_->index(r, 0, n));
        };
        // Does nothing when the tree has no current node.
        if (tv_folders->currentIndex().isValid()) expand(tv_folders->currentIndex());
    });
    // Three steps for each batch of children: finish a folder opened from the list, restore the
    // kept expansion state on the new rows, then carry an expand-all down one level.
    connect(treeModel_, &FolderTreeModel::ChildrenFetched, this, [this](const QModelIndex& parent) {
        // Cleared before OpenChildNode, so a later ChildrenFetched for the same parent does not
        // open the folder a second time.
        if (openingParent_.isValid() && openingParent_ == parent) {
            openingParent_ = QPersistentModelIndex();  // a folder opened in the list: its node came
            OpenChildNode(parent, openingFolder_.first, openingFolder_.second);
        }
        for (int r = 0; r < treeModel_->rowCount(parent); ++r) RestoreTreeState(treeModel_->index(r, 0, parent));
        if (!treeModel_->Fetching()) {  // the rebuild has settled: later expansions are the user's
            keptExpanded_.clear();
            keptCurrent_.clear();
        }
        const NodeData* d = treeModel_->node(parent);
        // Only marked parents propagate, and each child is marked in turn. Example: expand-all on
        // C marks C; when A and B arrive they are marked and expanded, and when their own children
        // arrive those expand too.
        if (!d || !expandAll_.contains(d)) return;
        for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
            const QModelIndex child = treeModel_->index(r, 0, parent);
            expandAll_.insert(treeModel_->node(child));
            tv_folders->expand(child);
        }
    });
    // The set is keyed on node pointers from the old tree, which mean nothing after a reset.
    connect(treeModel_, &QAbstractItemModel::modelReset, this, [this] { expandAll_.clear(); });
    connect(mnu_collapse, &QAction::triggered, this, [this] {
        const QModelIndex i = tv_folders->currentIndex();
        if (!i.isValid()) return;
        // Collapses depth-first, children before their parent, over the rows already loaded; rows
        // not yet fetched are not touched.
        std::function<void(const QModelIndex&)> collapse = [&](const QModelIndex& n) {
            for (int r = 0; r < treeModel_->rowCount(n); ++r) collapse(treeModel_->index(r, 0, n));
            tv_folders->collapse(n);
        };
        collapse(i);
    });

    pm_files = new QMenu(this);
    mnu_recover = pm_files->addAction(Picture("recover"), QString());
    mnu_details = pm_files->addAction(QString());
    // Return and the keypad Enter, both with Alt. Adding the action to the window makes the
    // shortcut work while the menu is closed.
    mnu_details->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
    mnu_details->setShortcutContext(Qt::WindowShortcut);
    addAction(mnu_details);
    connect(mnu_details, &QAction::triggered, this, &MainWindow::ShowEntryDetails);
    pm_files->addSeparator();
    mnu_export = pm_files->addAction(QString());
    mnu_export->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    mnu_export->setShortcutContext(Qt::WindowShortcut);
    addAction(mnu_export);
    // Exports the list now on screen. It does nothing when that list is empty, when no export
    // prompt is set, or when the user cancels the file choice. A failure is shown as a warning
    // with the error text.
    connect(mnu_export, &QAction::triggered, this, [this] {
        FileListView* list = CurrentList();
        if (list->Model()->ItemCount() == 0 || !prompts_.chooseExportFile) return;
        const QString name = prompts_.chooseExportFile(this, tr("Export list"));
        if (name.isEmpty()) return;
        QString error;
        if (!ExportList(list->Model()->Items(), name, &error)) prompts_.message(this, tr("Export list"), error, true);
    });
    connect(mnu_recover, &QAction::triggered, this, &MainWindow::RecoverSelection);

    connect(act_scan, &QAction::triggered, this, [this] { NewScan(true); });
    act_scan->setShortcut(QKeySequence::New);
    act_search->setShortcut(QKeySequence::Find);
    act_recover->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    act_openimage = new QAction(this);
    act_openimage->setShortcut(QKeySequence::Open);
    // Does nothing without a wizard or while scanning is disabled. The call is queued before
    // NewScan, with the wizard as its context, so it runs from the event loop after NewScan and is
    // dropped if the wizard is gone. The QPointer copy is checked again at that time.
    connect(act_openimage, &QAction::triggered, this, [this] {
        if (!scanWizard_ || !act_scan->isEnabled()) return;
        // The file dialog opens over the wizard once it shows.
        QTimer::singleShot(0, scanWizard_, [w = scanWizard_] {
            if (w) w->OpenImage();
        });
        NewScan(true);
    });
    act_rescan = new QAction(this);
    act_rescan->setShortcut(QKeySequence(Qt::Key_F5));
    connect(act_rescan, &QAction::triggered, this, [this] {
        if (!scanWizard_ || !act_scan->isEnabled()) return;
        // Preselects the last scanned source; an empty path leaves the wizard's own selection as
        // it is.
        const auto& last = scanWizard_->scannedSource();
        if (!last.path.isEmpty()) scanWizard_->setPreselectedPath(last.path);
        NewScan(true);
    });
    addAction(act_openimage);
    addAction(act_rescan);
    connect(act_recover, &QAction::triggered, this, &MainWindow::RecoverSelection);
    connect(act_vorschau, &QAction::toggled, this, &MainWindow::TogglePreview);
    connect(act_VS_report, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::Report); });
    connect(act_VS_List, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::List); });
    connect(act_VS_Icon, &QAction::triggered, this, [this] { SetViewStyle(ViewStyle::Icons); });
    // While a Recycle Bin node is current, the folder list keeps its grouping as it is; the search
    // list always follows the toggle.
    connect(act_ViewGroup, &QAction::toggled, this, [this](bool on) {
        const NodeData* n = treeModel_->node(tv_folders->currentIndex());
        if (!(n && n->nodeType == NodeType::RecycleBin)) lv_File->SetGroupsVisible(on);
        lv_search->SetGroupsVisible(on);
    });
    // Both filters rebuild the tree with NewScan(false). The expanded nodes and the current node
    // are kept first, so the ChildrenFetched handler can reapply them as the new nodes arrive.
    connect(tbbrowser_showdeletedonly, &QAction::triggered, this, [this] {
        KeepTreeState();
        NewScan(false);
    });
    connect(tb_hideemptyfolders, &QAction::triggered, this, [this] {
        KeepTreeState();
        NewScan(false);
    });
    // The checked state only shows or hides the navigation panel.
    connect(btn_start, &QAction::toggled, this, [this](bool on) { pn_nav->setVisible(on); });
    connect(act_about, &QAction::triggered, this, [this] { undelix::ShowAbout(this); });
}

// Uses the actions from CreateActions and previewPane_'s save and copy actions, so both must exist
// before this is called.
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
    tb_home = bar("homeToolBar");
    tb_home->addAction(act_scan);
    tb_home->addAction(act_recover);
    tb_home->addAction(act_search);
    tb_home->addSeparator();
    tb_home->addAction(act_vorschau);
    tb_home->addAction(previewPane_->actSave());
    tb_home->addAction(previewPane_->actCopy());
    // The preview button drops down the pane's view modes.
    if (auto* b = qobject_cast<QToolButton*>(tb_home->widgetForAction(act_vorschau)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    tb_home->addSeparator();
    tb_home->addAction(tbbrowser_showdeletedonly);
    tb_home->addAction(tb_hideemptyfolders);
    tb_home->addSeparator();
    tb_home->addAction(act_about);
    undelix::net::AddServiceActions(this, tb_home, 1);
    tb_view = bar("viewToolBar");
    tb_view->addAction(act_VS_report);
    tb_view->addAction(act_VS_List);
    tb_view->addAction(act_VS_Icon);
    tb_view->addSeparator();
    tb_view->addAction(act_ViewGroup);
    tb_view->addAction(act_columns);
    // act_columns has no triggered handler, so a click anywhere on the button opens pm_Columns.
    if (auto* b = qobject_cast<QToolButton*>(tb_view->widgetForAction(act_columns)))
        b->setPopupMode(QToolButton::InstantPopup);
    // The navigation panel is shown or hidden with the other views; the Start page keeps its
    // room for the commands, so that every label fits the narrowest window in German too.
    tb_view->addSeparator();
    tb_view->addAction(btn_start);
    ribbon_->addTab(tb_home, QString());
    ribbon_->addTab(tb_view, QString());
    // The height is the tab bar plus the home tool bar plus 2 pixels. For example, a 26 px tab bar
    // and a 60 px tool bar give 88. The view tool bar's height is not counted.
    ribbon_->setFixedHeight(ribbon_->tabBar()->sizeHint().height() + tb_home->sizeHint().height() + 2);
    return ribbon_;
}


}  // namespace undelix::app
