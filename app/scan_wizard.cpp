/*
 * Runs the new-scan wizard. Page one lists drives, partitions and opened disk images, with the
 * scan options that fit the selection; page two shows progress while a worker thread opens the
 * volume through the undelfs library. StartScan switches to page two, and on the next event-loop
 * turn creates the thread. The library's progress callback posts percentages back through queued
 * calls, and the thread's end queues ScanDone, which keeps the handle and accepts or reports the
 * failure. A cancel during the scan sets the flag the callback returns and defers closing until
 * the scan is back.
 */
#include "scan_wizard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "common_funcs.h"
#include "program_state.h"
#include "language_flag.h"

namespace undelix {
namespace {

// What the scan's progress callback works with.  The volume keeps the callback and its user
// value after the open and may call it again (a read reports progress), so the context lives
// until the next scan replaces it, after the old volume has been closed.
struct ScanContext {
    // Points at the wizard's cancel_ member, so the thread must not outlive the wizard; the
    // destructor waits for it.
    std::atomic<bool>* cancel;
    QPointer<ScanWizard> wizard;
    int lastPercent = -1;
    std::atomic<bool> opening{true};  // false once OpenVolumeByPath has returned
};

// One context at a time: StartScan replaces it right after closing the previous volume.
std::unique_ptr<ScanContext> g_scanContext;

// Later calls into the volume (a listing, a preview read) hand the library user values of
// their own, which the volume keeps beside this callback: only the open's own context is
// trusted, and reads after the open report nothing to the wizard.
uint8_t UNDELFS_CALL ScanProgressCallback(int32_t status, const undelfs_char16*, int64_t currentRead, int64_t totalsize,
                                          void* puserData) {
    ScanContext* ctx = g_scanContext.get();
    if (!ctx || puserData != ctx || !ctx->opening.load()) return 0;
    if (status == UNDELFS_PROGRESS_CARVE) {
        // Carving reports a plain percentage of the bytes read, e.g. 250 of 1000 gives 25; a total
        // of 0 gives 0.
        const int percent = totalsize > 0 ? static_cast<int>(std::clamp<int64_t>(currentRead * 100 / totalsize, 0, 100)) : 0;
        if (percent + 1000 != ctx->lastPercent) {
            ctx->lastPercent = percent + 1000;  // apart from the scan's own percentages
            QMetaObject::invokeMethod(ctx->wizard.data(), "ShowCarveProgress", Qt::QueuedConnection, Q_ARG(int, percent));
        }
        // The callback returns 1 once cancel_ is set, 0 otherwise.
        return ctx->cancel->load() ? 1 : 0;
    }
    const int percent = ScanWizard::ScanPercent(status, currentRead, totalsize);
    if (percent != ctx->lastPercent) {
        // Only changes are posted: a million records must not flood the window's queue.
        ctx->lastPercent = percent;
        QMetaObject::invokeMethod(ctx->wizard.data(), "ShowProgress", Qt::QueuedConnection, Q_ARG(int, percent));
    }
    return ctx->cancel->load() ? 1 : 0;
}

}  // namespace

int ScanWizard::ScanPercent(int status, qint64 currentRead, qint64 totalSize) {
    // Only the two scan phases, statuses 0 and 1, get a share of the bar; any other status gives
    // 0.
    if (status != 0 && status != 1) return 0;
    int quotient = 0;
    if (totalSize != 0) {
        // Rounded half to even, as the progress always was.
        const double q = std::nearbyint(static_cast<double>(currentRead) / static_cast<double>(totalSize) * 100.0);
        // The whole percent is halved so each phase fills 50. For example, 375 of 1000 rounds to
        // 38 and becomes 19, and in status 1 the same ratio gives 69. A total of 0 counts as no
        // progress.
        quotient = static_cast<int>(std::clamp(q, 0.0, 100.0)) / 2;
    }
    return status == 1 ? quotient + 50 : quotient;
}

ScanWizard::ScanWizard(const cli::UndelfsApi* api, Settings* config, QWidget* parent)
    : FramelessWindow(parent, 60), api_(api), config_(config) {
    setObjectName(QStringLiteral("scanWizard"));
    header()->setButtons(false, false, true);
    img_flag = new LanguageFlag(nullptr, config_);
    header()->addTrailingWidget(img_flag);

    auto* outer = new QVBoxLayout(content());
    outer->setContentsMargins(24, 16, 24, 16);
    outer->setSpacing(10);
    pages_ = new QStackedWidget(content());
    outer->addWidget(pages_, 1);

    // Page one: choose.
    auto* p1 = new QWidget;
    auto* l1 = new QVBoxLayout(p1);
    l1->setContentsMargins(0, 0, 0, 0);
    l1->setSpacing(8);
    lb_title = new QLabel(p1);
    QFont tf = lb_title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    lb_title->setFont(tf);
    lb_choose = new QLabel(p1);
    lb_choose->setWordWrap(true);
    drivelist = new DriveListView(api_, p1);
    auto* row = new QHBoxLayout;
    btn_openimage = new QPushButton(p1);
    btn_openimage->setObjectName(QStringLiteral("btn_openimage"));
    btn_refresh = new QPushButton(p1);
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    row->addWidget(btn_openimage);
    row->addWidget(btn_refresh);
    row->addStretch(1);
    chk_deepscan = new QCheckBox(p1);
    chk_deepscan->setObjectName(QStringLiteral("chk_deepscan"));
    lb_extendedscan = new QLabel(p1);
    lb_extendedscan->setObjectName(QStringLiteral("lb_extendedscan"));
    lb_extendedscan->setWordWrap(true);
    lb_extendedscan->setIndent(22);
    chk_smart = new QCheckBox(p1);
    chk_smart->setObjectName(QStringLiteral("chk_smart"));
    lb_smart = new QLabel(p1);
    lb_smart->setWordWrap(true);
    lb_smart->setIndent(22);
    lb_codepage = new QLabel(p1);
    cb_codepage = new QComboBox(p1);
    cb_codepage->setObjectName(QStringLiteral("cb_codepage"));
    // The item data is the code page number itself, and OpenFlags reads it back. retranslate
    // labels the items by position, so both lists must keep the same order.
    for (int cp : {437, 850, 852, 866, 1252}) cb_codepage->addItem(QString(), cp);
    lb_codepage->setBuddy(cb_codepage);
    if (config_) {
        chk_smart->setChecked(config_->SmartFatPlacement);
        const int at = cb_codepage->findData(config_->FatCodePage);
        // A saved code page not in the list falls back to the first item, 437.
        cb_codepage->setCurrentIndex(at < 0 ? 0 : at);
    }
    chk_carve = new QCheckBox(p1);
    chk_carve->setObjectName(QStringLiteral("chk_carve"));
    lb_carve = new QLabel(p1);
    lb_carve->setObjectName(QStringLiteral("lb_carve"));
    lb_carve->setWordWrap(true);
    lb_carve->setIndent(22);
    lb_info = new QLabel(p1);
    lb_info->setObjectName(QStringLiteral("lb_info"));
    lb_info->setWordWrap(true);
    // Names and labels read from a volume are shown as they are, never as markup.
    lb_info->setTextFormat(Qt::PlainText);
    QPalette ip = lb_info->palette();
    ip.setColor(QPalette::WindowText, QColor(0xB0, 0x30, 0x20));
    lb_info->setPalette(ip);
    l1->addWidget(lb_title);
    l1->addWidget(lb_choose);
    drivelist->setMinimumHeight(120);  // a few drives stay in view with every FAT choice shown
    l1->addWidget(drivelist, 1);
    l1->addLayout(row);
    l1->addWidget(chk_deepscan);
    l1->addWidget(lb_extendedscan);
    l1->addWidget(chk_smart);
    l1->addWidget(lb_smart);
    auto* cpRow = new QHBoxLayout;
    cpRow->addWidget(lb_codepage);
    cpRow->addWidget(cb_codepage);
    cpRow->addStretch(1);
    l1->addLayout(cpRow);
    l1->addWidget(chk_carve);
    l1->addWidget(lb_carve);
    l1->addWidget(lb_info);
    // The FAT options, carving and the info line stay hidden until a drive is selected;
    // drivelistSelectionChanged then shows what fits.
    for (QWidget* w : fatOnly()) w->hide();
    chk_carve->hide();
    lb_carve->hide();
    lb_info->hide();
    pages_->addWidget(p1);

    // Page two: scan.
    auto* p2 = new QWidget;
    auto* l2 = new QVBoxLayout(p2);
    l2->setContentsMargins(0, 0, 0, 0);
    l2->setSpacing(10);
    lb_scantitle = new QLabel(p2);
    lb_scantitle->setFont(tf);
    lb_scantitle->setWordWrap(true);
    lb_scantitle->setTextFormat(Qt::PlainText);
    lbl_scanprogress = new QLabel(p2);
    lbl_scanprogress->setObjectName(QStringLiteral("lbl_scanprogress"));
    pb1 = new QProgressBar(p2);
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setRange(0, 100);
    pb1->setTextVisible(false);
    l2->addSpacing(40);
    l2->addWidget(lb_scantitle);
    l2->addSpacing(20);
    l2->addWidget(lbl_scanprogress);
    l2->addWidget(pb1);
    lb_scanhint = new QLabel(p2);
    lb_scanhint->setWordWrap(true);
    l2->addSpacing(10);
    l2->addWidget(lb_scanhint);
    l2->addStretch(1);
    pages_->addWidget(p2);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btn_start = new QPushButton(content());
    btn_start->setObjectName(QStringLiteral("btn_start"));
    btn_start->setDefault(true);
    btn_cancel = new QPushButton(content());
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    buttons->addWidget(btn_start);
    buttons->addWidget(btn_cancel);
    outer->addLayout(buttons);

    connect(btn_start, &QPushButton::clicked, this, &ScanWizard::StartScan);
    connect(btn_cancel, &QPushButton::clicked, this, &ScanWizard::reject);
    connect(btn_openimage, &QPushButton::clicked, this, &ScanWizard::OpenImage);
    // Rebuilds the drive list the same way showEvent does.
    connect(btn_refresh, &QPushButton::clicked, this, [this] {
        drivelist->setActive(false);
        drivelist->setActive(true);
    });
    connect(drivelist, &QTreeWidget::itemSelectionChanged, this, &ScanWizard::drivelistSelectionChanged);
    connect(drivelist, &QTreeWidget::itemDoubleClicked, this, [this] { StartScan(); });
    // After each rebuild the preselected path is selected again: an existing source when the list
    // has it, otherwise it is added as an image. If neither works, the reason goes into the info
    // line.
    connect(drivelist, &DriveListView::refreshed, this, [this] {
        if (preselected_.isEmpty()) return;
        QString why;
        QTreeWidgetItem* item = drivelist->findSource(preselected_);
        if (!item) item = drivelist->addImage(preselected_, &why);
        if (item) {
            drivelist->setCurrentItem(item);
            drivelist->scrollToItem(item);
        } else {
            lb_info->setText(tr("Cannot open %1: %2").arg(preselected_, why));
            lb_info->show();
        }
    });

    ApplyBandColours(header());
    retranslate();
    resize(660, 620);
    LockFormSizing();
}

ScanWizard::~ScanWizard() {
    if (worker_) {
        // The running thread and the scan context both use cancel_, so the thread is stopped and
        // joined before the member goes away; only then is the volume closed.
        cancel_ = true;
        worker_->wait();
    }
    closeVolume();
}

void ScanWizard::retranslate() {
    setWindowTitle(tr("New Scan"));
    header()->setCaption(tr("New Scan"));
    img_flag->setRestartMessage(tr("Please restart Undelix to change language"));
    lb_title->setText(tr("Choose the drive to scan"));
    lb_choose->setText(tr("Pick the drive, partition or disk image the files were deleted from. "
                          "It is only read, never written."));
    btn_openimage->setText(tr("Open disk image..."));
    btn_refresh->setText(tr("Refresh"));
    chk_deepscan->setText(tr("Activate FAT DeepScan"));
    lb_extendedscan->setText(tr("A DeepScan scans each sector for FAT directory signatures. Use this option if a "
                                "normal scan doesn't find the deleted file."));
    chk_smart->setText(tr("Guess fragmented files"));
    lb_smart->setText(tr("Reads a deleted file around the clusters other files use instead of in one piece; "
                         "helps with files written to a nearly full drive."));
    lb_codepage->setText(tr("&Code page of short names:"));
    const QStringList pages{tr("437 (United States)"), tr("850 (Western Europe)"), tr("852 (Central Europe)"),
                            tr("866 (Cyrillic)"), tr("1252 (Windows, Western)")};
    // Labels follow the item order set in the constructor: 437, 850, 852, 866, 1252.
    for (int i = 0; i < cb_codepage->count() && i < pages.size(); ++i) cb_codepage->setItemText(i, pages[i]);
    chk_carve->setText(tr("Search free space for files by content"));
    lb_carve->setText(tr("Finds pictures, documents, archives, music and videos whose entries are gone, for "
                         "example after a format, by their own structure. They are listed under \"Found by "
                         "content\" without their names. Reads the free space once more after the scan."));
    lb_scanhint->setText(tr("The whole file system is read now, the deleted entries included. On a large drive "
                            "this takes a while; Cancel stops the scan. Nothing is written to the drive."));
    btn_start->setText(tr("&Start Scan"));
    btn_cancel->setText(tr("Cancel"));
    // The scan title is retranslated only once a source has been chosen.
    if (!scanning_.path.isEmpty()) lb_scantitle->setText(tr("Scanning %1").arg(scanning_.name));
}

void ScanWizard::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    FramelessWindow::changeEvent(e);
}

