// One file list: a report view (columns, groups spanning the row) and a list/icon view over
// the same model, one of them shown.
#pragma once

#include <vector>

#include <QStackedWidget>

#include "file_list_model.h"

class QListView;
class QTreeView;
class QItemSelectionModel;

namespace undelix::app {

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

signals:
    void SelectionChanged();
    void CurrentItemChanged(PItemData item);

private:
    void SpanGroupRows();
    void Retranslate();

    FileListModel* model_;
    QTreeView* report_;
    QListView* icons_;
    QItemSelectionModel* selection_;
    ViewStyle style_ = ViewStyle::Report;
    QMenu* menu_ = nullptr;
};

}  // namespace undelix::app
