/*
 * Holds the scan's records for a table view. all_ keeps every record, and items_ keeps those
 * passing the name filter in display order. Rows map onto items_, with optional "Deleted" and "Not
 * deleted" header rows in front of each group. Changes to records, filter or grouping go through
 * Rebuild, which resets the model and emits GroupRowsChanged; sort only reorders items_. Type
 * names and icons come from a shared TypeCache, and each record stores its index into it.
 */
#include "file_list_model.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <QApplication>
#include <QBrush>
#include <QCollator>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFont>
#include <QLocale>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStyle>

#include "size_text.h"
#include "volume_calls.h"

namespace undelix::app {

// Returns -1 for an entry that is not deleted. Otherwise: 100 or more gives 5 stars, exactly 99
// gives 4, 75–98 gives 3, 50–74 gives 2, 1–49 gives 1, and 0 or below gives none.
int StarCount(bool deleted, int quality) {
    if (!deleted) return -1;
    if (quality >= 100) return 5;
    if (quality == 99) return 4;
    if (quality >= 75) return 3;
    if (quality >= 50) return 2;
    if (quality >= 1) return 1;
    return 0;
}

// Only exactly 100 is shown plain; any other value gets a "~", e.g. 75 gives "~75%". An entry that
// is not deleted gives empty text.
QString StatusText(bool deleted, int quality) {
    if (!deleted) return {};
    const QString n = QString::number(quality) + QLatin1Char('%');
    return quality == 100 ? n : QLatin1Char('~') + n;
}

QString FileTimeToText(int64_t filetime) {
    // 100-ns ticks since 1601-01-01, already local: shown without any zone conversion.
    constexpr int64_t kTicksPerMs = 10000;
    constexpr int64_t kMaxTicks = int64_t(2650467743990000000);  // 9999-12-31
    // A tick count of zero or less, or one past the limit, shows "Unknown".
    if (filetime <= 0 || filetime > kMaxTicks)
        return QCoreApplication::translate("undelix::app::FileListModel", "Unknown");
    // The base is UTC and " UTC" is stripped from the time text, so the stored ticks are shown
    // unshifted. Ticks are cut to whole milliseconds: 10000 ticks are 1 ms.
    const QDateTime base(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime t = base.addMSecs(filetime / kTicksPerMs);
    if (!t.isValid()) return QCoreApplication::translate("undelix::app::FileListModel", "Unknown");
    const QLocale locale;
    // A time of exactly midnight is shown as the date alone.
    if (t.time() == QTime(0, 0)) return locale.toString(t.date(), QLocale::ShortFormat);
    return locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(t.time(), QLocale::LongFormat).remove(QStringLiteral(" UTC")).trimmed();
}

namespace {

QString CsvField(const QString& text) {
    // Quoted when it holds a separator, a quote or a line break; a leading = + - @ would be
    // taken for a formula by a spreadsheet.
    QString t = text;
    // The apostrophe is added before the quoting test, so it ends up inside any quotes: "=SUM(A1)"
    // becomes "'=SUM(A1)".
    if (!t.isEmpty() && QStringLiteral("=+-@").contains(t[0])) t.prepend(QLatin1Char('\''));
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')) ||
        t.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + t.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    return t;
}

// Uses the same range as FileTimeToText, but an unknown time gives an empty field. The trailing Z
// is removed because the ticks are local time.
QString IsoTime(int64_t filetime) {
    constexpr int64_t kMaxTicks = int64_t(2650467743990000000);
    if (filetime <= 0 || filetime > kMaxTicks) return {};
    const QDateTime base(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return base.addMSecs(filetime / 10000).toString(Qt::ISODate).remove(QLatin1Char('Z'));
}

}  // namespace

// The format follows the file extension: ".json" in any case writes an array of objects, and
// anything else writes CSV with a header row and CRLF line ends. QSaveFile replaces the target
// only on commit, so a failed write leaves an existing file unchanged. A record without a full
// path gets its folder plus its name. A record without a quality gets null in JSON and an empty
// field in CSV.
bool ExportList(const std::vector<PItemData>& items, const QString& fileName, QString* error) {
    const bool json = fileName.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) *error = QCoreApplication::translate("undelix::app::FileListModel", "Cannot create \"%1\": %2").arg(fileName, out.errorString());
        return false;
    }
    QByteArray data;
    QJsonArray rows;
    if (!json) data = "path,name,folder,size,deleted,quality,modified,id\r\n";
    for (PItemData i : items) {
        QString name = Text(i->strFileName);
        if (i->strDataStreamName && i->strDataStreamName[0]) name += QLatin1Char(':') + Text(i->strDataStreamName);
        QString path = Text(i->strFullPath);
        if (path.isEmpty()) path = Text(i->strFolder) + name;
        const int64_t size = i->lStreamDataSize, id = i->lEntryID;
        const int quality = HasQuality(i) ? int(i->wQuality) : -1;
        const QString modified = IsoTime(i->lModifiedTime);
        if (json) {
            QJsonObject o{{QStringLiteral("path"), path},         {QStringLiteral("name"), name},
                          {QStringLiteral("folder"), Text(i->strFolder)}, {QStringLiteral("size"), qint64(size)},
                          {QStringLiteral("deleted"), i->bisDeleted != 0}, {QStringLiteral("modified"), modified},
                          {QStringLiteral("id"), qint64(id)}};
            o.insert(QStringLiteral("quality"), quality >= 0 ? QJsonValue(quality) : QJsonValue());
            rows.append(o);
        } else {
            const QStringList fields{CsvField(path), CsvField(name), CsvField(Text(i->strFolder)), QString::number(size),
                                     i->bisDeleted ? QStringLiteral("yes") : QStringLiteral("no"),
                                     quality >= 0 ? QString::number(quality) : QString(), modified, QString::number(id)};
            data += fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
        }
    }
    if (json) data = QJsonDocument(rows).toJson();
    // A short write or a failed commit is reported with the save file's error text.
    if (out.write(data) != data.size() || !out.commit()) {
        if (error) *error = QCoreApplication::translate("undelix::app::FileListModel", "Cannot write \"%1\": %2").arg(fileName, out.errorString());
        return false;
    }
    return true;
}

// Quality exists only for a deleted record that is not a folder; a null record has none.
bool HasQuality(const _ItemData* item) { return item && item->bisDeleted && !item->bisDirectory; }

// The reasons follow StarCount's bands: 100 and above, exactly 99, 0 and below, and everything in
// between.
QString FileListModel::QualityReason(const _ItemData* item) {
    if (!item->bisDeleted) return tr("Not deleted: nothing to recover.");
    if (item->bisDirectory) return tr("A folder has no quality of its own: see the files in it.");
    const int q = item->wQuality;
    if (q >= 100) return tr("No other file uses the clusters of its data: it should come back intact.");
    if (q == 99)
        return tr("Its data lies in free clusters, which may have been written and freed again since it was deleted.");
    if (q <= 0) return tr("Other files use all the clusters of its data: what comes back is not its content.");
    return tr("Other files use part of the clusters of its data (or where they lie had to be guessed): "
              "parts of it may be lost.");
}

// Each picture's icon is made once and kept in a static cache. Any generic name missing from the
// table uses the "file" picture.
QIcon FallbackTypeIcon(const QString& genericIconName) {
    // The theme's generic names of the freedesktop icon naming rules, to our own pictures.
    static const QHash<QString, QString> kPictures{
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("image-x-generic"), QStringLiteral("image")},
        {QStringLiteral("text-x-generic"), QStringLiteral("text")},
        {QStringLiteral("text-x-script"), QStringLiteral("code")},
        {QStringLiteral("audio-x-generic"), QStringLiteral("audio")},
        {QStringLiteral("video-x-generic"), QStringLiteral("video")},
        {QStringLiteral("package-x-generic"), QStringLiteral("archive")},
        {QStringLiteral("x-office-document"), QStringLiteral("document")},
        {QStringLiteral("x-office-spreadsheet"), QStringLiteral("spreadsheet")},
        {QStringLiteral("x-office-presentation"), QStringLiteral("presentation")},
        {QStringLiteral("application-x-executable"), QStringLiteral("executable")},
    };
    static QHash<QString, QIcon> icons;
    const QString picture = kPictures.value(genericIconName, QStringLiteral("file"));
    auto it = icons.find(picture);
    if (it == icons.end())
        it = icons.insert(picture, QIcon(QStringLiteral(":/undelix/app/types/%1.svg").arg(picture)));
    return it.value();
}

