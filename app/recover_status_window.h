// The progress window of a recovery: file, folder, size, the item bar and the total bar.
#pragma once

#include <atomic>

#include <QElapsedTimer>

#include "frameless_window.h"
#include "recovery.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace undelix::app {

class RecoverStatusWindow : public undelix::FramelessWindow {
    Q_OBJECT
public:
    explicit RecoverStatusWindow(QWidget* parent = nullptr);

    // Sets each value only when it changed.
    void UpdateStatus(const QString& filestr, const QString& folderstr, const QString& sizestr, int progress);
    void SetTotal(int percent);
    void SetTotalVisible(bool visible);
    // Files N of M, bytes, rate and time left.
    void SetProgress(const RecoverProgress& progress);
    // "Files 3 of 10, 1.2 MB of 4.0 MB, 600 KB/s, about 5 s left" for the time passed.
    static QString CountsText(const RecoverProgress& progress, qint64 elapsedMs);
    // Clears the values and bars for a new command.
    void Reset();
    bool Cancelled() const { return cancel_; }

    QLabel* lb_file = nullptr;
    QLabel* lb_folder = nullptr;
    QLabel* lb_size = nullptr;
    QLabel* lb_counts = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* pg_total = nullptr;
    QPushButton* btn_cancel = nullptr;

signals:
    void CancelRequested();

protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Retranslate();
    void SetElided(QLabel* label, const QString& text);
    void RequestCancel();

    bool cancel_ = false;
    QElapsedTimer started_;
    QLabel* lb_wait = nullptr;
    QLabel* lb_fileCaption = nullptr;
    QLabel* lb_folderCaption = nullptr;
    QLabel* lb_sizeCaption = nullptr;
    QLabel* lb_totalCaption = nullptr;
};

// The closing message of a recovery: `text`, a button that opens the destination folder, and
// where files failed one that saves their list.  Make builds it (the caller owns it), Show
// runs it.
QMessageBox* MakeRecoverySummary(QWidget* parent, const QString& text, const RecoverReport& report,
                                 const QString& destination);
void ShowRecoverySummary(QWidget* parent, const QString& text, const RecoverReport& report, const QString& destination);

// The failed files as lines "path<TAB>reason" for saving.
QString FailureListText(const RecoverReport& report);

}  // namespace undelix::app
