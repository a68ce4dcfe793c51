// Recovery of list selections and folders on the volume worker, with a report of what was
// written and what failed, and the same-device decision for the destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QSet>
#include <QString>

#include "undelfs_loader.h"

namespace undelix::app {

// Whether writing to `destination` may overwrite the scanned data: the source is a block
// device and the destination's file system lies on its disk.  An image file never is.
bool DestinationOnScannedDevice(const QString& source, int partition, const QString& destination);

// The mount point of a file system of the scanned source (the image itself under FUSE, a loop
// device backed by it, a partition or device-mapper device on top) that holds `destination`;
// empty when none does.  Recovering there overwrites the deleted data, so it is refused.
QString SourceMountHoldingDestination(const QString& source, int partition, const QString& destination);

// Whole-number percentage, halves to even; a total of 0 counts as done.
int Percent(int64_t current, int64_t total);

// The records to save for a selection: each entry once (its streams are saved together).
std::vector<PItemData> UniqueEntries(const std::vector<PItemData>& items);

struct RecoverFailure {
    QString path;
    QString reason;
};

// Counted in files: a folder counts the files saved from it.
struct RecoverReport {
    int total = 0;
    int recovered = 0;
    bool cancelled = false;
    int64_t bytes = 0;
    std::vector<RecoverFailure> failed;
};

// Where a recovery stands, as the progress window shows it.
struct RecoverProgress {
    QString file, folder;  // the entry being saved
    int64_t fileBytes = 0, fileSize = 0;
    int64_t filesDone = 0, filesTotal = 0;
    int64_t bytesDone = 0, bytesTotal = 0;
};

// Why `destination` cannot take a recovery (empty when it can): it must be a folder we can
// create files in.
QString DestinationProblem(const QString& destination);

// The folders of a volume path below `root` (case ignored); empty when the path is not below.
QStringList FoldersBelow(const QString& folder, const QString& root);

// Makes the folders `parts` below `destination`, each a safe host name, never through a link;
// `out` is the deepest, `made` remembers folders already there.  Empty on success, else why.
QString MakeFolders(const QString& destination, const QStringList& parts, QString& out, QSet<QString>& made);

// The closing message of a recovery.
QString ReportText(const RecoverReport& report, const QString& destination);

struct RecoverChoices {
    bool keepStructure = true;  // the deleted files of the whole volume keep their paths
    bool restoreTimes = false;  // files and saved folders get their times from the volume
};

class RecoveryRun : public QObject {
    Q_OBJECT
public:
    explicit RecoveryRun(QObject* parent = nullptr);

    struct Task {
        PItemData entry = nullptr;
        bool onlyDeleted = false;
        // Saved below the destination in the folders that hold it below the volume root.
        bool keepPath = false;
    };
    using Choices = RecoverChoices;
    // Saves every task into `destination`.  With `allDeleted`, the deleted files of the whole
    // volume are listed first and saved one by one (the tasks are ignored).
    void Start(UndelfsHandle volume, std::vector<Task> tasks, const QString& destination, bool allDeleted = false,
               Choices choices = {});
    void Cancel() { cancel_->store(true); }
    static QString ReportText(const RecoverReport& report, const QString& destination);
    bool Running() const { return running_; }

    // Called on the GUI thread, a few times a second at most.
    std::function<void(const QString& file, const QString& folder, const QString& size, int percent)> onStatus;
    std::function<void(int percent)> onTotal;
    std::function<void(const RecoverProgress& progress)> onProgress;
    std::function<void(const RecoverReport& report)> onFinished;

private:
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    bool running_ = false;
};

}  // namespace undelix::app
