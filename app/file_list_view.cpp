/*
 * Shows one FileListModel either as a report (a tree view with columns) or through a list view in
 * list or icon mode, switching between them as pages of a stacked widget. Both views share the
 * report's selection model, so the selection and current row carry over when the style changes,
 * and the selection signals are passed on as item-level signals. Both views open folders on
 * activation, turn Backspace and Alt+Up into UpRequested, and pop up the single menu given to
 * SetContextMenu. ColumnNeed measures sample texts for a column, and FitColumns uses it to share a
 * given width among the report's columns.
 */
#include "file_list_view.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTreeView>

#include "icon_view_delegate.h"
#include "size_text.h"
#include "star_delegate.h"
#include "thumbnail_cache.h"

namespace undelix::app {

FileListView::FileListView(QWidget* parent) : QStackedWidget(parent) {
    // The model is a child of this widget, so it lives as long as the view does.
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
    report_->setItemDelegateForColumn(QualityColumn, new StarDelegate(this));
    report_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* h = report_->header();
    h->setSectionsMovable(false);  // a column's position is its index
    h->setMinimumSectionSize(81);  // never 80 pixels or narrower
    h->setFixedHeight(24);
    h->setStretchLastSection(true);
    // No section carries the indicator at first, matching the model's initial sort column of -1.
    h->setSortIndicator(-1, Qt::AscendingOrder);
    h->setSortIndicatorShown(true);
    report_->setSortingEnabled(true);
    // Narrow enough that the quality stars show in a 900-pixel window beside the tree.
    const int widths[ColumnCount] = {130, 81, 130, 81, 81, 84, 130, 220};
    for (int c = 0; c < ColumnCount; ++c) report_->setColumnWidth(c, widths[c]);

    icons_ = new QListView(this);
    icons_->setObjectName(QStringLiteral("icons"));
    icons_->setModel(model_);
    // The icon view uses the report's selection model instead of its own, so selecting in either
    // view selects in both; selection_ below is this shared model.
    icons_->setSelectionModel(report_->selectionModel());
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setUniformItemSizes(true);
    // Batched layout places 2,000 items per pass, so a large list is laid out in steps rather than
    // in one long pass.
    icons_->setLayoutMode(QListView::Batched);
    icons_->setBatchSize(2000);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setContextMenuPolicy(Qt::CustomContextMenu);
    listDelegate_ = new QStyledItemDelegate(this);
    iconDelegate_ = new IconViewDelegate(this);
    selection_ = report_->selectionModel();
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
        view->installEventFilter(this);
        // Double-click or Enter on a folder goes into it.
        connect(view, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
            // A group header row has no record, so activating it does nothing.
            PItemData item = model_->ItemAt(index.row());
            if (item && item->bisDirectory) emit FolderOpened(item);
        });
    }

    addWidget(report_);
    addWidget(icons_);
    setCurrentWidget(report_);

    // Header rows move whenever the model rebuilds its groups, so their spans are set again on
    // each change.
    connect(model_, &FileListModel::GroupRowsChanged, this, &FileListView::SpanGroupRows);
    connect(selection_, &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });
    connect(selection_, &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
        // A header row passes on a null record.
        emit CurrentItemChanged(model_->ItemAt(cur.row()));
    });
    auto popup = [this](QAbstractItemView* view, const QPoint& pos) {
        if (menu_) menu_->popup(view->viewport()->mapToGlobal(pos));
    };
    connect(report_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) { popup(report_, p); });
    connect(icons_, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) { popup(icons_, p); });
}

void FileListView::SpanGroupRows() {
    // A header shows its caption across the whole row; a header that is not shown reports -1 and
    // is skipped.
    for (int r : {model_->DeletedHeaderRow(), model_->NotDeletedHeaderRow()})
        if (r >= 0) report_->setFirstColumnSpanned(r, {}, true);
}

