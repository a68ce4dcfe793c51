/*
 * Backs the recycle-bin part of the browser. Read builds and enumerates a TVxRecycler reader, and
 * Install keeps it in bins_ and gives the folder tree one node per directory entry. Each node's
 * dustbin pointer is either the reader itself, for the root, or a TRecylceEntry. ListItems,
 * SearchRecycleBin, NodeText and NodeEntries turn such a pointer back into entries, checking it
 * with Alive first. Recover saves chosen entries on the volume worker thread, reports progress
 * through onStatus and onTotal, and ends with a TRecoverReport handed to onFinished.
 */
#include "recyclenode.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include "size_text.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

using recycle::TRecycleSaveEvent;
using recycle::TRecycleSaver;
using recycle::TRecylceEntry;
using recycle::TVxRecycler;

namespace {


QString FromU16(const std::u16string& s) { return QString::fromStdU16String(s); }

// Recurses through directory entries only, so the tree gets folders and never files; each folder's
// dustbin is the entry itself, which ListOf later resolves.
std::vector<TFolderTreeModel::TBinFolder> FoldersOf(const std::vector<std::unique_ptr<TRecylceEntry>>& list) {
    std::vector<TFolderTreeModel::TBinFolder> out;
    for (const auto& e : list) {
        if (!e->isDirectory()) continue;
        TFolderTreeModel::TBinFolder f;
        f.caption = FromU16(e->OriginalName());
        f.dustbin = e.get();
        f.children = FoldersOf(e->Files());
        out.push_back(std::move(f));
    }
    return out;
}

// "C:\Users\a\report.txt" -> ("report.txt", "C:\Users\a\").
std::pair<QString, QString> SplitPath(const QString& path) {
    // Without a backslash cut is -1, so the name is the whole path and the folder is empty.
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    return {path.mid(cut + 1), path.left(cut + 1)};
}

}  // namespace

TRecycleBinView::TRecycleBinView(QObject* parent) : QObject(parent) {}
TRecycleBinView::~TRecycleBinView() = default;

std::shared_ptr<TVxRecycler> TRecycleBinView::Read(UndelfsHandle volume, std::function<bool()> stop) {
    auto bins = std::make_shared<TVxRecycler>(Api());
    bins->EnumFiles(volume, stop);
    return bins;
}

std::function<bool()> TRecycleBinView::ReadStop() {
    // Each call makes a fresh flag, so a stop function handed to an earlier read keeps its own
    // flag and is not reset by a later call.
    readCancel_ = std::make_shared<std::atomic<bool>>(false);
    return [flag = readCancel_] { return flag->load(); };
}

void TRecycleBinView::Install(std::shared_ptr<TVxRecycler> bins, TFolderTreeModel* tree) {
    bins_ = std::move(bins);
    // Without a reader the tree still gets the call, with an empty folder list.
    if (tree) tree->SetBin(bins_.get(), bins_ ? FoldersOf(bins_->Files()) : std::vector<TFolderTreeModel::TBinFolder>{});
}

void TRecycleBinView::Clear() { bins_.reset(); }

// Resolves a tree node's pointer: the reader itself means its top-level list, and anything else
// must still be a live entry. Null, a missing reader or a dead entry give null.
const std::vector<std::unique_ptr<TRecylceEntry>>* TRecycleBinView::ListOf(void* dustbin) const {
    if (!bins_ || !dustbin) return nullptr;
    if (dustbin == bins_.get()) return &bins_->Files();
    if (!TRecylceEntry::Alive(dustbin)) return nullptr;
    return &static_cast<TRecylceEntry*>(dustbin)->Files();
}

std::vector<PItemData> TRecycleBinView::ListItems(void* dustbin) const {
    std::vector<PItemData> out;
    if (const auto* list = ListOf(dustbin)) {
        for (TRecylceEntry* e : TVxRecycler::ListedItems(*list)) {
            e->SetIconIndex(-1);  // type and icon are looked up again on first display
            out.push_back(e->ItemData());
        }
    }
    return out;
}

QString TRecycleBinView::NodeText(void* dustbin, const QString& caption) const {
    if (bins_ && dustbin && dustbin != bins_.get() && TRecylceEntry::Alive(dustbin))
        return FromU16(static_cast<TRecylceEntry*>(dustbin)->Origfilename());
    return caption;
}

// 1 gives "1 item"; 0 and 2 give "0 items" and "2 items".
QString TRecycleBinView::CountText(int count) {
    return (count == 1 ? tr("%1 item") : tr("%1 items")).arg(count);
}

// Resolves the node as ListItems does and keeps only the entries MatchesRecycleEntry accepts for
// the options.
std::vector<PItemData> TRecycleBinView::SearchRecycleBin(void* dustbin, const _EnumOptions& options) const {
    std::vector<PItemData> out;
    if (const auto* list = ListOf(dustbin))
        for (TRecylceEntry* e : TVxRecycler::ListedItems(*list))
            if (recycle::MatchesRecycleEntry(*e, options)) out.push_back(e->ItemData());
    return out;
}

