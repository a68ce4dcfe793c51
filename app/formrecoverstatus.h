// The progress window of a recovery: file, folder, size, the item bar and the total bar.
#pragma once

#include <atomic>

#include "qn_BorderlessForm.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace undelix::app {

class TfrmRecoverStatus : public undelix::TQuillonBorderlessForm {
    Q_OBJECT
public:
    explicit TfrmRecoverStatus(QWidget* parent = nullptr);

    // Sets each value only when it changed.
    void UpdateStatus(const QString& filestr, const QString& folderstr, const QString& sizestr, int progress);
    void SetTotal(int percent);
    void SetTotalVisible(bool visible);
    // Clears the values and bars for a new command.
    void Reset();
    bool Cancelled() const { return FCancel; }

    QLabel* lb_file = nullptr;
    QLabel* lb_folder = nullptr;
    QLabel* lb_size = nullptr;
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
    void btn_cancelClick();

    bool FCancel = false;
    QLabel* lb_wait = nullptr;
    QLabel* lb_fileCaption = nullptr;
    QLabel* lb_folderCaption = nullptr;
    QLabel* lb_sizeCaption = nullptr;
    QLabel* lb_totalCaption = nullptr;
};

}  // namespace undelix::app
