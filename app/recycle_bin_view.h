// The Recycle Bin of the scanned volume in the program: read on the volume worker after each
// scan, shown as the Recycle Bin node with one node per recycled folder, listed, searched and
// recovered under the items' original names.  Tree nodes and list rows point at the reader's
// entries; the lists and the tree are emptied before the reader is replaced or cleared.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "folder_tree_model.h"
#include "recovery.h"
#include "recycle_bin_reader.h"

namespace undelix::app {

class RecycleBinView : public QObject {
    Q_OBJECT
public:
    explicit RecycleBinView(QObject* parent = nullptr);
    ~RecycleBinView() override;

    // Worker thread: the bins of `volume`, read into a reader of their own; `stop` ends the
    // reading early (what was read so far is kept).
    static std::shared_ptr<recycle::RecycleBinReader> Read(UndelfsHandle volume, std::function<bool()> stop = {});
    // A stop test for the next Read that Cancel() answers with true.
    std::function<bool()> ReadStop();
    // GUI thread: takes the reader and gives the tree's Recycle Bin node its folders.
    void Install(std::shared_ptr<recycle::RecycleBinReader> bins, FolderTreeModel* tree);
    // Drops the reader (its entries point into the volume, which is about to close).
    void Clear();
    recycle::RecycleBinReader* Bins() const { return bins_.get(); }

    // The list a Recycle Bin node stands for: the reader's top level, or a recycled folder's.
    const std::vector<std::unique_ptr<recycle::RecycleEntry>>* ListOf(void* dustbin) const;
    // The file list of a Recycle Bin node: files whose data exists, and those of emptied bins.
    std::vector<PItemData> ListItems(void* dustbin) const;
    // What the status bar names for a Recycle Bin node: "Recycle Bin", or the original path
    // of a recycled folder.
    QString NodeText(void* dustbin, const QString& caption) const;
    // "%1 item" / "%1 items".
    static QString CountText(int count);
    // Search from a Recycle Bin node: the node's listed files (one level) that the search's
    // options accept.
    std::vector<PItemData> SearchRecycleBin(void* dustbin, const _EnumOptions& options) const;

    // A list row that stands for a Recycle Bin item.
    static bool IsRecycleItem(const _ItemData* item) { return recycle::RecycleEntry::FromItem(item) != nullptr; }
    // For the preview: the volume record whose data a row shows.  A Recycle Bin item maps to
    // the record of its data file ($R..., Dc<n>..., files/<name>; null when that is gone), so
    // its lEntryID / lEntryIDEx / strDataStreamName and ReadEntryData apply; any other record
    // maps to itself.
    static PItemData PreviewRecord(PItemData item);

    // What recovering a Recycle Bin node saves: every item of the bin whose data exists, or
    // the recycled folder itself.
    std::vector<const recycle::RecycleEntry*> NodeEntries(void* dustbin) const;
    // Saves the entries into `destination` on the volume worker, each below the folders of its
    // original path when `keepFolders`; onFinished gets the report (counted in files).
    void Recover(UndelfsHandle volume, std::vector<const recycle::RecycleEntry*> entries, const QString& destination,
                 bool keepFolders = false);
    // The folders of an item's original path ("C:\\Users\\a\\x.txt" gives Users, a).
    static QStringList OriginalFolders(const QString& original);
    // Stops a running recovery and a running Read.
    void Cancel() {
        cancel_->store(true);
        readCancel_->store(true);
    }
    bool Running() const { return running_; }

    std::function<void(const QString& file, const QString& folder, const QString& size, int percent)> onStatus;
    std::function<void(int percent)> onTotal;
    std::function<void(const RecoverReport& report)> onFinished;

private:
    std::shared_ptr<recycle::RecycleBinReader> bins_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> readCancel_ = std::make_shared<std::atomic<bool>>(false);
    bool running_ = false;
};

}  // namespace undelix::app
