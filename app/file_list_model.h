// The model of both file lists.  It holds only pointers to the volume's records, in display
// order; every cell is computed on demand.  With groups on, the "Deleted" and "Not deleted"
// headers are rows of the model in front of their items.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>

#include "undelfs_records.h"

namespace undelix::app {

enum FileColumn {
    NameColumn = 0,
    SizeColumn,
    ModifiedColumn,
    DeletedColumn,
    StatusColumn,
    QualityColumn,
    TypeColumn,
    FolderColumn,
    ColumnCount
};

// Number of full stars of the quality picture; -1 (no picture) for what is not deleted.
int StarCount(bool deleted, int quality);

// "~NN%" for deleted items below 100, "100%" at 100; empty for what is not deleted.
QString StatusText(bool deleted, int quality);

// Whether a record has a chance of intact recovery to show: a deleted file.  A live entry
// needs no recovery, and a folder's own number says nothing about its files.
bool HasQuality(const _ItemData* item);

// Writes the records as a report of what could be recovered: JSON (an array of objects) when
// `fileName` ends in .json, else CSV with a header line.  Fields: path, name, folder, size,
// deleted, quality (empty where there is none), modified, id.  False with `error` naming the
// file and the reason.
bool ExportList(const std::vector<PItemData>& items, const QString& fileName, QString* error);

// A local FILETIME as the locale's short date and long time (the date alone at midnight);
// "Unknown" when it cannot be shown.
QString FileTimeToText(int64_t filetime);

// The program's own picture of a type, by the theme's generic icon name ("image-x-generic",
// "folder", ...): what shows where the desktop has no icon theme.
QIcon FallbackTypeIcon(const QString& genericIconName);

// Type name and icon of a file or folder name, by its extension, looked up once per extension.
struct TypeInfo {
    QString name;
    QIcon icon;
};
class TypeCache {
public:
    static TypeCache& Instance();
    int IndexFor(const QString& fileName, bool directory);
    const TypeInfo& At(int index) const { return types_.at(index); }

private:
    QHash<QString, int> bySuffix_;
    std::vector<TypeInfo> types_;
};

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles { ItemRole = Qt::UserRole + 1, GroupHeaderRole, QualityRole, DeletedRole };

    explicit FileListModel(QObject* parent = nullptr);

    // Replaces the rows (records stay with their owner); sorted by the current sort column
    // and narrowed by the filter.
    void SetItems(std::vector<PItemData> items);
    void Clear();
    // The rows shown: those whose name holds the filter text, in any case.
    const std::vector<PItemData>& Items() const { return items_; }
    int ItemCount() const { return static_cast<int>(items_.size()); }
    int DeletedCount() const { return deleted_; }
    // All records given, the filter aside.
    int TotalCount() const { return static_cast<int>(all_.size()); }
    void SetFilter(const QString& text);
    QString Filter() const { return filter_; }

    void SetGroupsVisible(bool visible);
    // The Recycle Bin's list: its date column holds the time of deletion and says so.
    void SetDeletionDates(bool on);
    bool GroupsVisible() const { return groups_; }

    // The record of a row; null for a group header.
    PItemData ItemAt(int row) const;
    // Rows of the group headers (-1 when a header is not shown).
    int DeletedHeaderRow() const;
    int NotDeletedHeaderRow() const;
    // The model row of a record's position in Items() (for tests and selection).
    int RowOfItem(int itemIndex) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // SetItems's work (filter, groups, sort) for many rows can be done off the GUI thread by a
    // model of that thread's own with the same settings; this one then takes its rows.  Not for
    // the type column, whose texts are looked up on the GUI thread.
    bool CanSortElsewhere() const { return sortColumn_ != TypeColumn; }
    // The rows of `sorted` as they are when it was set up like this model, else SetItems with
    // the rows it was given.
    void AdoptRows(FileListModel& sorted);

    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // Column captions (translated).
    static QString ColumnCaption(int column);

    // What a record's quality means, in a sentence (the tool tip of its quality cells and the
    // details window).
    static QString QualityReason(const _ItemData* item);

    // The type name of a record, looked up and attached to the record on first use.
    static QString TypeName(PItemData item);

signals:
    void GroupRowsChanged();

private:
    void SortItems();
    void ApplyFilter();
    // A reset of the rows around `change`.
    void Rebuild(const std::function<void()>& change);
    QString CellText(PItemData item, int column) const;

    std::vector<PItemData> all_;    // as given
    std::vector<PItemData> items_;  // shown: deleted first when groups are shown
    QString filter_;
    int deleted_ = 0;
    bool groups_ = true;
    bool deletionDates_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

}  // namespace undelix::app