TypeCache& TypeCache::Instance() {
    static TypeCache cache;
    return cache;
}

// The key is the lower-cased suffix, or "/" for a folder, which no suffix can equal, so "A.JPG"
// and "b.jpg" share the key "jpg". A new key is looked up by extension alone through a made-up
// name "x.<suffix>", and an empty suffix means octet-stream. The icon comes from the theme by
// specific name, then by generic name, else from the bundled pictures. Indexes are positions
// appended to types_.
int TypeCache::IndexFor(const QString& fileName, bool directory) {
    const QString key = directory ? QStringLiteral("/") : QFileInfo(fileName).suffix().toLower();
    if (auto it = bySuffix_.constFind(key); it != bySuffix_.constEnd()) return it.value();
    // Created once and shared by all later lookups.
    static const QMimeDatabase db;
    TypeInfo info;
    const QMimeType mime = directory ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                     : (key.isEmpty() ? db.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                                      : db.mimeTypeForFile(QStringLiteral("x.") + key,
                                                                           QMimeDatabase::MatchExtension));
    info.name = mime.comment();
    if (QIcon::hasThemeIcon(mime.iconName()))
        info.icon = QIcon::fromTheme(mime.iconName());
    else if (QIcon::hasThemeIcon(mime.genericIconName()))
        info.icon = QIcon::fromTheme(mime.genericIconName());
    else
        info.icon = FallbackTypeIcon(directory ? QStringLiteral("folder") : mime.genericIconName());
    types_.push_back(std::move(info));
    const int index = static_cast<int>(types_.size() - 1);
    bySuffix_.insert(key, index);
    return index;
}

