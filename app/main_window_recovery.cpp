// The main window's recovery commands: the destination, the selected items, a folder, the
// Recycle Bin's items, and the report at the end.
#include "main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "settings.h"
#include "recover_status_window.h"
#include "recycle_options_dialog.h"
#include "program_state.h"
#include "recycle_bin_view.h"
#include "language_flag.h"
#include "scan_wizard.h"
#include "size_text.h"
#include "about_box.h"
#include "online_services.h"
#include "star_delegate.h"
#include "volume_calls.h"
#include "volume_worker.h"
#include "preview_pane.h"
#include "folder_picker_dialog.h"

#include "app_pictures.h"

namespace undelix::app {

// ---- Recovery ------------------------------------------------------------------------------

bool MainWindow::KeepFolders() const { return !config_ || config_->RecoverKeepFolders; }

// Starts from the last destination if it still exists, otherwise from the home folder. The dialog
// with options is used only when asked for and when that hook is set. Its keep-folders and
// restore-times values are stored only if a folder was chosen, so cancelling leaves the settings
// as they were.
QString MainWindow::ChooseDestination(const QString& title, bool withOptions) {
    QString start = config_ ? config_->LastRecycleDir : QString();
    if (start.isEmpty() || !QDir(start).exists()) start = QDir::homePath();
    QString chosen;
    if (withOptions && prompts_.chooseDestination) {
        bool keep = KeepFolders(), times = config_ && config_->RecoverRestoreTimes;
        chosen = prompts_.chooseDestination(this, title, start, keep, times);
        if (!chosen.isEmpty() && config_) {
            config_->RecoverKeepFolders = keep;
            config_->RecoverRestoreTimes = times;
        }
    } else {
        chosen = prompts_.chooseFolder(this, title, start);
    }
    if (chosen.isEmpty()) return {};
    // The choice is remembered even if DestinationProblem rejects it below, so the next dialog
    // opens there.
    if (config_) config_->LastRecycleDir = chosen;
    // Said before anything starts, not as one failure per file.
    if (const QString problem = DestinationProblem(chosen); !problem.isEmpty()) {
        prompts_.message(this, tr("Recovery"), problem, true);
        return {};
    }
    return chosen;
}

// Returns true when there is no scan to compare with. A destination below a mount of the scanned
// source is refused outright. One that is merely on the same device needs the user's confirmation.
// Any other destination passes.
bool MainWindow::CheckDestination(const QString& destination) {
    if (!scanWizard_) return true;
    const auto& source = scanWizard_->scannedSource();
    const QString mount = SourceMountHoldingDestination(source.path, source.partition, destination);
    if (!mount.isEmpty()) {
        prompts_.message(this, tr("Recovery"),
                         tr("%1 lies on the scanned volume, which is mounted at %2. Recovering there would overwrite "
                            "the deleted data. Choose a folder on another drive.")
                             .arg(destination, mount),
                         true);
        return false;
    }
    if (!DestinationOnScannedDevice(source.path, source.partition, destination)) return true;
    return prompts_.confirm(
        this, tr("The destination folder is located on the same drive like the file you would like to recover. "
                 "This may overwrite parts of the deleted file during the recovery process.\r\rYou should choose a "
                 "folder on another drive.\r\r\nWould you like to continue?"));
}

void MainWindow::RecoverSelection() { RecoverSelectedItems(CurrentList()); }

// A list holding focus wins, checked file list first; otherwise the tree's current folder is
// recovered.
void MainWindow::RecoverFromFocus() {
    if (lv_File->HasFocusInside()) return RecoverSelectedItems(lv_File);
    if (lv_search->HasFocusInside()) return RecoverSelectedItems(lv_search);
    RecoverFolder();
}

// Splits the selection into Recycle Bin entries and volume items, removes duplicate volume items,
// then asks for one destination for both kinds. If nothing remains after the split, no dialog
// opens.
void MainWindow::RecoverSelectedItems(FileListView* list) {
    if (!browserEnabled_ || Recovering()) return;
    std::vector<PItemData> selected = list->SelectedItems();
    // Recycle Bin items are saved under their original names by the bin's own recovery.
    std::vector<const recycle::RecycleEntry*> binItems;
    for (PItemData i : selected)
        if (const auto* e = recycle::RecycleEntry::FromItem(i)) binItems.push_back(e);
    std::erase_if(selected, [](PItemData i) { return RecycleBinView::IsRecycleItem(i); });
    selected = UniqueEntries(selected);
    if (selected.empty() && binItems.empty()) return;
    const QString destination = ChooseDestination(tr("Choose Destination Folder"));
    if (destination.isEmpty() || !CheckDestination(destination)) return;
    // A folder of the list is recovered as its tree node is: what lies under it, and for a
    // folder that is not deleted the question of deleted files only, asked once.
    bool allFiles = false;
    // Only the first live folder is asked about. Its answer applies to every live folder in the
    // selection.
    const auto live = std::find_if(selected.begin(), selected.end(), [](PItemData i) { return i->bisDirectory && !i->bisDeleted; });
    if (live != selected.end()) {
        allFiles = config_ ? config_->LastRecycleOption_ALL : false;
        if (prompts_.askOptions(this, Text((*live)->strFullPath), allFiles) != QDialog::Accepted) return;
        if (config_) config_->LastRecycleOption_ALL = allFiles;
    }
    std::vector<RecoveryRun::Task> tasks;
    for (PItemData i : selected) {
        // A file is copied whether deleted or not.
        const bool onlyDeleted = i->bisDirectory && (i->bisDeleted || !allFiles);
        tasks.push_back({i, onlyDeleted, KeepFolders()});
    }
    // With only one kind selected, that kind's run is started directly.
    if (binItems.empty()) return RunRecovery(std::move(tasks), destination, false, true);
    if (tasks.empty()) return RunBinRecovery(std::move(binItems), destination, {}, KeepFolders());
    // Both kinds selected: the bin's items first, then the volume's, in one report.
    RunBinRecovery(
        std::move(binItems), destination,
        [this, tasks, destination](const RecoverReport& bin) mutable {
            // RunRecovery sets onFinished itself, so the merging handler must be assigned after
            // it. Example: a bin run with 3 total and 2 recovered, then a volume run with 10 and
            // 9, report 13 and 11, with the bin's failures listed first.
            RunRecovery(std::move(tasks), destination, false, true);
            recovery_->onFinished = [this, destination, bin](const RecoverReport& r) {
                RecoverReport all = r;
                all.total += bin.total;
                all.recovered += bin.recovered;
                all.bytes += bin.bytes;
                all.failed.insert(all.failed.begin(), bin.failed.begin(), bin.failed.end());
                RecoveryFinished(all, destination);
            };
        },
        KeepFolders());
}

// Recovers the tree's current node. A Recycle Bin node goes to the bin's own recovery. The
// all-deleted-files node recovers every deleted file. A regular node recovers its folder. Any
// other node does nothing.
void MainWindow::RecoverFolder() {
    if (!browserEnabled_ || Recovering()) return;
    const NodeData* n = treeModel_->node(tv_folders->currentIndex());
    if (!n) return;
    if (n->nodeType == NodeType::RecycleBin) {
        // The whole bin (each item below the folders of its original path, as a list does),
        // or one recycled folder as itself.
        auto entries = bin_->NodeEntries(n->dustbin);
        if (entries.empty()) return;
        // Only the whole bin offers the options dialog, and only then can the folder structure be
        // kept.
        const bool wholeBin = tv_folders->currentIndex() == treeModel_->BinNodeIndex();
        const QString destination = ChooseDestination(tr("Choose Destination Folder"), wholeBin);
        if (destination.isEmpty() || !CheckDestination(destination)) return;
        return RunBinRecovery(std::move(entries), destination, {}, wholeBin && KeepFolders());
    }
    const bool all = n->nodeType == NodeType::AllDeletedFiles;
    if (!all && !(n->nodeType == NodeType::Regular && n->entry)) return;  // lost entries
    PItemData entry = n->entry;
    const QString path = entry ? Text(entry->strFullPath) : QString();
    const QString destination = ChooseDestination(tr("Choose Destination Folder"), all);
    if (destination.isEmpty() || !CheckDestination(destination)) return;
    // No tasks are given; the allDeleted flag makes the run cover every deleted file.
    if (all) return RunRecovery({}, destination, true, true);
    bool allFiles = false;
    // For a deleted folder the question is skipped; allFiles stays false, so only deleted files
    // are taken.
    if (!entry->bisDeleted) {
        allFiles = config_ ? config_->LastRecycleOption_ALL : false;
        if (prompts_.askOptions(this, path, allFiles) != QDialog::Accepted) return;
        if (config_) config_->LastRecycleOption_ALL = allFiles;
    }
    RunRecovery({{entry, !allFiles}}, destination, false, false);
}

// Resets and shows the status window, sets the finish handler before Start so the end is caught,
// then refreshes the commands for the running recovery.
void MainWindow::RunRecovery(std::vector<RecoveryRun::Task> tasks, const QString& destination, bool allDeleted,
                          bool showTotal) {
    if (recoverStatus_) {
        recoverStatus_->Reset();
        recoverStatus_->SetTotalVisible(showTotal);
        recoverStatus_->show();
        recoverStatus_->raise();
    }
    recovery_->onFinished = [this, destination](const RecoverReport& r) { RecoveryFinished(r, destination); };
    RecoveryRun::Choices choices;
    choices.keepStructure = KeepFolders();
    choices.restoreTimes = config_ && config_->RecoverRestoreTimes;
    recovery_->Start(Volume(), std::move(tasks), destination, allDeleted, choices);
    UpdateActions();
}

void MainWindow::RunBinRecovery(std::vector<const recycle::RecycleEntry*> entries, const QString& destination,
                             std::function<void(const RecoverReport&)> then, bool keepFolders) {
    if (recoverStatus_) {
        recoverStatus_->Reset();
        // The total is shown only when there is more than one entry.
        recoverStatus_->SetTotalVisible(entries.size() > 1);
        recoverStatus_->show();
        recoverStatus_->raise();
    }
    binRecovering_ = true;
    bin_->onFinished = [this, destination, then](const RecoverReport& r) {
        // Cleared before the follow-up or the report runs, so the actions refreshed there see the
        // bin run as over. A cancelled bin run skips the follow-up and is reported alone.
        binRecovering_ = false;
        if (then && !r.cancelled) return then(r);
        RecoveryFinished(r, destination);
    };
    bin_->Recover(Volume(), std::move(entries), destination, keepFolders);
    UpdateActions();
}

// Hides the status window and keeps the report text in lastReport_. The summary hook is used if it
// is set; otherwise a message is shown. The message gets the same last flag the error messages
// pass when the run was cancelled or any file failed.
void MainWindow::RecoveryFinished(const RecoverReport& report, const QString& destination) {
    if (recoverStatus_) recoverStatus_->hide();
    lastReport_ = ReportText(report, destination);
    UpdateActions();
    if (prompts_.recoverySummary)
        prompts_.recoverySummary(this, lastReport_, report, destination);
    else
        prompts_.message(this, tr("Recovery"), lastReport_, report.cancelled || !report.failed.empty());
    ShowFileDetails(true);
}


}  // namespace undelix::app