int ScanWizard::currentPage() const { return pages_->currentIndex(); }

void ScanWizard::setPreselectedPath(const QString& path) {
    preselected_ = path;
    // When the list is already built and idle, the refreshed handler runs at once; otherwise it
    // runs when the pending refresh ends.
    if (drivelist->Active() && !drivelist->refreshing()) emit drivelist->refreshed();
}

void ScanWizard::showEvent(QShowEvent* e) {
    FramelessWindow::showEvent(e);
    // While a scan runs, the wizard keeps showing its progress page.
    if (worker_) return;
    SwitchPage(0);
    // The list is built anew on every showing.
    drivelist->setActive(false);
    drivelist->setActive(true);
}

void ScanWizard::SwitchPage(int page) {
    pages_->setCurrentIndex(page);
    btn_start->setVisible(page == 0);
    // Undoes the disabled "Cancelling..." state that reject leaves on the button.
    btn_cancel->setEnabled(true);
    btn_cancel->setText(tr("Cancel"));
}

void ScanWizard::Message(const QString& caption, const QString& text, bool warning) {
    // Kept even when no box is shown, so a non-interactive caller can still read the last message.
    lastMessage_ = text;
    if (!interactive_) return;
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QList<QWidget*> ScanWizard::fatOnly() const {
    return {chk_deepscan, lb_extendedscan, chk_smart, lb_smart, lb_codepage, cb_codepage};
}

uint32_t ScanWizard::OpenFlags(bool fat) const {
    if (!fat) return 0;
    uint32_t flags = chk_smart->isChecked() ? UNDELFS_OPEN_SMART : 0;
    const int cp = cb_codepage->currentData().toInt();
    // Code pages 437 and 0 add no flag; 850 adds UNDELFS_OPEN_CODEPAGE(850). The smart flag
    // depends on its box alone.
    if (cp && cp != 437) flags |= UNDELFS_OPEN_CODEPAGE(cp);
    return flags;
}

void ScanWizard::drivelistSelectionChanged() {
    const DriveInfo* info = drivelist->selectedInfo();
    lb_info->hide();
    if (!info) {
        for (QWidget* w : fatOnly()) w->hide();
        chk_carve->hide();
        lb_carve->hide();
        return;
    }
    // The FAT group needs a readable FAT volume. DeepScan also needs hasDeepScan, so its two
    // widgets are set after the rest of the group and override it.
    const bool fat = info->readable && info->isFat();
    for (QWidget* w : fatOnly()) w->setVisible(fat);
    const bool deep = info->readable && info->hasDeepScan();
    chk_deepscan->setVisible(deep);
    lb_extendedscan->setVisible(deep);
    // The search by content knows the cluster layout of FAT, exFAT and NTFS.
    const bool carvable = info->readable && info->supported() && api_ &&
                          api_->OpenVolumeByPathEx && api_->GetCarvedEntry;
    chk_carve->setVisible(carvable);
    lb_carve->setVisible(carvable);
    // An unreadable source shows its reason; a readable but unsupported one says whether a
    // partition has to be chosen instead.
    if (!info->readable) {
        lb_info->setText(info->reason);
        lb_info->show();
    } else if (!info->supported()) {
        lb_info->setText(info->hasPartitions ? tr("This disk is divided into partitions: choose one of them.")
                                             : tr("This filesystem is not supported!"));
        lb_info->show();
    }
}

void ScanWizard::OpenImage() {
    const QString file = QFileDialog::getOpenFileName(this, tr("Open disk image"), QString(),
                                                      tr("Disk images (*.img *.ima *.dd *.raw *.bin *.iso *.vfd);;All files (*)"));
    if (file.isEmpty()) return;
    QString why;
    QTreeWidgetItem* item = drivelist->addImage(file, &why);
    if (!item) {
        Message(tr("Open disk image"), tr("Cannot open %1: %2").arg(file, why), true);
        return;
    }
    drivelist->setCurrentItem(item);
    drivelist->scrollToItem(item);
}

bool ScanWizard::SetDrive(const DriveInfo& info) {
    // Only FAT, NTFS and exFAT are accepted; for any other type StartScan refuses the scan.
    if (info.isFat() || info.fsType == UNDELFS_FS_NTFS || info.fsType == UNDELFS_FS_EXFAT) {
        // One name on every file system ("Found signatures" on FAT was taken for the search
        // by content), the one the status bar and the help use as well.
        unknownFilesCaption_ = tr("Unknown files and folders");
        return true;
    }
    return false;
}

void ScanWizard::StartScan() {
    // Ignored while a scan runs or page two is up, such as a double-click during a scan.
    if (worker_ || pages_->currentIndex() != 0) return;
    const DriveInfo* info = drivelist->selectedInfo();
    if (!info) {
        Message(tr("Information"), tr("Please choose a drive."), false);
        return;
    }
    if (!info->readable) {
        Message(tr("Warning"), tr("%1 cannot be read: %2").arg(info->name, info->reason), true);
        return;
    }
    // A scan of a file system the library does not read would only fail.
    if (!SetDrive(*info)) {
        Message(tr("Warning"), info->hasPartitions ? tr("This disk is divided into partitions: choose one of them.")
                                                   : tr("This filesystem is not supported!"),
                true);
        return;
    }
    scanning_ = *info;
    deepScan_ = chk_deepscan->isChecked() && info->hasDeepScan();
    // Carving is asked for only when its box is both checked and shown, and the library offers
    // both calls it needs.
    carve_ = chk_carve->isChecked() && chk_carve->isVisible() && api_ && api_->OpenVolumeByPathEx && api_->GetCarvedEntry;
    // The carve flag is nonzero, so carving alone is enough to take the extended open below.
    openFlags_ = OpenFlags(info->isFat()) | (carve_ ? uint32_t(UNDELFS_OPEN_CARVE) : 0u);
    if (config_) {
        // The FAT choices are written to config_ on every start, also for sources where they were
        // hidden.
        config_->SmartFatPlacement = chk_smart->isChecked();
        config_->FatCodePage = cb_codepage->currentData().toInt();
    }
    pb1->setValue(0);
    lbl_scanprogress->clear();
    lb_scantitle->setText(tr("Scanning %1").arg(scanning_.name));
    SwitchPage(1);
    // The switch to page two is handled first, then the scan starts; it runs on a thread of
    // its own, so the page paints while it runs.
    QTimer::singleShot(0, this, [this] {
        if (pages_->currentIndex() != 1 || worker_) return;
        // A reject in the moment between the page switch and this call closes the wizard without
        // opening anything.
        if (closeWhenDone_) {
            closeWhenDone_ = false;
            QDialog::reject();
            return;
        }
        // The browser lets go of the old volume's records, then the old volume closes.
        closeVolume();
        cancel_ = false;
        const cli::UndelfsApi* api = api_;
        // Copied into locals so that, apart from cancel_, the thread reads no member of the
        // wizard.
        const QByteArray path = QFile::encodeName(scanning_.path);
        const int partition = scanning_.partition;
        const bool deep = deepScan_;
        const uint32_t flags = openFlags_;
        std::atomic<bool>* cancel = &cancel_;
        QPointer<ScanWizard> self(this);
        g_scanContext = std::make_unique<ScanContext>();
        g_scanContext->cancel = cancel;
        g_scanContext->wizard = self;
        ScanContext* context = g_scanContext.get();
        worker_ = QThread::create([=] {
            _EnumResult result{};
            result.cbSize = sizeof result;
            UndelfsHandle handle = UNDELFS_NO_VOLUME;
            // The extended open is used only when there are flags to pass and the library has it;
            // otherwise the plain open runs without them.
            if (flags && api->OpenVolumeByPathEx)
                api->OpenVolumeByPathEx(&result, path.constData(), partition, &handle, deep ? 1 : 0, 1, 0,
                                        &ScanProgressCallback, context, flags);
            else
                api->OpenVolumeByPath(&result, path.constData(), partition, &handle, deep ? 1 : 0, 1, 0,
                                      &ScanProgressCallback, context);
            // From here on the callback returns at once.
            context->opening = false;
            // LastError is read on the worker thread right after the open and carried over as
            // text.
            const QString why = result.errorcode != 0 ? QString::fromStdString(api->LastError()) : QString();
            // ScanDone runs on the wizard's thread through a queued call.
            QMetaObject::invokeMethod(
                self.data(), [self, code = result.errorcode, handle, why] { self->ScanDone(code, handle, why); },
                Qt::QueuedConnection);
        });
        worker_->start();
        emit scanStarted();
    });
}

void ScanWizard::ShowScanPage(const QString& sourceName, int percent) {
    if (worker_) return;
    scanning_.name = sourceName;
    lb_scantitle->setText(tr("Scanning %1").arg(sourceName));
    SwitchPage(1);
    ShowProgress(percent);
}

void ScanWizard::ShowProgress(int percent) {
    pb1->setValue(percent);
    lbl_scanprogress->setText(tr("%1 % completed...").arg(percent));
}

void ScanWizard::ShowCarveProgress(int percent) {
    pb1->setValue(percent);
    lbl_scanprogress->setText(tr("Searching free space for files by content: %1 % completed...").arg(percent));
}

void ScanWizard::ScanDone(int code, UndelfsHandle handle, const QString& why) {
    // The thread queued this call as its last act, so wait returns promptly and the thread can be
    // freed.
    if (worker_) {
        worker_->wait();
        delete worker_;
        worker_ = nullptr;
    }
    lastCode_ = code;
    volume_ = handle;
    emit scanFinished(code);
    // A handle of 0 or UNDELFS_NO_VOLUME means no volume even when ScanUsable accepts the code. A
    // non-zero usable code still yields a volume and only raises the warning below.
    if (ScanUsable(code) && volume_ != 0 && volume_ != UNDELFS_NO_VOLUME) {
        scanned_ = scanning_;
        ShowProgress(100);
        if (code != 0 && !closeWhenDone_) {
            // One damaged record must not cost the user the whole volume.
            Message(tr("Warning"),
                    tr("Some MFT records of %1 are damaged (%2) and were left out. The rest of the volume "
                       "has been read.")
                        .arg(scanning_.name, ResultCodeText(code)),
                    true);
        }
        if (closeWhenDone_) {
            // Cancelled after the last report: the finished volume is not wanted.
            closeWhenDone_ = false;
            closeVolume();
            QDialog::reject();
            return;
        }
        // The finished page stays visible for half a second; the browser fills meanwhile.
        emit volumeReady();
        // The timer is tied to the wizard, so accept never fires after the wizard is destroyed.
        QTimer::singleShot(500, this, [this] { accept(); });
        return;
    }
    // A volume that failed to open is of no use; it goes at once.
    closeVolume();
    // Code 10 and a pending close both end the wizard without a message. Any other failure returns
    // to page one with the text in the info line and in a box.
    if (code == 10 || closeWhenDone_) {
        closeWhenDone_ = false;
        QDialog::reject();
        return;
    }
    QString text = tr("The scan of %1 failed: %2").arg(scanning_.name, ResultCodeText(code));
    if (!why.isEmpty()) text += QLatin1Char('\n') + why;
    SwitchPage(0);
    lb_info->setText(text);
    lb_info->show();
    Message(tr("Scan failed"), text, true);
}

void ScanWizard::closeVolume() {
    // 0 and UNDELFS_NO_VOLUME both mean none; either way volume_ ends as 0.
    if (volume_ == 0 || volume_ == UNDELFS_NO_VOLUME) {
        volume_ = 0;
        return;
    }
    // Listeners drop their records of the volume before the library closes it.
    emit aboutToCloseVolume();
    if (api_ && api_->CloseVolume) api_->CloseVolume(volume_);
    volume_ = 0;
}

void ScanWizard::reject() {
    // Page two without a worker is the moment before the deferred start; the flags make that start
    // close the wizard instead.
    if (worker_ || pages_->currentIndex() == 1) {
        // Stops the scan at its next report; the wizard closes once it has returned.
        cancel_ = true;
        closeWhenDone_ = true;
        btn_cancel->setEnabled(false);
        btn_cancel->setText(tr("Cancelling..."));
        return;
    }
    QDialog::reject();
}

}  // namespace undelix