void FileListView::SetViewStyle(ViewStyle style) {
    style_ = style;
    if (style == ViewStyle::Report) {
        setCurrentWidget(report_);
        return;
    }
    // The list and icon styles show only the name column, with its icon.
    icons_->setModelColumn(NameColumn);
    if (style == ViewStyle::List) {
        icons_->setViewMode(QListView::ListMode);
        icons_->setFlow(QListView::TopToBottom);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(16, 16));
        // An empty size removes the grid the icon style sets, so list mode sizes its items itself.
        icons_->setGridSize(QSize());
        icons_->setSpacing(1);
        icons_->setItemDelegate(listDelegate_);
    } else {
        icons_->setViewMode(QListView::IconMode);
        icons_->setFlow(QListView::LeftToRight);
        icons_->setWrapping(true);
        icons_->setIconSize(QSize(ThumbnailCache::Side(), ThumbnailCache::Side()));
        // Every cell as big as a thumbnail and three lines of name: the view lays 100,000
        // items out without measuring each.
        icons_->setSpacing(0);
        // Example: a delegate cell of 100×80 gives a 106×86 grid, 3 pixels of space on each side.
        icons_->setGridSize(IconViewDelegate::CellSize(icons_->font()) + QSize(6, 6));
        icons_->setWordWrap(true);
        icons_->setMovement(QListView::Static);
        icons_->setItemDelegate(iconDelegate_);
    }
    setCurrentWidget(icons_);
}

void FileListView::SetColumnVisible(int column, bool visible) { report_->setColumnHidden(column, !visible); }
bool FileListView::ColumnVisible(int column) const { return !report_->isColumnHidden(column); }

void FileListView::SetGroupsVisible(bool visible) {
    // Header rows come and go with the groups, moving every item's row, so the selection is
    // dropped first.
    selection_->clearSelection();
    model_->SetGroupsVisible(visible);
}

std::vector<PItemData> FileListView::SelectedItems() const {
    QModelIndexList rows = selection_->selectedRows();
    // selectedRows does not come in row order, so it is sorted to return records in display order;
    // header rows are left out.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<PItemData> out;
    out.reserve(rows.size());
    for (const QModelIndex& i : rows)
        if (PItemData item = model_->ItemAt(i.row())) out.push_back(item);
    return out;
}

// Unlike SelectedItems, this also counts selected header rows.
int FileListView::SelectedCount() const { return static_cast<int>(selection_->selectedRows().size()); }

// The shared selection model makes this select in the icon view as well.
void FileListView::SelectAll() { report_->selectAll(); }

void FileListView::SelectRows(const std::vector<int>& rows) {
    QItemSelection sel;
    // Each row is selected across every column, because selectedRows only reports rows whose
    // columns are all selected.
    for (int r : rows) sel.select(model_->index(r, 0), model_->index(r, ColumnCount - 1));
    selection_->select(sel, QItemSelectionModel::ClearAndSelect);
}

void FileListView::SetContextMenu(QMenu* menu) { menu_ = menu; }

bool FileListView::HasFocusInside() const { return report_->hasFocus() || icons_->hasFocus(); }

QAbstractItemView* FileListView::CurrentView() const {
    // Both the List and Icons styles use the list view.
    return style_ == ViewStyle::Report ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
}

void FileListView::SetThumbnails(ThumbnailCache* thumbnails) {
    iconDelegate_->SetThumbnails(thumbnails);
    if (!thumbnails) return;
    // Only the icon style draws thumbnails, so the list view repaints on a finished thumbnail only
    // in that style.
    connect(thumbnails, &ThumbnailCache::Ready, this, [this] {
        if (style_ == ViewStyle::Icons) icons_->viewport()->update();
    });
}