namespace {

// A negative iIconIndex marks a record not yet typed; the index is looked up once and stored in
// the record. When the library provides an allocator and the record's type text differs, the text
// is replaced by a fresh allocation and the old text goes back through FreeText.
int TypeIndex(PItemData item) {
    if (item->iIconIndex < 0) {
        item->iIconIndex = TypeCache::Instance().IndexFor(Text(item->strFileName), item->bisDirectory != 0);
        // The record keeps its type text, as the library's allocator made it.
        const std::u16string name = TypeCache::Instance().At(item->iIconIndex).name.toStdU16String();
        if (Api() && Api()->AllocText && (!item->strTypeName || name != item->strTypeName)) {
            undelfs_char16* old = item->strTypeName;
            item->strTypeName = Api()->AllocText(name.c_str());
            if (old && Api()->FreeText) Api()->FreeText(old);
        }
    }
    return item->iIconIndex;
}

}  // namespace

// Types the record on first use, as a side effect.
QString FileListModel::TypeName(PItemData item) {
    return TypeCache::Instance().At(TypeIndex(item)).name;
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString FileListModel::ColumnCaption(int column) {
    switch (column) {
        case NameColumn: return tr("Filename");
        case SizeColumn: return tr("Size");
        case ModifiedColumn: return tr("Modified");
        case DeletedColumn: return tr("Deleted");
        case StatusColumn: return tr("Status");
        case QualityColumn: return tr("Quality");
        case TypeColumn: return tr("Type");
        case FolderColumn: return tr("Folder");
    }
    return {};
}

// Wraps any change of rows in a model reset, so views drop their indexes, then tells listeners
// that the header rows may have moved.
void FileListModel::Rebuild(const std::function<void()>& change) {
    beginResetModel();
    change();
    endResetModel();
    emit GroupRowsChanged();
}

// Filtering and sorting run inside the reset, so the view sees only the finished order.
void FileListModel::SetItems(std::vector<PItemData> items) {
    Rebuild([&] {
        all_ = std::move(items);
        ApplyFilter();
    });
}

// Takes rows that another model has already sorted, by swapping vectors instead of copying or
// re-sorting. If the sort column, order, grouping or filter differ, or CanSortElsewhere is false,
// the other model's records are taken and filtered and sorted again here.
void FileListModel::AdoptRows(FileListModel& sorted) {
    if (sorted.sortColumn_ != sortColumn_ || sorted.sortOrder_ != sortOrder_ || sorted.groups_ != groups_ ||
        sorted.filter_ != filter_ || !CanSortElsewhere()) {
        SetItems(std::move(sorted.all_));  // the settings changed meanwhile
        return;
    }
    Rebuild([&] {
        all_.swap(sorted.all_);
        items_.swap(sorted.items_);
        deleted_ = sorted.deleted_;
    });
}

// An unchanged text does nothing, so it costs no reset.
void FileListModel::SetFilter(const QString& text) {
    if (text == filter_) return;
    Rebuild([&] {
        filter_ = text;
        ApplyFilter();
    });
}

// An empty filter keeps every record. Otherwise the filter is a case-insensitive substring match
// on the name alone, not on the stream or folder. The deleted count and the sort follow either
// way.
void FileListModel::ApplyFilter() {
    if (filter_.isEmpty()) {
        items_ = all_;
    } else {
        // The names are read in place, without a copy per row: fast enough on 100,000 rows
        // for every key typed.
        items_.clear();
        for (PItemData i : all_) {
            const char16_t* name = i->strFileName ? i->strFileName : u"";
            const QStringView view(name, static_cast<qsizetype>(std::char_traits<char16_t>::length(name)));
            if (view.contains(filter_, Qt::CaseInsensitive)) items_.push_back(i);
        }
    }
    // Counts deleted records in items_ rather than all_, so the header rows follow the filter.
    deleted_ = static_cast<int>(std::count_if(items_.begin(), items_.end(), [](PItemData i) { return i->bisDeleted; }));
    SortItems();
}

void FileListModel::Clear() { SetItems({}); }

void FileListModel::SetGroupsVisible(bool visible) {
    if (visible == groups_) return;
    Rebuild([&] {
        groups_ = visible;
        SortItems();
    });
}

// Row 0 when grouping is on and at least one item is deleted.
int FileListModel::DeletedHeaderRow() const { return groups_ && deleted_ > 0 ? 0 : -1; }

// With 3 of 10 items deleted, the rows are: header 0, deleted 1–3, header 4, the rest 5–11. With
// none deleted this header is row 0, and with all deleted there is none.
int FileListModel::NotDeletedHeaderRow() const {
    if (!groups_ || deleted_ == ItemCount()) return -1;
    return deleted_ > 0 ? deleted_ + 1 : 0;
}

// The inverse of ItemAt: in that example item 0 goes to row 1, and item 3, the first not deleted,
// goes to row 5.
int FileListModel::RowOfItem(int i) const {
    if (!groups_) return i;
    if (i < deleted_) return i + 1;
    return i + (deleted_ > 0 ? 2 : 1);
}

// Null for header rows and out-of-range rows. The row is shifted back past each header above it:
// with 3 deleted, row 5 less 1 is 4, and since 4 is at least 3, one more step gives item 3.
PItemData FileListModel::ItemAt(int row) const {
    if (row < 0) return nullptr;
    if (!groups_) return row < ItemCount() ? items_[row] : nullptr;
    if (row == DeletedHeaderRow() || row == NotDeletedHeaderRow()) return nullptr;
    int i = row;
    if (deleted_ > 0) --i;                 // the "Deleted" header
    if (i >= deleted_ && deleted_ < ItemCount()) --i;  // the "Not deleted" header
    return i >= 0 && i < ItemCount() ? items_[i] : nullptr;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    int rows = ItemCount();
    // Adds one row per header that is actually present.
    if (groups_) rows += (deleted_ > 0 ? 1 : 0) + (deleted_ < ItemCount() ? 1 : 0);
    return rows;
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// Size is blank for folders, and status is shown only for records with a quality. The quality
// column has no text; its value goes out through QualityRole.
QString FileListModel::CellText(PItemData item, int column) const {
    switch (column) {
        case NameColumn: {
            QString name = Text(item->strFileName);
            if (item->strDataStreamName && item->strDataStreamName[0])
                name += QLatin1Char(':') + Text(item->strDataStreamName);
            return name;
        }
        case SizeColumn: return item->bisDirectory ? QString() : FormatSize(item->lStreamDataSize);
        case ModifiedColumn: return FileTimeToText(item->lModifiedTime);
        case DeletedColumn: return item->bisDeleted ? tr("Yes") : tr("No");
        case StatusColumn: return HasQuality(item) ? StatusText(true, item->wQuality) : QString();
        case QualityColumn: return {};
        case TypeColumn: return TypeName(item);
        case FolderColumn: return Text(item->strFolder);
    }
    return {};
}

// Header rows answer only display text (in the name column), a bold font, a fixed colour and
// GroupHeaderRole. On record rows, name tool tips show the full path escaped as HTML. The text
// colour checks the encrypted bit, then compressed, then deleted, so an encrypted deleted file is
// green.
QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    PItemData item = ItemAt(index.row());
    if (!item) {
        // A group header.
        const bool deleted = index.row() == DeletedHeaderRow();
        switch (role) {
            case Qt::DisplayRole:
                if (index.column() != NameColumn) return {};
                return deleted ? tr("Deleted") : tr("Not deleted");
            case Qt::FontRole: {
                QFont f;
                f.setBold(true);
                return f;
            }
            case Qt::ForegroundRole: return QBrush(QColor(0x1e, 0x3f, 0x8a));
            case GroupHeaderRole: return true;
        }
        return {};
    }
    switch (role) {
        case Qt::DisplayRole: return CellText(item, index.column());
        case Qt::ToolTipRole:
            if (index.column() == QualityColumn || index.column() == StatusColumn) {
                if (HasQuality(item)) return tr("Chance of intact recovery: %1").arg(StatusText(true, item->wQuality));
                return QualityReason(item);
            }
            // A tool tip takes markup: the volume's path is escaped.
            if (index.column() == NameColumn) return Text(item->strFullPath).toHtmlEscaped();
            return {};
        case Qt::DecorationRole:
            if (index.column() != NameColumn) return {};
            return TypeCache::Instance().At(TypeIndex(item)).icon;
        case Qt::ForegroundRole:
            if (item->dwFileFlags & 0x4000) return QBrush(QColor(0, 128, 0));
            if (item->dwFileFlags & 0x800) return QBrush(QColor(0, 0, 255));
            if (item->bisDeleted) return QBrush(QColor(200, 0, 0));
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == SizeColumn || index.column() == StatusColumn)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        // Hands out the record pointer itself as a void*.
        case ItemRole: return QVariant::fromValue(static_cast<void*>(item));
        case GroupHeaderRole: return false;
        case QualityRole: return HasQuality(item) ? QVariant(StarCount(true, item->wQuality)) : QVariant();
        case DeletedRole: return item->bisDeleted != 0;
    }
    return {};
}

