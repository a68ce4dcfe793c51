/*
 * Connects the scanned volume's Recycle Bin reader to the GUI. Read builds a reader on the worker,
 * and Install takes it over on the GUI thread and gives the tree one node per recycled directory.
 * Tree nodes carry an opaque dustbin pointer that is either the reader itself, meaning the bin's
 * top level, or one of its entries; an entry pointer is checked with RecycleEntry::Alive before
 * every cast. Recover saves entries through a RecycleSaver on the volume worker while holding a
 * reference to the reader, and reports with the same callbacks and RecoverReport as volume
 * recovery.
 */
#include "recycle_bin_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSet>

#include "size_text.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

using recycle::RecycleSaveEvent;
using recycle::RecycleSaver;
using recycle::RecycleEntry;
using recycle::RecycleBinReader;

namespace {


QString FromU16(const std::u16string& s) { return QString::fromStdU16String(s); }

// Only directories become tree nodes, recursively. Each node's dustbin points at an entry owned by
// the reader, so the tree stays usable only while that reader is kept.
std::vector<FolderTreeModel::BinFolder> FoldersOf(const std::vector<std::unique_ptr<RecycleEntry>>& list) {
    std::vector<FolderTreeModel::BinFolder> out;
    for (const auto& e : list) {
        if (!e->isDirectory()) continue;
        FolderTreeModel::BinFolder f;
        f.caption = FromU16(e->OriginalName());
        f.dustbin = e.get();
        f.children = FoldersOf(e->Files());
        out.push_back(std::move(f));
    }
    return out;
}

// "C:\Users\a\report.txt" -> ("report.txt", "C:\Users\a\").
std::pair<QString, QString> SplitPath(const QString& path) {
    // Original names use backslashes only. With no backslash, the whole string is the file name
    // and the folder is empty.
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    return {path.mid(cut + 1), path.left(cut + 1)};
}

}  // namespace

RecycleBinView::RecycleBinView(QObject* parent) : QObject(parent) {}
RecycleBinView::~RecycleBinView() = default;

// Touches no member state, so it can run on the worker thread.
std::shared_ptr<RecycleBinReader> RecycleBinView::Read(UndelfsHandle volume, std::function<bool()> stop) {
    auto bins = std::make_shared<RecycleBinReader>(Api());
    bins->EnumFiles(volume, stop);
    return bins;
}

std::function<bool()> RecycleBinView::ReadStop() {
    // Each call makes a fresh flag, so a Cancel from an earlier read cannot stop this one. The
    // returned test holds its own reference to the flag.
    readCancel_ = std::make_shared<std::atomic<bool>>(false);
    return [flag = readCancel_] { return flag->load(); };
}

void RecycleBinView::Install(std::shared_ptr<RecycleBinReader> bins, FolderTreeModel* tree) {
    bins_ = std::move(bins);
    // A null reader still updates the tree, with no folders; a null tree is skipped.
    if (tree) tree->SetBin(bins_.get(), bins_ ? FoldersOf(bins_->Files()) : std::vector<FolderTreeModel::BinFolder>{});
}

void RecycleBinView::Clear() { bins_.reset(); }

// The reader's own address means the top level; any other pointer must be a live entry. Everything
// else gives null.
const std::vector<std::unique_ptr<RecycleEntry>>* RecycleBinView::ListOf(void* dustbin) const {
    if (!bins_ || !dustbin) return nullptr;
    if (dustbin == bins_.get()) return &bins_->Files();
    if (!RecycleEntry::Alive(dustbin)) return nullptr;
    return &static_cast<RecycleEntry*>(dustbin)->Files();
}

std::vector<PItemData> RecycleBinView::ListItems(void* dustbin) const {
    std::vector<PItemData> out;
    if (const auto* list = ListOf(dustbin)) {
        for (RecycleEntry* e : RecycleBinReader::ListedItems(*list)) {
            e->SetIconIndex(-1);  // type and icon are looked up again on first display
            out.push_back(e->ItemData());
        }
    }
    return out;
}

QString RecycleBinView::NodeText(void* dustbin, const QString& caption) const {
    // The top node and dead entries keep the caption.
    if (bins_ && dustbin && dustbin != bins_.get() && RecycleEntry::Alive(dustbin))
        return FromU16(static_cast<RecycleEntry*>(dustbin)->Origfilename());
    return caption;
}

QString RecycleBinView::CountText(int count) {
    return (count == 1 ? tr("%1 item") : tr("%1 items")).arg(QLocale().toString(count));
}

std::vector<PItemData> RecycleBinView::SearchRecycleBin(void* dustbin, const _EnumOptions& options) const {
    std::vector<PItemData> out;
    if (const auto* list = ListOf(dustbin))
        for (RecycleEntry* e : RecycleBinReader::ListedItems(*list))
            if (recycle::MatchesRecycleEntry(*e, options)) out.push_back(e->ItemData());
    return out;
}