bool FileListView::eventFilter(QObject* watched, QEvent* event) {
    // The key is consumed, so the view does not also move its current row for Alt+Up or act on
    // Backspace.
    if (event->type() == QEvent::KeyPress && (watched == report_ || watched == icons_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) ||
            (key->key() == Qt::Key_Up && key->modifiers() == Qt::AltModifier)) {
            emit UpRequested();
            return true;
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}

int FileListView::ColumnNeed(int column) const {
    const QFontMetrics fm(report_->font());
    QStringList samples;
    switch (column) {
        case SizeColumn:
            // The widest of each unit, whatever the list holds now.
            for (int64_t bytes : {int64_t(1023), int64_t(1048575), int64_t(1073741823), int64_t(1099511627775)})
                samples << FormatSize(bytes);
            break;
        case ModifiedColumn: {
            // Two-digit days, months and hours, morning and afternoon, in the locale's format.
            const QDateTime base(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
            for (const QTime& t : {QTime(23, 58, 58), QTime(11, 58, 58)}) {
                const QDateTime at(QDate(2088, 12, 28), t, Qt::UTC);
                samples << FileTimeToText(base.msecsTo(at) * 10000);
            }
            break;
        }
        case DeletedColumn: samples << FileListModel::tr("Yes") << FileListModel::tr("No"); break;
        case StatusColumn: samples << QStringLiteral("~99%") << QStringLiteral("100%"); break;
        // The stars column is measured by no text: it gets at least 92 pixels, or the header's
        // hint if that is wider.
        case QualityColumn: return std::max(report_->header()->sectionSizeHint(column), 80 + 12);
        case TypeColumn: {
            // Common type names, so the column fits before the first list arrives.
            const QMimeDatabase types;
            for (const char* name : {"text/plain", "image/jpeg", "application/pdf"})
                samples << types.mimeTypeForName(QString::fromLatin1(name)).comment();
            break;
        }
        default: break;
    }
    if (column == TypeColumn || column == NameColumn || column == FolderColumn) {
        // What the rows hold, read from at most 2,000 of them.
        const int rows = model_->rowCount();
        // Example: 10,000 rows give a step of 5 and 2,000 samples; below 4,000 rows the step is 1
        // and every row is read. Header rows are skipped because they have no record.
        const int step = std::max(1, rows / 2000);
        for (int r = 0; r < rows; r += step)
            if (model_->ItemAt(r)) samples << model_->index(r, column).data().toString();
    }
    int need = 0;
    for (const QString& t : samples) need = std::max(need, fm.horizontalAdvance(t));
    // The cell's margins and, in the first column, its icon.
    need += 2 * (report_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, report_) + 1) + 12;
    // An invalid icon size falls back to 22 pixels for the icon and its gap.
    if (column == NameColumn) need += report_->iconSize().isValid() ? report_->iconSize().width() + 6 : 22;
    // A column never comes out narrower than the header's hint or its minimum section size of 81
    // pixels.
    return std::max({need, report_->header()->sectionSizeHint(column), report_->header()->minimumSectionSize()});
}

void FileListView::FitColumns(int width) {
    QHeaderView* h = report_->header();
    int used = 0;
    // Each fixed column is sized even when hidden, so it has the right width when shown; only
    // visible columns use up width.
    for (int c : {SizeColumn, ModifiedColumn, DeletedColumn, StatusColumn, QualityColumn}) {
        h->resizeSection(c, ColumnNeed(c));
        if (!h->isSectionHidden(c)) used += h->sectionSize(c);
    }
    // Long type names are cut off at 200 pixels rather than widening the column.
    h->resizeSection(TypeColumn, std::min(ColumnNeed(TypeColumn), 200));
    if (!h->isSectionHidden(TypeColumn)) used += h->sectionSize(TypeColumn);
    // The name gets most of what is left; the folder, last, stretches over the rest.
    const int rest = std::max(0, width - used);
    // Example: a width of 1,200 with 600 used leaves 600, and 11/20 of it is 330, kept between 160
    // and the name's need (160 when the need is smaller). The folder column is last and stretches
    // over what remains.
    h->resizeSection(NameColumn, std::clamp(rest * 11 / 20, 160, std::max(160, ColumnNeed(NameColumn))));
}

void FileListView::Retranslate() {}

}  // namespace undelix::app