PItemData TRecycleBinView::PreviewRecord(PItemData item) {
    // A recycle entry previews its data record, or nothing when it has none; any other item is
    // previewed as it is.
    if (TRecylceEntry* e = TRecylceEntry::FromItem(item)) return e->HasData() ? e->DataEntry() : nullptr;
    return item;
}

std::vector<const TRecylceEntry*> TRecycleBinView::NodeEntries(void* dustbin) const {
    std::vector<const TRecylceEntry*> out;
    if (!bins_ || !dustbin) return out;
    if (dustbin == bins_.get()) {
        // For the root, only the top-level entries that have data are taken; a folder node yields
        // its one entry.
        for (const auto& e : bins_->Files())
            if (e->HasData()) out.push_back(e.get());
    } else if (TRecylceEntry::Alive(dustbin)) {
        out.push_back(static_cast<TRecylceEntry*>(dustbin));
    }
    return out;
}

QStringList TRecycleBinView::OriginalFolders(const QString& original) {
    QString path = original;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // "C:\Users\a\report.txt" loses "C:", splits into Users, a, report.txt and returns Users, a. A
    // path with no drive letter is split as it stands, and an empty one gives an empty list.
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) path = path.mid(2);  // "C:\..." of any drive
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) parts.removeLast();  // the item itself
    return parts;
}

namespace {

// Counts the files under an entry for the report's total: a file counts 1 and a folder the sum of
// its children, so an empty folder counts 0.
int FilesOf(const TRecylceEntry& e) {
    if (!e.isDirectory()) return 1;
    int n = 0;
    for (const auto& c : e.Files()) n += FilesOf(*c);
    return n;
}

}  // namespace

void TRecycleBinView::Recover(UndelfsHandle volume, std::vector<const TRecylceEntry*> entries,
                              const QString& destination, bool keepFolders) {
    // running_ goes back to false only in the final delivery at the end of the worker's run.
    cancel_->store(false);
    running_ = true;
    auto cancel = cancel_;
    // The reader stays alive while the worker saves from it, even if a new scan drops it.
    std::shared_ptr<TVxRecycler> keep = bins_;
    TVolumeWorker::Instance().Post([this, volume, entries = std::move(entries), destination, keepFolders, cancel, keep] {
        TRecoverReport report;
        for (const TRecylceEntry* e : entries) report.total += FilesOf(*e);
        TRecycleSaver saver(Api(), volume);
        // Last percent posted for the current entry; -1 lets the first report go through.
        int shown = -1;
        QString file, folder;
        // Posts only when the whole percent changes. The inner lambda copies file, folder and
        // size, since the loop below overwrites file and folder on the worker.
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
        saver.onFile = [&](const TRecycleSaveEvent& ev) {
            if (ev.ok) {
                ++report.recovered;
                report.bytes += ev.bytes;
                return;
            }
            QString why = QString::fromStdString(ev.reason);
            // The most specific reason wins: cancellation first, then data gone, then an
            // unreadable byte offset, else the library's own text.
            if (cancel->load()) why = tr("cancelled");
            else if (ev.gone) why = tr("its data is no longer on the volume");
            else if (ev.unreadable_at >= 0) why = tr("the volume could not be read at byte %1").arg(ev.unreadable_at);
            const QString target = QString::fromStdString(ev.target.string());
            // A partial file kept as ".part" with bytes in it is named in the reason, with its
            // size.
            if (ev.bytes > 0 && target.endsWith(QLatin1String(".part")))
                why += QLatin1String("; ") + tr("the %1 written so far are kept in %2").arg(FormatSize(ev.bytes), target);
            report.failed.push_back({FromU16(ev.source), why});
        };
        int done = 0;
        QSet<QString> made;
        for (const TRecylceEntry* e : entries) {
            if (cancel->load()) break;
            const QString original = FromU16(e->Origfilename());
            std::tie(file, folder) = SplitPath(original);
            // Each entry starts at 0, which is posted right below, so the saver's own 0 % reports
            // for it are skipped.
            shown = 0;
            Deliver(this, [this, file, folder] {
                if (onStatus) onStatus(file, folder, QString(), 0);
            });
            QString into = destination;
            // With keepFolders, MakeFolders builds the entry's original folders under destination
            // and sets into. A non-empty result is its failure reason, and the entry is then not
            // saved. made is shared by all entries of this run.
            const QString why = keepFolders ? MakeFolders(destination, OriginalFolders(original), into, made) : QString();
            if (!why.isEmpty())
                report.failed.push_back({original, why});
            else
                saver.Save(*e, QFile::encodeName(into).toStdString());
            ++done;
            // Overall progress counts entries, not files or bytes.
            const int total = Percent(done, int(entries.size()));
            Deliver(this, [this, total] {
                if (onTotal) onTotal(total);
            });
        }
        // Keeps total at least recovered plus failed, since the saver's per-file events and folder
        // failures need not match the FilesOf count.
        report.total = std::max<int>(report.total, report.recovered + int(report.failed.size()));
        report.cancelled = cancel->load();
        // report is copied into the delivery, as the worker's locals end with this lambda.
        Deliver(this, [this, report] {
            running_ = false;
            if (onFinished) onFinished(report);
        });
    });
}

}  // namespace undelix::app
