#include "recovery.h"

#include <cmath>
#include <map>
#include <sys/stat.h>

#include <QCoreApplication>

#include "host_checks.h"
#include "size_text.h"
#include "volume_calls.h"
#include "volume_worker.h"

namespace undelix::app {

bool DestinationOnScannedDevice(const QString& source, int partition, const QString& destination) {
    struct stat st {};
    const QByteArray src = source.toUtf8();
    if (::stat(src.constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    const auto devices = undelix::cli::DevicesOfSource(src.toStdString(), partition);
    return undelix::cli::DestinationOnDevices(destination.toStdString(), devices.disk);
}

QString SourceMountHoldingDestination(const QString& source, int partition, const QString& destination) {
    if (source.isEmpty()) return {};
    return QString::fromStdString(
        undelix::cli::MountOfSourceHolding(destination.toStdString(), source.toStdString(), partition));
}

int Percent(int64_t current, int64_t total) {
    if (total <= 0) return 100;
    const double p = std::nearbyint(static_cast<double>(current) / static_cast<double>(total) * 100.0);
    return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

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

QString ReportText(const TRecoverReport& r, const QString& destination) { return TRecoveryRun::ReportText(r, destination); }

QString TRecoveryRun::ReportText(const TRecoverReport& r, const QString& destination) {
    QString text;
    if (r.cancelled)
        text = tr("Recovery cancelled: %1 of %2 items recovered into %3.").arg(r.recovered).arg(r.total).arg(destination);
    else if (r.failed.empty())
        text = (r.recovered == 1 ? tr("1 item recovered into %1.").arg(destination) : tr("%1 items recovered into %2.").arg(r.recovered).arg(destination));
    else
        text = tr("%1 of %2 items recovered into %3.").arg(r.recovered).arg(r.total).arg(destination);
    if (!r.failed.empty()) {
        text += QLatin1String("\n\n") + tr("Not recovered:");
        const size_t shown = std::min<size_t>(r.failed.size(), 20);
        for (size_t i = 0; i < shown; ++i) text += QStringLiteral("\n%1: %2").arg(r.failed[i].path, r.failed[i].reason);
        if (r.failed.size() > shown) text += QLatin1Char('\n') + tr("and %1 more").arg(r.failed.size() - shown);
    }
    return text;
}

TRecoveryRun::TRecoveryRun(QObject* parent) : QObject(parent) {}

namespace {

// "C:\DOCS\a.txt" -> ("a.txt", "C:\DOCS\").
std::pair<QString, QString> SplitPath(const QString& path) {
    const int cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return {path.mid(cut + 1), path.left(cut + 1)};
}

QString EntryPath(PItemData e) {
    QString p = Text(e->strFullPath);
    if (p.isEmpty()) p = Text(e->strFileName);
    if (e->strDataStreamName && e->strDataStreamName[0]) p += QLatin1Char(':') + Text(e->strDataStreamName);
    return p;
}

}  // namespace

void TRecoveryRun::Start(UndelfsHandle volume, std::vector<TTask> tasks, const QString& destination, bool allDeleted) {
    cancel_->store(false);
    running_ = true;
    auto cancel = cancel_;
    TVolumeWorker::Instance().Post([this, volume, tasks = std::move(tasks), destination, allDeleted, cancel]() mutable {
        if (allDeleted) {
            tasks.clear();
            std::vector<PItemData> files;
            _EnumOptions o = FolderOptions(-2, -2, false, true);
            Enumerate(volume, o, [&](PItemData i) {
                files.push_back(i);
                return cancel->load();
            });
            for (PItemData f : UniqueEntries(files)) tasks.push_back({f, true});
        }
        TRecoverReport report;
        report.total = static_cast<int>(tasks.size());
        int shown = -1;
        int done = 0;
        for (const TTask& t : tasks) {
            if (cancel->load()) break;
            const ProgressHandler progress = [&](int32_t status, const char16_t* data, int64_t cur, int64_t total) {
                if (status == 1) return false;
                const int p = Percent(cur, total);
                if (p != shown) {
                    shown = p;
                    const auto [file, folder] = SplitPath(Text(data));
                    const QString size = FormatSize(cur) + QLatin1Char('/') + FormatSize(total);
                    Deliver(this, [this, file, folder, size, p] {
                        if (onStatus) onStatus(file, folder, size, p);
                    });
                }
                return cancel->load();
            };
            const QString path = EntryPath(t.entry);
            {
                const auto [file, folder] = SplitPath(path);
                Deliver(this, [this, file, folder] {
                    if (onStatus) onStatus(file, folder, QString(), 0);
                });
                shown = 0;
            }
            std::string why;
            const int64_t bytes = Save(volume, t.entry, destination, t.onlyDeleted, progress, &why);
            const bool complete = bytes >= 0 && (t.entry->bisDirectory || bytes >= t.entry->lStreamDataSize);
            if (cancel->load() && !complete) {
                report.cancelled = true;
                report.failed.push_back({path, QCoreApplication::translate("undelix::app::TRecoveryRun", "cancelled")});
                break;
            }
            if (complete) {
                ++report.recovered;
                report.bytes += bytes;
            } else if (bytes < 0) {
                report.failed.push_back(
                    {path, why.empty() ? QCoreApplication::translate("undelix::app::TRecoveryRun", "the file could not be written")
                                       : QString::fromStdString(why)});
            } else {
                report.failed.push_back(
                    {path, QCoreApplication::translate("undelix::app::TRecoveryRun", "only %1 of %2 could be read")
                               .arg(FormatSize(bytes), FormatSize(t.entry->lStreamDataSize))});
            }
            ++done;
            const int total = Percent(done, report.total);
            Deliver(this, [this, total] {
                if (onTotal) onTotal(total);
            });
        }
        if (cancel->load() && done < report.total) report.cancelled = true;
        Deliver(this, [this, report] {
            running_ = false;
            if (onFinished) onFinished(report);
        });
    });
}

}  // namespace undelix::app
