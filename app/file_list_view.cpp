#include "file_list_view.h"

#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QTreeView>

#include "star_delegate.h"

namespace undelix::app {

FileListView::FileListView(QWidget* parent) : QStackedWidget(parent) {
    model_ = new FileListModel(this);
    report_ = new QTreeView(this);
    report_->setObjectName(QStringLiteral("report"));
    report_->setModel(model_);
    report_->setRootIsDecorated(false);
    report_->setItemsExpandable(false);
    report_->setUniformRowHeights(true);  // 100,000 rows scroll without measuring each
    report_->setAllColumnsShowFocus(true);
    report_->setSelectionBehavior(QAbstractItemView::SelectRows);
    report_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    report_->setAlternatingRowColors(false);
    report_->setItemDelegateForColumn(col_Quality, new StarDelegate(this));
    report_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* h = report_->header();
    h->setSectionsMovable(false);  // a column's position is its index
    h->setMinimumSectionSize(81);  // never 80 pixels or narrower
    h->setFixedHeight(24);
    h->setStretchLastSection(true);
    h->setSortIndicator(-1, Qt::AscendingOrder);
    h->setSortIndicatorShown(true);
    report_->setSortingEnabled(true);
    // Narrow enough that the quality stars show in a 900-pixel window beside the tree.
    const int widths[col_Count] = {130, 81, 130, 81, 81, 84, 130, 220};
    for (int c = 0; c < col_Count; ++c) report_->setColumnWidth(c, widths[c]);

    icons_ = new QListView(this);
    icons_->setObjectName(QStringLiteral("icons"));
    icons_->setModel(model_);
    icons_->setSelectionModel(report_->selectionModel());
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setUniformItemSizes(true);
    icons_->setLayoutMode(QListView::Batched);
    icons_->setBatchSize(2000);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setContextMenuPolicy(Qt::CustomContextMenu);
    selection_ = report_->selectionModel();

    addWidget(report_);
    addWidget(icons_);
    setCurrentWidget(report_);

    connect(model_, &FileListModel::GroupRowsChanged, this, &FileListView::SpanGroupRows);
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });
    connect(selection_, &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
        emit CurrentItemChanged(model_->ItemAt(cur.row()));
    });
    auto popup = [this](QAbstractItemView* view, const QPoint& pos) {
        if (menu_) menu_->popup(view->viewport()->mapToGlobal(pos));
    };
    connect(report_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) { popup(report_, p); });
    connect(icons_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) { popup(icons_, p); });
}

void FileListView::SpanGroupRows() {
    for (int r : {model_->DeletedHeaderRow(), model_->NotDeletedHeaderRow()})
        if (r >= 0) report_->setFirstColumnSpanned(r, {}, true);
}

void FileListView::SetViewStyle(ViewStyle style) {
    style_ = style;
    if (style == ViewStyle::Report) {
        setCurrentWidget(report_);
        return;
    }
    icons_->setModelColumn(col_Name);
    if (style == ViewStyle::List) {
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(16, 16));
        icons_->setGridSize(QSize());
        icons_->setSpacing(1);
    } else {
        icons_->setViewMode(QListView::IconMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(32, 32));
        icons_->setGridSize(QSize(110, 72));
        icons_->setWordWrap(true);
        icons_->setMovement(QListView::Static);
    }
    setCurrentWidget(icons_);
}

void FileListView::SetColumnVisible(int column, bool visible) { report_->setColumnHidden(column, !visible); }
bool FileListView::ColumnVisible(int column) const { return !report_->isColumnHidden(column); }

void FileListView::SetGroupsVisible(bool visible) {
    selection_->clearSelection();
    model_->SetGroupsVisible(visible);
}

std::vector<PItemData> FileListView::SelectedItems() const {
    QModelIndexList rows = selection_->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<PItemData> out;
    out.reserve(rows.size());
    for (const QModelIndex& i : rows)
        if (PItemData item = model_->ItemAt(i.row())) out.push_back(item);
    return out;
}

int FileListView::SelectedCount() const { return static_cast<int>(selection_->selectedRows().size()); }

void FileListView::SelectAll() { report_->selectAll(); }

void FileListView::SelectRows(const std::vector<int>& rows) {
    QItemSelection sel;
    for (int r : rows) sel.select(model_->index(r, 0), model_->index(r, col_Count - 1));
    selection_->select(sel, QItemSelectionModel::ClearAndSelect);
}

void FileListView::SetContextMenu(QMenu* menu) { menu_ = menu; }

bool FileListView::HasFocusInside() const { return report_->hasFocus() || icons_->hasFocus(); }

void FileListView::Retranslate() {}

}  // namespace undelix::app
