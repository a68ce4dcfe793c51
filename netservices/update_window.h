// The update: the description at the update address, the verified download and the small
// progress window shown while it runs.  Nothing downloaded is ever run by the program.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;

namespace undelix::net {

// {"version": "101", "url": "https://…/undelix-1.0.1.tar.gz", "sha256": "<64 hex>", "notes": "…"}
struct UpdateDescription {
    bool valid = false;     // a JSON object with a version id
    QString version;        // version id, compared as a number with VersionID
    QString url;            // the file to download
    QString sha256;         // lower-case hex; empty when missing or malformed
    QString notes;
    QString error;          // why it is not valid
};
UpdateDescription ParseUpdateDescription(const QByteArray& json);
// Whether `candidate` names a newer version than `current` (both decimal version ids).
bool IsNewerVersion(const QString& candidate, const QString& current);
// Why an install of `d` is refused, or empty when it may be downloaded.
QString RefuseReason(const UpdateDescription& d);
// A safe file name for the download: the last part of the address, without separators or
// control characters; "undelix-update" when nothing is left.
QString DownloadFileName(const QString& url);

struct DownloadResult {
    bool ok = false;
    QString file;          // the verified file; empty when it was refused (and deleted)
    QString actualSha256;
    QString error;         // translated reason for the user
};
// Downloads `d.url` into `folder` under a unique name and checks its SHA-256; a file that does
// not match is deleted.  Runs on a worker thread.
DownloadResult DownloadAndVerify(const UpdateDescription& d, const QString& folder,
                                  const std::function<void(qint64, qint64)>& progress,
                                  const std::atomic<bool>* cancel = nullptr);

// "Update available": a small window at the bottom right with the download's progress.
class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    explicit UpdateWindow(QWidget* parent = nullptr);
    // round(position * 100 / size) when the size is known.
    void SetProgress(qint64 position, qint64 size);
    QProgressBar* progressBar() const { return pb_Status; }
    void PlaceAtBottomRight();

protected:
    void changeEvent(QEvent* e) override;

private:
    void Retranslate();
    QLabel* lb_downloading;
    QProgressBar* pb_Status;
};

}  // namespace undelix::net
