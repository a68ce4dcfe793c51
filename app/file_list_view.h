// One file list: a report view (columns, groups spanning the row) and a list/icon view over
// the same model, one of them shown.
#pragma once

#include <vector>

#include <QStackedWidget>

#include "file_list_model.h"

class QAbstractItemView;
class QListView;
class QStyledItemDelegate;
class QTreeView;
class QItemSelectionModel;

namespace undelix::app {

class IconViewDelegate;
class ThumbnailCache;

enum class ViewStyle { Report, List, Icons };

class FileListView : public QStackedWidget {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    FileListModel* Model() const { return model_; }
    QTreeView* Report() const { return report_; }
    QListView* Icons() const { return icons_; }

    void SetViewStyle(ViewStyle style);
    ViewStyle viewStyle() const { return style_; }
    void SetColumnVisible(int column, bool visible);
    bool ColumnVisible(int column) const;
    void SetGroupsVisible(bool visible);

    // Selected records, in list order.
    std::vector<PItemData> SelectedItems() const;
    int SelectedCount() const;
    void SelectAll();
    void SelectRows(const std::vector<int>& rows);
    void SetContextMenu(QMenu* menu);
    bool HasFocusInside() const;
    // The view shown now (the report, or the list and icon view).
    QAbstractItemView* CurrentView() const;
    // Thumbnails of pictures in the Icons view (none without).
    void SetThumbnails(ThumbnailCache* thumbnails);
    // The columns' widths for what they show: dates, sizes and the other short columns as wide
    // as their texts need (for the view's font and locale), the name and the folder sharing
    // what is left of `width` pixels.
    void FitColumns(int width);
    // The width a column needs for any text it can show (the header's caption included).
    int ColumnNeed(int column) const;

signals:
    void SelectionChanged();
    void CurrentItemChanged(PItemData item);
    // A folder row was double-clicked (or Enter pressed on it).
    void FolderOpened(PItemData folder);
    // Backspace or Alt+Up in the list: the folder above.
    void UpRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SpanGroupRows();
    void Retranslate();

    FileListModel* model_;
    QTreeView* report_;
    QListView* icons_;
    QItemSelectionModel* selection_;
    IconViewDelegate* iconDelegate_;
    QStyledItemDelegate* listDelegate_;
    ViewStyle style_ = ViewStyle::Report;
    QMenu* menu_ = nullptr;
};

}  // namespace undelix::app
