/*
 * Saves volume entries into a host folder on the volume worker thread and supplies the destination
 * checks and report text the GUI uses around a recovery. Start first counts the files and bytes
 * its tasks will write, then saves each task through Save with one progress handler. That handler
 * advances a shared RecoverProgress, fills a RecoverReport and, with restoreTimes, sets host times
 * on saved files looked up by their volume path. Progress reaches the GUI thread through Deliver
 * at most every 100 ms, apart from a forced last update, and onFinished gets the report after it.
 * The worker keeps its own reference to the cancel flag, which is checked between tasks and
 * returned from every callback.
 */
#include "recovery.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTemporaryFile>

#include "host_checks.h"
#include "size_text.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

// ::stat follows links. Only a block-device source can share a disk with the destination, so an
// image file or an unreadable path gives false before the source's disks are looked up.
bool DestinationOnScannedDevice(const QString& source, int partition, const QString& destination) {
    struct stat st {};
    const QByteArray src = source.toUtf8();
    if (::stat(src.constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    const auto devices = undelix::cli::DevicesOfSource(src.toStdString(), partition);
    return undelix::cli::DestinationOnDevices(destination.toStdString(), devices.disk);
}

// An empty source holds no mount, so it returns empty without querying the host.
QString SourceMountHoldingDestination(const QString& source, int partition, const QString& destination) {
    if (source.isEmpty()) return {};
    return QString::fromStdString(
        undelix::cli::MountOfSourceHolding(destination.toStdString(), source.toStdString(), partition));
}

// Examples: Percent(1, 8) is 12.5, which rounds to 12 in the default rounding mode. Percent(5, 4)
// is 125, clamped to 100. Any total of 0 or less gives 100.
int Percent(int64_t current, int64_t total) {
    if (total <= 0) return 100;
    const double p = std::nearbyint(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

// Keeps the first item of each (lEntryID, lEntryIDEx) pair in input order and skips nulls. Two
// streams of one record therefore collapse to a single entry.
std::vector<PItemData> UniqueEntries(const std::vector<PItemData>& items) {
    std::map<std::pair<int64_t, int64_t>, bool> seen;
    std::vector<PItemData> out;
    for (PItemData i : items) {
        if (!i) continue;
        const int64_t id = i->lEntryID, idEx = i->lEntryIDEx;  // packed fields: copied, never bound
        if (seen.emplace(std::pair<int64_t, int64_t>(id, idEx), true).second) out.push_back(i);
    }
    return out;
}

QString ReportText(const RecoverReport& r, const QString& destination) { return RecoveryRun::ReportText(r, destination); }

// The headline is chosen in order: cancelled, then no failures (with a singular form for exactly
// one file), then a partial count. All numbers are locale-formatted.
QString RecoveryRun::ReportText(const RecoverReport& r, const QString& destination) {
    const QLocale locale;
    const QString recovered = locale.toString(r.recovered), total = locale.toString(r.total);
    QString text;
    if (r.cancelled)
        text = tr("Recovery cancelled: %1 of %2 files recovered into %3.").arg(recovered, total, destination);
    else if (r.failed.empty())
        text = (r.recovered == 1 ? tr("1 file recovered into %1.").arg(destination)
                                 : tr("%1 files recovered into %2.").arg(recovered, destination));
    else
        text = tr("%1 of %2 files recovered into %3.").arg(recovered, total, destination);
    if (!r.failed.empty()) {
        text += QLatin1String("\n\n") + tr("Not recovered:");
        // At most 20 failures are listed. For example, 25 failures give 20 lines and then "and 5
        // more".
        const size_t shown = std::min<size_t>(r.failed.size(), 20);
        for (size_t i = 0; i < shown; ++i) text += QStringLiteral("\n%1: %2").arg(r.failed[i].path, r.failed[i].reason);
        if (r.failed.size() > shown) text += QLatin1Char('\n') + tr("and %1 more").arg(locale.toString(qulonglong(r.failed.size() - shown)));
    }
    return text;
}

QString DestinationProblem(const QString& destination) {
    const QFileInfo info(destination);
    if (!info.exists()) return RecoveryRun::tr("The folder \"%1\" does not exist.").arg(destination);
    if (!info.isDir()) return RecoveryRun::tr("\"%1\" is not a folder.").arg(destination);
    // Permissions alone do not tell (read-only mounts, ACLs): try it.
    QTemporaryFile probe(QDir(destination).filePath(QStringLiteral(".undelix-XXXXXX")));
    // The probe file exists only while `probe` lives; QTemporaryFile removes it on destruction, so
    // a successful check leaves nothing behind.
    if (!probe.open())
        return RecoveryRun::tr("Cannot write into \"%1\": %2").arg(destination, probe.errorString());
    return {};
}

// Example: root "C:" becomes "C:\", and folder "c:\DOCS\old" gives (DOCS, old). An empty root, or
// a folder outside it, gives an empty list, so the entry is saved directly in the destination.
QStringList FoldersBelow(const QString& folder, const QString& root) {
    QString base = root;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('\\'))) base += QLatin1Char('\\');
    if (base.isEmpty() || !folder.startsWith(base, Qt::CaseInsensitive)) return {};
    return folder.mid(base.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// `out` grows one level per part; after a failure it holds the path that failed. `made` lets later
// tasks skip the lstat for folders already made or found.
QString MakeFolders(const QString& destination, const QStringList& parts, QString& out, QSet<QString>& made) {
    out = destination;
    for (const QString& part : parts) {
        out += QLatin1Char('/') + SafeFileName(part);
        if (made.contains(out)) continue;
        struct stat st {};
        const QByteArray local = QFile::encodeName(out);
        // lstat does not follow links, so a symbolic link at the name counts as "in the way"
        // rather than being entered.
        if (::lstat(local.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return RecoveryRun::tr("a file of that name is in the way: %1").arg(out);
        } else if (::mkdir(local.constData(), 0755) != 0 && errno != EEXIST) {
            return RecoveryRun::tr("cannot create the folder %1: %2").arg(out, QString::fromLocal8Bit(std::strerror(errno)));
        }
        made.insert(out);
    }
    return {};
}

RecoveryRun::RecoveryRun(QObject* parent) : QObject(parent) {}

namespace {

// "C:\DOCS\a.txt" -> ("a.txt", "C:\DOCS\").
std::pair<QString, QString> SplitPath(const QString& path) {
    // Whichever separator comes last wins. With no separator, cut is -1, giving the whole path as
    // the name and an empty folder.
    const int cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return {path.mid(cut + 1), path.left(cut + 1)};
}

// The full path falls back to the file name, and a named data stream is appended after a colon.
// This string is the key under which byPath stores entries and the progress handler looks up saved
// files.
QString EntryPath(PItemData e) {
    QString p = Text(e->strFullPath);
    if (p.isEmpty()) p = Text(e->strFileName);
    if (e->strDataStreamName && e->strDataStreamName[0]) p += QLatin1Char(':') + Text(e->strDataStreamName);
    return p;
}

// Files and bytes below a folder that a save of it writes.
// `byPath`, when given, gets each file under the volume path the save reports it by.
void CountBelow(UndelfsHandle volume, PItemData folder, bool onlyDeleted, int64_t& files, int64_t& bytes,
                QHash<QString, PItemData>* byPath, const std::atomic<bool>& cancel) {
    // Walks the folder recursively, counting each enumerated file and its stream size. Returning
    // the cancel flag lets a cancel end the walk.
    _EnumOptions o = FolderOptions(folder->lEntryID, folder->lEntryIDEx, false, onlyDeleted);
    o.bRecurseFolders = 1;
    Enumerate(volume, o, [&](PItemData i) {
        ++files;
        bytes += i->lStreamDataSize;
        if (byPath) byPath->insert(EntryPath(i), i);
        return cancel.load();
    });
}

// A failure to set times is added to report.failed even though the file itself was saved.
void SetTimesOf(const QString& target, PItemData item, RecoverReport& report) {
    if (!undelix::cli::SetHostTimes(QFile::encodeName(target).toStdString(), item->lLastReadTime, item->lModifiedTime))
        report.failed.push_back({EntryPath(item), RecoveryRun::tr("cannot set the file times of %1: %2")
                                                      .arg(target, QString::fromLocal8Bit(std::strerror(errno)))});
}

}  // namespace

void RecoveryRun::Start(UndelfsHandle volume, std::vector<Task> tasks, const QString& destination, bool allDeleted,
                         Choices choices) {
    // The flag is reset before posting, and running_ stays true until the final Deliver clears it
    // on the GUI thread.
    cancel_->store(false);
    running_ = true;
    auto cancel = cancel_;
    VolumeWorker::Instance().Post([this, volume, tasks = std::move(tasks), destination, allDeleted, choices,
                                    cancel]() mutable {
        const bool keepStructure = choices.keepStructure;
        // Replaces the given tasks with one task per unique deleted entry of the volume-wide
        // enumeration, each keeping its path when keepStructure is set.
        if (allDeleted) {
            tasks.clear();
            std::vector<PItemData> files;
            _EnumOptions o = FolderOptions(-2, -2, false, true);
            Enumerate(volume, o, [&](PItemData i) {
                files.push_back(i);
                return cancel->load();
            });
            for (PItemData f : UniqueEntries(files)) tasks.push_back({f, true, keepStructure});
        }
        RecoverProgress at;
        QHash<QString, PItemData> byPath;  // for the times of saved files
        QHash<QString, PItemData>* times = choices.restoreTimes ? &byPath : nullptr;
        // This counting pass runs before any save so that the total percent has a denominator. The
        // same pass fills the times map, but only when restoreTimes is set.
        for (const Task& t : tasks) {
            if (cancel->load()) break;
            if (t.entry->bisDirectory) {
                CountBelow(volume, t.entry, t.onlyDeleted, at.filesTotal, at.bytesTotal, times, *cancel);
            } else {
                ++at.filesTotal;
                at.bytesTotal += t.entry->lStreamDataSize;
                if (times) times->insert(EntryPath(t.entry), t.entry);
            }
        }
        PItemData root = RootEntry(volume);
        const QString rootPath = root ? Text(root->strFullPath) : QString();
        QSet<QString> made;

        // The window hears of the run a few times a second, never once per file: at tens of
        // thousands of small files the messages would cost more than the saving.
        using Clock = std::chrono::steady_clock;
        // The default time point is the clock's epoch, so the first call always passes the 100 ms
        // check.
        Clock::time_point lastShown{};
        int lastTotal = -1;
        auto show = [&](bool now) {
            const Clock::time_point t = Clock::now();
            if (!now && t - lastShown < std::chrono::milliseconds(100)) return;
            lastShown = t;
            // The copy is posted instead of `at`, which the worker keeps changing while the GUI
            // reads the copy.
            const RecoverProgress copy = at;
            const int filePercent = Percent(copy.fileBytes, copy.fileSize);
            // Files done can exceed the count made beforehand; the max caps the percent at 100.
            // For example, 12 done of 10 counted gives 100.
            const int total = Percent(copy.filesDone, std::max(copy.filesTotal, copy.filesDone));
            const bool totalChanged = total != lastTotal;
            lastTotal = total;
            Deliver(this, [this, copy, filePercent, total, totalChanged] {
                if (onStatus)
                    onStatus(copy.file, copy.folder,
                             copy.fileSize > 0 ? FormatSize(copy.fileBytes) + QLatin1Char('/') + FormatSize(copy.fileSize)
                                               : QString(),
                             filePercent);
                // onTotal fires only when the rounded total actually moved since the last post.
                if (totalChanged && onTotal) onTotal(total);
                if (onProgress) onProgress(copy);
            });
        };

        RecoverReport report;
        int64_t bytesBefore = 0;  // of the saves before the running one
        bool failedInCall = false;
        // data packs consecutive texts, read with UndelfsNextText: the target, then the volume
        // source and, for a failure, a reason. Saved files look up their times by the source text.
        // Statuses other than saved, failed and read return false, so the save continues.
        const ProgressHandler progress = [&](int32_t status, const char16_t* data, int64_t cur, int64_t total) {
            if (status == UNDELFS_PROGRESS_FILE_SAVED || status == UNDELFS_PROGRESS_FILE_FAILED) {
                ++at.filesDone;
                if (status == UNDELFS_PROGRESS_FILE_SAVED) {
                    ++report.recovered;
                    report.bytes += cur;
                    if (times && data) {
                        const QString target = Text(data);
                        if (PItemData item = times->value(Text(UndelfsNextText(data)))) SetTimesOf(target, item, report);
                    }
                } else if (data) {
                    failedInCall = true;
                    const QString target = Text(data);
                    const char16_t* source = UndelfsNextText(data);
                    QString reason = Text(UndelfsNextText(source));
                    if (reason.isEmpty()) reason = RecoveryRun::tr("the file could not be written");
                    // A ".part" target with bytes written means a partial file was left on disk,
                    // and the reason says so.
                    if (cur > 0 && target.endsWith(QLatin1String(".part")))
                        reason += QLatin1String("; ") + RecoveryRun::tr("the %1 written so far are kept in %2").arg(FormatSize(cur), target);
                    report.failed.push_back({Text(source), reason});
                }
                show(false);
                return cancel->load();
            }
            if (status != UNDELFS_PROGRESS_READ) return false;
            at.fileBytes = cur;
            at.fileSize = total;
            // bytesDone is the bytes of earlier saves plus the read position of the running one.
            at.bytesDone = bytesBefore + cur;
            show(false);
            return cancel->load();
        };

        for (const Task& t : tasks) {
            if (cancel->load()) break;
            const QString path = EntryPath(t.entry);
            std::tie(at.file, at.folder) = SplitPath(path);
            at.fileBytes = 0;
            at.fileSize = t.entry->bisDirectory ? 0 : t.entry->lStreamDataSize;
            show(false);
            QString into = destination;
            if (t.keepPath) {
                const QString why = MakeFolders(destination, FoldersBelow(Text(t.entry->strFolder), rootPath), into, made);
                if (!why.isEmpty()) {
                    report.failed.push_back({path, why});
                    ++at.filesDone;
                    continue;
                }
            }
            // Reset per task so that the check below can tell whether Save reported a failed file
            // itself.
            failedInCall = false;
            const int64_t savedBefore = report.recovered;
            std::string why;
            const int64_t bytes = Save(volume, t.entry, into, t.onlyDeleted, progress, &why);
            // bytesDone never moves back. For example, with bytesBefore 100, a read reaching 150
            // and Save returning 40, it stays at 150; a negative result counts as 0.
            bytesBefore = at.bytesDone = std::max(at.bytesDone, bytesBefore + std::max<int64_t>(bytes, 0));
            // One failure is recorded for the whole task only when Save returned negative and
            // neither a failed nor a saved file was reported, so no failure is counted twice.
            if (bytes < 0 && !failedInCall && report.recovered == savedBefore) {
                // Refused as a whole: no file got as far as the disk.
                ++at.filesDone;
                report.failed.push_back({path, cancel->load() ? RecoveryRun::tr("cancelled")
                                               : why.empty()  ? RecoveryRun::tr("the file could not be written")
                                                              : QString::fromStdString(why)});
            } else if (times && t.entry->bisDirectory && bytes >= 0) {
                // The folder's own times, now that nothing more is written into it.
                SetTimesOf(into + QLatin1Char('/') + SafeFileName(Text(t.entry->strFileName)), t.entry, report);
            }
        }
        // The total is at least what was counted and at least what was reported. For example, 10
        // counted with 12 reported results gives 12.
        report.total = static_cast<int>(std::max<int64_t>(at.filesTotal, report.recovered + int64_t(report.failed.size())));
        report.cancelled = cancel->load();
        // This update bypasses the throttle and is posted before onFinished, so the window shows
        // the final numbers.
        show(true);
        Deliver(this, [this, report] {
            running_ = false;
            if (onFinished) onFinished(report);
        });
    });
}

}  // namespace undelix::app
