// The scan wizard: page one chooses a drive or image, page two scans it on a worker thread.
// The wizard holds the open volume for the rest of the program's run.
#pragma once

#include <QPointer>
#include <atomic>

#include "settings.h"
#include "drive_list_view.h"
#include "frameless_window.h"
#include "undelfs_loader.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;

namespace undelix {

class LanguageFlag;

class ScanWizard : public FramelessWindow {
    Q_OBJECT
public:
    ScanWizard(const cli::UndelfsApi* api, Settings* config, QWidget* parent = nullptr);
    ~ScanWizard() override;

    // A path given to the program: preselected when listed, else added as an image.
    void setPreselectedPath(const QString& path);

    // The open volume (0 before the first scan, UNDELFS_NO_VOLUME after a failed open).
    UndelfsHandle volume() const { return volume_; }
    // Closes the volume; emits aboutToCloseVolume first so the browser lets go of its records.
    void closeVolume();

    // The source of the last successful scan.
    const DriveInfo& scannedSource() const { return scanned_; }
    QString sourceDisplayName() const { return scanned_.name; }
    QString fileSystemText() const { return scanned_.fsText; }
    // The caption of the lost-entries node: "Unknown files and folders", on every file system.
    QString unknownFilesCaption() const { return unknownFilesCaption_; }
    // The result code of the last scan (-1 before one ran).  A volume whose damaged MFT
    // records were left out (9) is kept and used: the rest of it is readable.
    int lastResultCode() const { return lastCode_; }
    bool scanning() const { return worker_ != nullptr; }

    // Progress of a report: FAT (status 0) 0–50 %, NTFS records (status 1) 50–100 %.
    static int ScanPercent(int status, qint64 currentRead, qint64 totalSize);

    DriveListView* driveList() const { return drivelist; }
    QPushButton* startButton() const { return btn_start; }
    QPushButton* cancelButton() const { return btn_cancel; }
    QPushButton* openImageButton() const { return btn_openimage; }
    QCheckBox* deepScanBox() const { return chk_deepscan; }
    QLabel* deepScanText() const { return lb_extendedscan; }
    QCheckBox* smartBox() const { return chk_smart; }
    QComboBox* codePageBox() const { return cb_codepage; }
    // The open flags of a FAT scan with the wizard's choices (0 for other file systems).
    uint32_t OpenFlags(bool fat) const;
    QCheckBox* carveBox() const { return chk_carve; }
    QLabel* progressLabel() const { return lbl_scanprogress; }
    QProgressBar* progressBar() const { return pb1; }
    QLabel* infoLabel() const { return lb_info; }
    int currentPage() const;
    // Whether message boxes are shown (off in tests: their texts go to lastMessage()).
    void setInteractive(bool on) { interactive_ = on; }
    QString lastMessage() const { return lastMessage_; }
    // Whether a result code leaves a volume worth browsing.
    static bool ScanUsable(int code) { return code == 0 || code == UNDELFS_ERR_SECTOR_CORRUPT; }

public slots:
    // "Open disk image...": a file dialog; the image chosen joins the list, selected.
    void OpenImage();
    // Shows a progress on page two (also for screenshots).
    void ShowProgress(int percent);
    // The search of free space by content, after the scan proper.
    void ShowCarveProgress(int percent);
    // Page two for `sourceName` without a scan (pictures of the window).
    void ShowScanPage(const QString& sourceName, int percent);
    // Page one → page two and the scan, as the start button does.
    void StartScan();
    void reject() override;

signals:
    // Emitted before the old volume is closed: the browser empties its lists and tree.
    void aboutToCloseVolume();
    // The scan's worker thread has started.
    void scanStarted();
    // The scan ended with this result code (0 success, 9 read with damaged records left out,
    // 10 cancelled).
    void scanFinished(int code);
    // The scanned volume will be kept: the wizard closes with OK after showing its finished
    // page, and the browser may start reading the volume meanwhile.
    void volumeReady();

protected:
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void retranslate();
    void drivelistSelectionChanged();
    void ScanDone(int code, UndelfsHandle handle, const QString& why);
    void Message(const QString& caption, const QString& text, bool warning);
    bool SetDrive(const DriveInfo& info);
    void SwitchPage(int page);

    const cli::UndelfsApi* api_;
    Settings* config_;
    LanguageFlag* img_flag;
    QStackedWidget* pages_;
    QLabel* lb_title;
    QLabel* lb_choose;
    DriveListView* drivelist;
    QPushButton* btn_openimage;
    QPushButton* btn_refresh;
    QCheckBox* chk_deepscan;
    QLabel* lb_extendedscan;
    QList<QWidget*> fatOnly() const;  // the choices that apply to FAT only
    QCheckBox* chk_smart;
    QLabel* lb_smart;
    QLabel* lb_codepage;
    QComboBox* cb_codepage;
    QCheckBox* chk_carve;
    QLabel* lb_carve;
    QLabel* lb_info;
    QLabel* lb_scantitle;
    QLabel* lbl_scanprogress;
    QLabel* lb_scanhint;
    QProgressBar* pb1;
    QPushButton* btn_start;
    QPushButton* btn_cancel;

    UndelfsHandle volume_ = 0;
    bool deepScan_ = false;
    uint32_t openFlags_ = 0;
    bool carve_ = false;
    std::atomic<bool> cancel_{false};
    QThread* worker_ = nullptr;
    bool closeWhenDone_ = false;
    DriveInfo scanning_;
    DriveInfo scanned_;
    QString unknownFilesCaption_;
    QString preselected_;
    int lastCode_ = -1;
    bool interactive_ = true;
    QString lastMessage_;
};

}  // namespace undelix