// Changes only the Modified column's caption. Setting the same value again emits nothing.
void FileListModel::SetDeletionDates(bool on) {
    if (deletionDates_ == on) return;
    deletionDates_ = on;
    emit headerDataChanged(Qt::Horizontal, ModifiedColumn, ModifiedColumn);
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == ModifiedColumn && deletionDates_)
        return tr("Deleted on");
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return ColumnCaption(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Header rows are enabled but not selectable.
    if (!ItemAt(index.row())) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Stores the column and order, which later filters and regroupings use when they call SortItems
// again.
void FileListModel::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortOrder_ = order;
    SortItems();
    // Rows are positions, not records: every persistent index keeps its row.
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit GroupRowsChanged();
}

// Stable partitions come first: deleted before not deleted when grouping is on, then folders
// before files within each group. That gives up to four segments, each sorted on its own, so no
// row crosses a boundary. Without a valid sort column, the partition order is the result.
void FileListModel::SortItems() {
    // Segments sorted on their own: the groups (deleted first) and, inside each, the folders
    // before the files, as a file manager lists them.
    std::vector<std::pair<size_t, size_t>> segments;
    auto addSegment = [&](size_t from, size_t to) {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto mid = std::stable_partition(first, items_.begin() + static_cast<std::ptrdiff_t>(to),
                                               [](PItemData i) { return i->bisDirectory != 0; });
        const size_t split = static_cast<size_t>(mid - items_.begin());
        if (split > from) segments.emplace_back(from, split);
        if (to > split) segments.emplace_back(split, to);
    };
    size_t groupEnd = items_.size();
    if (groups_)
        groupEnd = static_cast<size_t>(
            std::stable_partition(items_.begin(), items_.end(), [](PItemData i) { return i->bisDeleted != 0; }) -
            items_.begin());
    addSegment(0, groupEnd);
    if (groupEnd < items_.size()) addSegment(groupEnd, items_.size());
    if (sortColumn_ < 0 || sortColumn_ >= ColumnCount) return;
    const int column = sortColumn_;
    // "Ascending" lists the largest, newest, deleted and best items first, names from A to Z.
    const bool asc = sortOrder_ == Qt::AscendingOrder;
    // A strict "goes first" test: ascending puts the larger value first, so sizes 10 and 20 list
    // as 20, 10. Descending puts the smaller first.
    auto three = [asc](auto a, auto b) {  // true when a goes before b
        return asc ? a > b : a < b;
    };
    auto byName = [](PItemData a, PItemData b) {
        return std::u16string_view(a->strFileName ? a->strFileName : u"") <
               std::u16string_view(b->strFileName ? b->strFileName : u"");
    };
    // Folders have no size or quality of their own: in those columns they stay by name.
    const bool foldersByName = column == SizeColumn || column == StatusColumn || column == QualityColumn;
    std::function<bool(PItemData, PItemData)> less;
    switch (column) {
        // Unlike the other columns, ascending here means A to Z. UTF-16 code units are compared,
        // so "Z" sorts before "a".
        case NameColumn: {
            // Ordinal and case-sensitive; each name's length is measured once.
            for (auto [from, to] : segments) {
                std::vector<std::pair<std::u16string_view, PItemData>> named;
                named.reserve(to - from);
                for (size_t n = from; n < to; ++n)
                    named.emplace_back(items_[n]->strFileName ? items_[n]->strFileName : u"", items_[n]);
                std::stable_sort(named.begin(), named.end(),
                                 [asc](const auto& a, const auto& b) { return asc ? a.first < b.first : b.first < a.first; });
                for (size_t n = 0; n < named.size(); ++n) items_[from + n] = named[n].second;
            }
            return;
        }
        case SizeColumn: less = [three](PItemData a, PItemData b) { return three(a->lStreamDataSize, b->lStreamDataSize); }; break;
        case ModifiedColumn: less = [three](PItemData a, PItemData b) { return three(a->lModifiedTime, b->lModifiedTime); }; break;
        // true is greater than false, so ascending lists deleted rows first.
        case DeletedColumn: less = [three](PItemData a, PItemData b) { return three(a->bisDeleted, b->bisDeleted); }; break;
        case StatusColumn:
        // Status and quality both sort by the raw quality value.
        case QualityColumn: less = [three](PItemData a, PItemData b) { return three(a->wQuality, b->wQuality); }; break;
        case TypeColumn:
        case FolderColumn: {
            // Texts are ranked once (distinct texts by the locale's collation) and the rows sorted
            // by rank: far fewer comparisons of whole texts than a sort of the rows by text.
            auto textOf = [column](PItemData i) { return column == TypeColumn ? TypeName(i) : Text(i->strFolder); };
            // Every distinct text is first collected once, then given its collated position:
            // folders "b/", "a/", "b/" give a/=0 and b/=1.
            QHash<QString, int> rank;
            QStringList distinct;
            for (PItemData i : items_) {
                const QString t = textOf(i);
                if (!rank.contains(t)) {
                    rank.insert(t, 0);
                    distinct << t;
                }
            }
            QCollator collator;
            // Ranks follow the locale's collation in ascending order. Descending only reverses the
            // comparison of ranks.
            std::sort(distinct.begin(), distinct.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
            for (int n = 0; n < distinct.size(); ++n) rank[distinct[n]] = n;
            for (auto [from, to] : segments) {
                std::vector<std::pair<int, PItemData>> keyed;
                keyed.reserve(to - from);
                for (size_t n = from; n < to; ++n) keyed.emplace_back(rank.value(textOf(items_[n])), items_[n]);
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [asc](const auto& a, const auto& b) { return asc ? a.first < b.first : b.first < a.first; });
                for (size_t n = 0; n < keyed.size(); ++n) items_[from + n] = keyed[n].second;
            }
            return;
        }
    }
    // stable_sort keeps the partition order among equal keys. A segment holds only folders or only
    // files, so its first record decides, and folder segments in the size, status and quality
    // columns sort by name.
    for (auto [from, to] : segments) {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(to);
        if (foldersByName && (*first)->bisDirectory)
            std::stable_sort(first, last, byName);
        else
            std::stable_sort(first, last, less);
    }
}

}  // namespace undelix::app