PItemData RecycleBinView::PreviewRecord(PItemData item) {
    // A Recycle Bin item without data gives null; a non-Recycle-Bin record maps to itself.
    if (RecycleEntry* e = RecycleEntry::FromItem(item)) return e->HasData() ? e->DataEntry() : nullptr;
    return item;
}

std::vector<const RecycleEntry*> RecycleBinView::NodeEntries(void* dustbin) const {
    std::vector<const RecycleEntry*> out;
    if (!bins_ || !dustbin) return out;
    // The top node yields its entries with data. A folder node yields the folder entry itself,
    // without checking HasData.
    if (dustbin == bins_.get()) {
        for (const auto& e : bins_->Files())
            if (e->HasData()) out.push_back(e.get());
    } else if (RecycleEntry::Alive(dustbin)) {
        out.push_back(static_cast<RecycleEntry*>(dustbin));
    }
    return out;
}

QStringList RecycleBinView::OriginalFolders(const QString& original) {
    QString path = original;
    // Example: "D:/Users/a/x.txt" becomes "\Users\a\x.txt", splits to (Users, a, x.txt), and then
    // drops x.txt. Only the second character is checked for the drive colon.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) path = path.mid(2);  // "C:\..." of any drive
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();  // the item itself
    return parts;
}

namespace {

// A file counts as 1, and a folder counts the files below it. An empty folder counts 0.
int FilesOf(const RecycleEntry& e) {
    if (!e.isDirectory()) return 1;
    int n = 0;
    for (const auto& c : e.Files()) n += FilesOf(*c);
    return n;
}

}  // namespace

void RecycleBinView::Recover(UndelfsHandle volume, std::vector<const RecycleEntry*> entries,
                              const QString& destination, bool keepFolders) {
    cancel_->store(false);
    running_ = true;
    auto cancel = cancel_;
    // The reader stays alive while the worker saves from it, even if a new scan drops it.
    std::shared_ptr<RecycleBinReader> keep = bins_;
    VolumeWorker::Instance().Post([this, volume, entries = std::move(entries), destination, keepFolders, cancel, keep] {
        RecoverReport report;
        // The total, in files, is counted before saving starts.
        for (const RecycleEntry* e : entries) report.total += FilesOf(*e);
        RecycleSaver saver(Api(), volume);
        int shown = -1;
        QString file, folder;
        // A post is made only when the rounded percent changes, so each save sends at most 101
        // updates. file and folder are copied into each post as they stand at that moment.
        saver.onProgress = [&](int64_t done, int64_t total) {
            const int p = Percent(done, total);
            if (p != shown) {
                shown = p;
                const QString size = FormatSize(done) + QLatin1Char('/') + FormatSize(total);
                Deliver(this, [this, file, folder, size, p] {
                    if (onStatus) onStatus(file, folder, size, p);
                });
            }
            return cancel->load();
        };
        saver.onFile = [&](const RecycleSaveEvent& ev) {
            if (ev.ok) {
                ++report.recovered;
                report.bytes += ev.bytes;
                return;
            }
            QString why = QString::fromStdString(ev.reason);
            // The reason is chosen in order: cancelled, then data gone, then an unreadable offset,
            // then the saver's own text.
            if (cancel->load()) why = tr("cancelled");
            else if (ev.gone) why = tr("its data is no longer on the volume");
            else if (ev.unreadable_at >= 0) why = tr("the volume could not be read at byte %1").arg(ev.unreadable_at);
            const QString target = QString::fromStdString(ev.target.string());
            if (ev.bytes > 0 && target.endsWith(QLatin1String(".part")))
                why += QLatin1String("; ") + tr("the %1 written so far are kept in %2").arg(FormatSize(ev.bytes), target);
            report.failed.push_back({FromU16(ev.source), why});
        };
        int done = 0;
        QSet<QString> made;
        for (const RecycleEntry* e : entries) {
            if (cancel->load()) break;
            const QString original = FromU16(e->Origfilename());
            std::tie(file, folder) = SplitPath(original);
            // Reset so that the next save posts again from its first change.
            shown = 0;
            Deliver(this, [this, file, folder] {
                if (onStatus) onStatus(file, folder, QString(), 0);
            });
            QString into = destination;
            // If the folders cannot be made, the entry is skipped and recorded as one failure,
            // even when it is a folder holding several files.
            const QString why = keepFolders ? MakeFolders(destination, OriginalFolders(original), into, made) : QString();
            if (!why.isEmpty())
                report.failed.push_back({original, why});
            else
                saver.Save(*e, QFile::encodeName(into).toStdString());
            ++done;
            // This percent counts entries, not files. For example, 3 of 4 entries gives 75.
            const int total = Percent(done, int(entries.size()));
            Deliver(this, [this, total] {
                if (onTotal) onTotal(total);
            });
        }
        // Raised to the reported count when saves produced more results than the files counted
        // beforehand.
        report.total = std::max<int>(report.total, report.recovered + int(report.failed.size()));
        report.cancelled = cancel->load();
        Deliver(this, [this, report] {
            running_ = false;
            if (onFinished) onFinished(report);
        });
    });
}

}  // namespace undelix::app
