/*
 * Drives the real main window, scan wizard and progress window through a fixed script and saves a
 * PNG of each state into the output folder. Each step waits with WaitFor for the work it started,
 * such as the drive refresh, the scan, a listing, tree fetching or a preview, and then calls
 * Settle before grabbing, so the steps depend on their order: each listing builds on the scan and
 * the folder chosen before it. A file that cannot be written is counted and the script goes on,
 * while a state that is never reached ends the run at once with 1.
 */
#include "screenshots.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPdfDocument>
#include <QTreeWidget>

#include "settings.h"
#include "extensions_dialog.h"
#include "preview_pane.h"
#include "search_dialog.h"
#include "program_state.h"
#include "hex_view.h"
#include "recover_status_window.h"
#include "main_window.h"
#include "recycle_options_dialog.h"
#include "scan_wizard.h"
#include "about_box.h"
#include "entry_details_dialog.h"
#include "list_filter_box.h"
#include "size_text.h"
#include "thumbnail_cache.h"
#include "screenshot_support.h"
#include "volume_calls.h"

namespace undelix::app {

using undelix::tools::Settle;
using undelix::tools::WaitFor;

int RunScreenshots(QApplication&, const undelix::cli::UndelfsApi* api, Settings* config, const QString& folder,
                   const QString& image, const QString& language, const QString& previewImage) {
    QDir().mkpath(folder);
    // For the language "DE" the suffix is "-de.png", so the shot "main-folder" is written as
    // "main-folder-de.png".
    const QString suffix = QLatin1Char('-') + language.toLower() + QStringLiteral(".png");
    int failures = 0;
    // A failed save is counted and the script goes on, so one unwritable file does not stop the
    // remaining shots; the count decides the final 0 or 1.
    auto save = [&](const QPixmap& p, const char* name) {
        const QString file = QDir(folder).filePath(QLatin1String(name) + suffix);
        if (p.isNull() || !p.save(file)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    };
    // Used as "return fail(...)": it prints the reason and makes RunScreenshots return 1 at once,
    // so no later shot is taken.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "screenshots: %s\n", what);
        return 1;
    };
    config->LastPreviewVisible = false;  // the preview arrives with its own window

    // The wizard and the progress window are handed to the main window, so NewScan and the
    // recovery shots below work on these instances.
    MainWindow fmMain(config);
    undelix::ScanWizard wizard(api, config, &fmMain);
    RecoverStatusWindow status(&fmMain);
    wizard.setInteractive(false);
    fmMain.SetScanWizard(&wizard);
    fmMain.SetRecoverStatus(&status);
    fmMain.show();

    // The wizard with the drive list and the image preselected.
    wizard.setPreselectedPath(image);
    wizard.show();
    // The image can only be scanned once the drive list has finished refreshing and holds it as a
    // source.
    if (!WaitFor([&] { return !wizard.driveList()->refreshing() && wizard.driveList()->findSource(image); }))
        return fail("the image does not appear in the drive list");
    Settle();
    save(wizard.grab(), "wizard-drives");

    // The scan, then its page at the end.
    wizard.StartScan();
    // The wait needs a result code of 0 or more and the scanning flag cleared; any code other than
    // 0 is then treated as a failed scan.
    if (!WaitFor([&] { return wizard.lastResultCode() >= 0 && !wizard.scanning(); })) return fail("the scan did not end");
    if (wizard.lastResultCode() != 0) return fail("the scan failed");
    wizard.hide();

    fmMain.NewScan(false);
    // The scan counts as listed when the tree has four top-level rows, listing has stopped and the
    // file list holds at least one item.
    if (!WaitFor([&] { return fmMain.FolderModel()->rowCount() == 4 && !fmMain.Listing() &&
                              fmMain.FileList()->Model()->ItemCount() > 0; }))
        return fail("the deleted files were not listed");
    // Sorting by quality in ascending order and selecting the second row decide which entries the
    // shot shows.
    fmMain.FileList()->Report()->sortByColumn(QualityColumn, Qt::AscendingOrder);
    fmMain.FileList()->SelectRows({1});
    Settle();
    save(fmMain.grab(), "main-all-deleted");
    // The narrowest window: every tool-bar label still in view, in German too.
    {
        const QSize normal = fmMain.size();
        // Only the width shrinks to the minimum; the original size is restored before the next
        // shot, so later grabs use the normal layout.
        fmMain.resize(fmMain.minimumWidth(), normal.height());
        Settle();
        save(fmMain.grab(), "main-narrowest");
        fmMain.resize(normal);
        Settle();
    }

    // A folder of the root with deleted content.
    FolderTreeModel* tree = fmMain.FolderModel();
    // Expanding the root makes the tree fetch its children; the rows are read only after fetching
    // has stopped.
    const QModelIndex root = tree->RootNodeIndex();
    fmMain.FolderTree()->expand(root);
    if (!WaitFor([&] { return !tree->Fetching() && tree->rowCount(root) > 0; })) return fail("the root has no folders");
    // The first root folder that is deleted or holds deleted entries is chosen; when there is
    // none, the first row stays the choice.
    QModelIndex folderIndex = tree->index(0, 0, root);
    for (int r = 0; r < tree->rowCount(root); ++r) {
        const NodeData* n = tree->node(tree->index(r, 0, root));
        if (n && (n->hasdeletedchildren || n->deleted)) {
            folderIndex = tree->index(r, 0, root);
            break;
        }
    }
    fmMain.FolderTree()->setCurrentIndex(folderIndex);
    fmMain.FolderTree()->expand(folderIndex);
    if (!WaitFor([&] { return !fmMain.Listing() && !tree->Fetching(); })) return fail("the folder was not listed");
    Settle();
    save(fmMain.grab(), "main-folder");

    // The root's list with its folders first, then one opened from the list: the path bar
    // shows the way down and the tree follows.
    fmMain.FolderTree()->setCurrentIndex(root);
    if (!WaitFor([&] { return !fmMain.Listing(); })) return fail("the root was not listed");
    Settle();
    save(fmMain.grab(), "main-root-folders");
    {
        FileListModel* m = fmMain.FileList()->Model();
        // A folder with folders of its own, so the path gets three parts.
        PItemData folder = nullptr;
        // Only a root folder with subfolders is taken; when there is none, the "main-path" shot is
        // skipped and no failure is counted.
        for (int r = 0; r < tree->rowCount(root) && !folder; ++r)
            if (const NodeData* n = tree->node(tree->index(r, 0, root)); n && n->subfoldercount > 0) folder = n->entry;
        if (folder) {
            fmMain.OpenFolder(folder);
            // The tree's current index having the root as parent shows that the tree followed the
            // folder opened from the list.
            if (!WaitFor([&] { return !fmMain.Listing() && !tree->Fetching() &&
                                      fmMain.FolderTree()->currentIndex().parent() == root; }))
                return fail("the folder opened from the list was not listed");
            // One level deeper when it has folders of its own.
            for (int r = 0; r < m->rowCount(); ++r)
                if (PItemData i = m->ItemAt(r); i && i->bisDirectory) {
                    // Only the first subfolder in the list is opened, and a wait that runs out
                    // here is not counted as a failure.
                    fmMain.OpenFolder(i);
                    WaitFor([&] { return !fmMain.Listing() && !tree->Fetching(); });
                    break;
                }
            fmMain.FileList()->SelectRows({1});
            Settle();
            save(fmMain.grab(), "main-path");
        }
    }
    // The later shots go back to the folder that was chosen for "main-folder".
    fmMain.FolderTree()->setCurrentIndex(folderIndex);
    if (!WaitFor([&] { return !fmMain.Listing(); })) return fail("the folder was not listed again");

    // The column menu over the window, below its button on the "View" page.
    auto* ribbon = fmMain.findChild<QTabWidget*>(QStringLiteral("ribbon"));
    if (ribbon) ribbon->setCurrentIndex(1);
    Settle();
    // The menu is a separate popup that a grab of the main window does not contain, so it is
    // grabbed by itself and painted over this window shot.
    QPixmap shot = fmMain.grab();
    QMenu* menu = fmMain.ColumnMenu();
    menu->ensurePolished();
    // Emitting aboutToShow runs whatever is connected to it, as when the menu opens; adjustSize
    // then fits the menu to its items.
    emit menu->aboutToShow();
    menu->adjustSize();
    // The menu is drawn at (300, 100) when the view tool bar or a button for the menu's action is
    // missing; otherwise it goes at that button's bottom-left corner, in window coordinates.
    QPoint at(300, 100);
    if (auto* bar = fmMain.findChild<QToolBar*>(QStringLiteral("viewToolBar"))) {
        if (QWidget* b = bar->widgetForAction(menu->menuAction())) at = b->mapTo(&fmMain, QPoint(0, b->height()));
    }
    {
        QPainter p(&shot);
        p.drawPixmap(at, menu->grab());
    }
    save(shot, "column-menu");
    // The first ribbon page is restored for the shots that follow.
    if (ribbon) ribbon->setCurrentIndex(0);

    // The progress window as a recovery shows it, with a listed file's own path.
    status.Reset();
    status.show();
    const std::vector<PItemData>& items = fmMain.FileList()->Model()->Items();
    if (!items.empty()) {
        const QString path = Text(items.front()->strFullPath);
        // The full path is split at its last backslash: "C:\dir\a.txt" gives cut 6, the name
        // "a.txt" and the folder "C:\dir\"; with no backslash, cut is -1, the name is the whole
        // path and the folder is empty.
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        // The size text puts a third of the file's stream size over its full stream size.
        status.UpdateStatus(path.mid(cut + 1), path.left(cut + 1),
                            QStringLiteral("%1/%2").arg(FormatSize(items.front()->lStreamDataSize / 3),
                                                        FormatSize(items.front()->lStreamDataSize)),
                            33);
        status.SetTotal(50);
        RecoverProgress progress;
        progress.filesDone = 1234;
        progress.filesTotal = 2468;
        // 48 << 20 is 50,331,648 bytes out of 96 << 20, so the bytes are half done, like the 1234
        // of 2468 files.
        progress.bytesDone = int64_t(48) << 20;
        progress.bytesTotal = int64_t(96) << 20;
        status.SetProgress(progress);
        // As it reads 12 seconds in.
        status.lb_counts->setText(RecoverStatusWindow::CountsText(progress, 12000));
    }
    Settle();
    save(status.grab(), "recover-progress");
    status.hide();

    // The summary it ends with, where a file failed.
    {
        // One file of 2468 fails, with the C library's message for ENOSPC, so the summary has a
        // failure list to show.
        RecoverReport report;
        report.total = 2468;
        report.recovered = 2467;
        report.bytes = int64_t(96) << 20;
        const QString missing = items.empty() ? QStringLiteral("C:\\a.txt") : Text(items.front()->strFullPath);
        report.failed.push_back({missing, QString::fromLocal8Bit(std::strerror(ENOSPC))});
        const QString destination = QDir::home().filePath(QStringLiteral("Recovered"));
        // The unique_ptr owns the box, which is deleted at the end of this block.
        std::unique_ptr<QMessageBox> box(MakeRecoverySummary(&fmMain, ReportText(report, destination), report, destination));
        box->show();
        Settle();
        save(box->grab(), "recover-summary");
    }

    // The icon view of every deleted file.
    fmMain.FolderTree()->setCurrentIndex(tree->AllNodeIndex());
    if (!WaitFor([&] { return !fmMain.Listing(); })) return fail("the deleted files were not listed again");
    // The third view-style action switches to the icons, and the first one is triggered afterwards
    // to bring back the list for the later shots.
    fmMain.ViewStyles()->actions().at(2)->trigger();
    Settle();
    save(fmMain.grab(), "main-icons");
    fmMain.ViewStyles()->actions().at(0)->trigger();

    // The list narrowed by its filter box to the names holding the first listed name's start,
    // and the details of the first file it leaves.
    if (ListFilterBox* filter = fmMain.FilterBox(0); filter && !items.empty()) {
        // The filter gets the first three characters of the first listed name, for example "rep"
        // for "report.pdf", and the second remaining row is selected.
        filter->setText(Text(items.front()->strFileName).left(3));
        fmMain.FileList()->SelectRows({1});
        Settle();
        save(fmMain.grab(), "main-filter");
        fmMain.ShowEntryDetails();
        Settle();
        // The details dialog is looked up as a child of the main window; when none is found, the
        // "details" shot is skipped and no failure is counted.
        if (auto* details = fmMain.findChild<EntryDetailsDialog*>()) {
            save(details->grab(), "details");
            details->close();
        }
        filter->clear();
        Settle();
    }

    RecycleOptionsDialog options(&fmMain);
    // The dialog shows the chosen folder's full path, or a single backslash when that folder has
    // no node or no entry.
    options.SetPath(root.isValid() && tree->node(folderIndex) && tree->node(folderIndex)->entry
                        ? Text(tree->node(folderIndex)->entry->strFullPath)
                        : QStringLiteral("\\"));
    options.show();
    Settle();
    save(options.grab(), "recovery-settings");
    options.hide();

    // The preview pane and the search, on a volume of pictures, documents and source files.
    if (!previewImage.isEmpty()) {
        // A window as wide as a user with the preview on would make it: the hex view's 16 columns
        // and the list's first columns side by side.
        fmMain.resize(1280, fmMain.height());
        // The preview width is set in the config before the preview is switched on below.
        config->LastPreviewWidth = 620;
        wizard.setPreselectedPath(previewImage);
        wizard.show();
        // This wait checks the selected drive's path, so the scan starts on the preview image and
        // not on a drive that is still selected from before.
        if (!WaitFor([&] {
                const undelix::DriveInfo* info = wizard.driveList()->selectedInfo();
                return !wizard.driveList()->refreshing() && info && info->path == previewImage;
            }))
            return fail("the preview image does not appear in the drive list");
        // The scan starts from a timer: wait for its own end, not the last scan's code.
        int code = -1;
        // code starts at -1 and only this scan's signal sets it; the connection is removed
        // afterwards because its lambda refers to the local code.
        const auto done = QObject::connect(&wizard, &undelix::ScanWizard::scanFinished, [&](int c) { code = c; });
        wizard.StartScan();
        const bool ended = WaitFor([&] { return code >= 0 && !wizard.scanning(); });
        QObject::disconnect(done);
        if (!ended || code != 0) return fail("the preview image could not be scanned");
        wizard.hide();
        fmMain.NewScan(false);
        // Four top-level rows and a stopped listing are enough here, since the root is selected
        // and listed below.
        if (!WaitFor([&] { return fmMain.FolderModel()->rowCount() == 4 && !fmMain.Listing(); }))
            return fail("the preview image was not listed");
        fmMain.PreviewAction()->setChecked(true);
        fmMain.FolderTree()->setCurrentIndex(fmMain.FolderModel()->RootNodeIndex());
        if (!WaitFor([&] { return !fmMain.Listing(); })) return fail("the preview image's root was not listed");
        undelix::preview::PreviewPane* pane = fmMain.Preview();
        // pick finds a row by name, ignoring case, makes it current and waits until the pane is
        // idle and shows that entry's full path; otherwise it returns false and prints the pane's
        // state or the number of rows.
        auto pick = [&](FileListView* list, const QString& name) {
            FileListModel* m = list->Model();
            for (int r = 0; r < m->rowCount(); ++r) {
                PItemData i = m->ItemAt(r);
                if (!i || Text(i->strFileName).compare(name, Qt::CaseInsensitive) != 0) continue;
                list->Report()->setCurrentIndex(m->index(r, 0));
                if (WaitFor([&] { return !pane->isBusy() && pane->currentFileName() == Text(i->strFullPath); })) return true;
                std::fprintf(stderr, "screenshots: the pane shows \"%s\", busy %d\n", qPrintable(pane->currentFileName()),
                             int(pane->isBusy()));
                return false;
            }
            std::fprintf(stderr, "screenshots: %s is not listed (%d rows)\n", qPrintable(name), m->rowCount());
            return false;
        };
        struct Shot {
            const char* file;
            const char* name;
        };
        for (const Shot& shot : {Shot{"photo.jpg", "main-preview-picture"}, Shot{"unit1.pas", "main-preview-source"},
                                 Shot{"report.pdf", "main-preview-pdf"}, Shot{"header.bin", "main-preview-hex"}}) {
            // A file that is not previewed counts as one failure, and the remaining shots still
            // run.
            if (!pick(fmMain.FileList(), QLatin1String(shot.file))) {
                std::fprintf(stderr, "screenshots: %s was not previewed\n", shot.file);
                ++failures;
                continue;
            }
            // For the PDF the document gets up to 5000 to become Ready; the shot is taken even if
            // the wait runs out.
            if (QPdfDocument* pdf = pane->pdfDocument(); pdf && QLatin1String(shot.file).endsWith(QLatin1String(".pdf")))
                WaitFor([&] { return pdf->status() == QPdfDocument::Status::Ready; }, 5000);
            // On the hex page the bytes from offset 0x10 through 0x4F are selected before the
            // grab.
            if (pane->currentPage() == undelix::preview::PreviewPane::Page::Hex) {
                pane->hexEditor()->setSelectionStart(0x10);
                pane->hexEditor()->setSelectionEnd(0x4F);
            }
            Settle();
            Settle();
            save(fmMain.grab(), shot.name);
        }

        // The Icons view of the pictures' folders, with their thumbnails.
        pane->SetStream(nullptr);
        fmMain.PreviewAction()->setChecked(false);
        fmMain.FileList()->Report()->selectionModel()->clear();
        fmMain.ViewStyles()->actions().at(2)->trigger();
        // The viewport is repainted at once; the grab then waits up to 10000 for the thumbnail
        // cache to report idle and is taken either way.
        fmMain.FileList()->Icons()->viewport()->repaint();
        WaitFor([&] { return fmMain.Thumbnails()->Idle(); }, 10000);
        Settle();
        save(fmMain.grab(), "main-icons-thumbnails");
        fmMain.ViewStyles()->actions().at(0)->trigger();
        fmMain.PreviewAction()->setChecked(true);

        // The search from the root: its dialog, the file-type filter it offers, the results.
        Prompts prompts = DefaultPrompts();
        // This replaces the search prompt for the run. It ticks recursion and the first filter,
        // and ticks up to three types of the first group in the types dialog. It then grabs both
        // dialogs and closes them with ApplyAndClose, so the dialog's result comes back without
        // waiting for a user.
        prompts.searchDialog = [&](QWidget* parent, undelix::search::SearchOptions* o, void** binEntry,
                                   undelix::search::SearchDialog::BrowseFunction browse) {
            undelix::search::SearchDialog dlg(o, binEntry ? *binEntry : nullptr, parent);
            dlg.setBrowse(std::move(browse));
            dlg.cb_recursefolders->setChecked(true);
            dlg.cb_filter->setCurrentIndex(0);
            undelix::preview::ExtensionsDialog types(undelix::DataDir(), language.toUpper(), &dlg);
            if (QTreeWidget* l = types.list(); l->topLevelItemCount() > 0) {
                QTreeWidgetItem* pictures = l->topLevelItem(0);
                for (int c = 0; c < pictures->childCount() && c < 3; ++c) pictures->child(c)->setCheckState(0, Qt::Checked);
            }
            // The mask as "Add Filetypes..." builds it from the ticked types.
            dlg.ed_wildmask->setText(types.mask().isEmpty() ? QStringLiteral("*.jpg;*.png;") : types.mask());
            dlg.show();
            Settle();
            save(dlg.grab(), "search-dialog");
            types.show();
            Settle();
            save(types.grab(), "search-filetypes");
            types.hide();
            dlg.ApplyAndClose();
            dlg.hide();
            return dlg.result();
        };
        fmMain.SetPrompts(prompts);
        // StartSearch goes through the prompt above; the results are shot once Searching reports
        // false.
        fmMain.StartSearch();
        if (!WaitFor([&] { return !fmMain.Searching(); })) return fail("the search did not end");
        // The second result is both selected and made current, and the pane gets time to finish
        // its preview before the grab.
        fmMain.SearchList()->SelectRows({1});
        fmMain.SearchList()->Report()->setCurrentIndex(fmMain.SearchList()->Model()->index(1, 0));
        WaitFor([&] { return !pane->isBusy(); });
        Settle();
        save(fmMain.grab(), "main-search-results");
    }

    // The search of free space by content, on a reformatted volume (carve.img beside the
    // sample image, where the screenshot script puts it): the wizard's option, then the
    // "Found by content" node with one type's files.
    const QString carveImage = QFileInfo(image).dir().filePath(QStringLiteral("carve.img"));
    if (QFileInfo::exists(carveImage)) {
        wizard.setPreselectedPath(carveImage);
        wizard.show();
        if (!WaitFor([&] {
                const undelix::DriveInfo* info = wizard.driveList()->selectedInfo();
                return !wizard.driveList()->refreshing() && info && info->path == carveImage;
            }))
            return fail("the reformatted image does not appear in the drive list");
        // The box is ticked before the grab, so "wizard-carve" shows the option switched on.
        wizard.carveBox()->setChecked(true);
        Settle();
        save(wizard.grab(), "wizard-carve");
        int code = -1;
        const auto done = QObject::connect(&wizard, &undelix::ScanWizard::scanFinished, [&](int c) { code = c; });
        wizard.StartScan();
        const bool ended = WaitFor([&] { return code >= 0 && !wizard.scanning(); });
        QObject::disconnect(done);
        if (!ended || code != 0) return fail("the reformatted image could not be searched");
        wizard.hide();
        fmMain.NewScan(false);
        FolderTreeModel* tree = fmMain.FolderModel();
        // The wait looks for five top-level rows, one more than the four of a plain scan; the
        // message on failure ties that extra row to the files found by content.
        if (!WaitFor([&] { return tree->rowCount() == 5 && !fmMain.Listing(); }))
            return fail("the files found by content have no node");
        const QModelIndex carved = tree->CarvedNodeIndex();
        fmMain.FolderTree()->expand(carved);
        if (!WaitFor([&] { return !tree->Fetching() && tree->rowCount(carved) > 0; }))
            return fail("the files found by content have no type folders");
        QModelIndex type = tree->index(0, 0, carved);
        // A type folder captioned "png" is preferred; without one, the first type folder is
        // listed.
        for (int r = 0; r < tree->rowCount(carved); ++r)
            if (tree->node(tree->index(r, 0, carved))->Caption == QLatin1String("png")) type = tree->index(r, 0, carved);
        fmMain.FolderTree()->setCurrentIndex(type);
        if (!WaitFor([&] { return !fmMain.Listing() && fmMain.FileList()->Model()->ItemCount() > 0; }))
            return fail("the found pictures were not listed");
        Settle();
        save(fmMain.grab(), "main-carved");
    }

    // FormDestroy runs only on this path; the result is 1 when any save or preview failed,
    // otherwise 0.
    fmMain.FormDestroy();
    return failures ? 1 : 0;
}

}  // namespace undelix::app
