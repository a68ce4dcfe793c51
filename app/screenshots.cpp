/*
 * Drives the real windows through a fixed sequence against one disk image and saves each state as
 * a PNG named after the view and the language. RunScreenshots builds the main window, the scan
 * wizard and the recovery status window, and scans the image. It then walks through the listing, a
 * folder, the column menu, the progress window, the icon view and the recovery settings. Each step
 * starts work that finishes on the event loop, so WaitFor polls a condition while pumping events,
 * and Settle gives pending paints a few rounds. A step whose condition never holds ends the run
 * with 1, while a picture that cannot be written only raises the failure count.
 */
#include "screenshots.h"

#include <functional>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "GlobalSettings.h"
#include "formrecoverstatus.h"
#include "frmmain.h"
#include "frmrecycleoptions.h"
#include "new_scan.h"
#include "qn_fmInfo.h"
#include "size_text.h"
#include "volume_calls.h"

namespace undelix::app {
namespace {

// Pumps the event loop until `done` holds and returns false when `ms` (20 s by default) pass
// first; the final processEvents lets paints queued by the last change run before a grab.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QApplication::processEvents();
    return true;
}

// Five rounds of events with 10 ms sleeps, about 50 ms in all, so layout and repaint requests
// posted by the previous step are handled before a picture is taken.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

}  // namespace

// Returns 1 as soon as a step cannot reach its state; otherwise it returns 1 when any picture
// failed to save and 0 when all were written.
int RunScreenshots(QApplication&, const undelix::cli::UndelfsApi* api, TGlobalConfig* config, const QString& folder,
                   const QString& image, const QString& language) {
    QDir().mkpath(folder);
    // With language "DE" and the name "main-folder", the file is "main-folder-de.png".
    const QString suffix = QLatin1Char('-') + language.toLower() + QStringLiteral(".png");
    int failures = 0;
    // A null grab counts as a failure just like a failed write, and the run goes on so the other
    // pictures are still made.
    auto save = [&](const QPixmap& p, const char* name) {
        const QString file = QDir(folder).filePath(QLatin1String(name) + suffix);
        if (p.isNull() || !p.save(file)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
            ++failures;
        }
    };
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "screenshots: %s\n", what);
        return 1;
    };
    config->LastPreviewVisible = false;  // the preview arrives with its own window

    TfmMain fmMain(config);
    undelix::Tfmnewscan wizard(api, config, &fmMain);
    TfrmRecoverStatus status(&fmMain);
    // Non-interactive, the wizard keeps message texts in lastMessage() instead of opening boxes
    // that would block the run.
    wizard.setInteractive(false);
    fmMain.SetScanWizard(&wizard);
    fmMain.SetRecoverStatus(&status);
    fmMain.show();

    // The wizard with the drive list and the image preselected.
    wizard.setPreselectedPath(image);
    wizard.show();
    // The image must be listed and the list's refresh must have finished before the scan can start
    // on it.
    if (!WaitFor([&] { return !wizard.driveList()->refreshing() && wizard.driveList()->findSource(image); }))
        return fail("the image does not appear in the drive list");
    Settle();  // the wizard's own pictures come from its picture tool

    // The scan, then its page at the end.
    wizard.StartScan();
    // lastResultCode stays -1 until a scan ends, and scanning() turns false once the worker is
    // gone, so both are needed. Only code 0 goes on from here.
    if (!WaitFor([&] { return wizard.lastResultCode() >= 0 && !wizard.scanning(); })) return fail("the scan did not end");
    if (wizard.lastResultCode() != 0) return fail("the scan failed");
    wizard.hide();

    fmMain.NewScan(false);
    if (!WaitFor([&] { return fmMain.FolderModel()->rowCount() == 4 && !fmMain.Listing() &&
                              fmMain.FileList()->Model()->ItemCount() > 0; }))
        return fail("the deleted files were not listed");
    // Sorted by quality, then the second row (index 1) is selected so the picture shows a
    // selection.
    fmMain.FileList()->Report()->sortByColumn(col_Quality, Qt::AscendingOrder);
    fmMain.FileList()->SelectRows({1});
    Settle();
    save(fmMain.grab(), "main-all-deleted");

    // A folder of the root with deleted content.
    TFolderTreeModel* tree = fmMain.FolderModel();
    const QModelIndex root = tree->RootNodeIndex();
    fmMain.FolderTree()->expand(root);
    if (!WaitFor([&] { return !tree->Fetching() && tree->rowCount(root) > 0; })) return fail("the root has no folders");
    // Falls back to the first child when no child of the root is deleted or has deleted children.
    QModelIndex folderIndex = tree->index(0, 0, root);
    for (int r = 0; r < tree->rowCount(root); ++r) {
        const TNodeData* n = tree->Node(tree->index(r, 0, root));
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

    // The column menu over the window, below its button on the "View" page.
    auto* ribbon = fmMain.findChild<QTabWidget*>(QStringLiteral("ribbon"));
    if (ribbon) ribbon->setCurrentIndex(1);
    Settle();
    // The window is grabbed first. The menu is grabbed on its own and painted onto that shot at
    // the button's position, without being popped up.
    QPixmap shot = fmMain.grab();
    QMenu* menu = fmMain.ColumnMenu();
    menu->ensurePolished();
    // Emitting aboutToShow by hand lets the menu set up its entries as it would before a real
    // popup, and adjustSize then fits it to them.
    emit menu->aboutToShow();
    menu->adjustSize();
    // Fallback position when the toolbar or the menu's button is not found; otherwise the menu
    // goes just below the button's bottom-left corner, in window coordinates.
    QPoint at(300, 100);
    if (auto* bar = fmMain.findChild<QToolBar*>(QStringLiteral("tb_view"))) {
        if (QWidget* b = bar->widgetForAction(menu->menuAction())) at = b->mapTo(&fmMain, QPoint(0, b->height()));
    }
    {
        // The painter is scoped so it has ended before the pixmap is saved.
        QPainter p(&shot);
        p.drawPixmap(at, menu->grab());
    }
    save(shot, "column-menu");
    if (ribbon) ribbon->setCurrentIndex(0);

    // The progress window as a recovery shows it, with a listed file's own path.
    status.Reset();
    status.show();
    const std::vector<PItemData>& items = fmMain.FileList()->Model()->Items();
    if (!items.empty()) {
        // The path is split after its last backslash: "\\a\\b.jpg" gives the name "b.jpg" and the
        // folder "\\a\\". With no backslash, cut is -1, which gives the whole path as the name and
        // an empty folder.
        const QString path = Text(items.front()->strFullPath);
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        // Fixed sample figures: a third of the file's stream size shown as done, with 33 as the
        // progress.
        status.UpdateStatus(path.mid(cut + 1), path.left(cut + 1),
                            QStringLiteral("%1/%2").arg(FormatSize(items.front()->lStreamDataSize / 3),
                                                        FormatSize(items.front()->lStreamDataSize)),
                            33);
        status.SetTotal(50);
    }
    Settle();
    save(status.grab(), "recover-progress");
    status.hide();

    // The icon view of every deleted file.
    fmMain.FolderTree()->setCurrentIndex(tree->AllNodeIndex());
    // Choosing the all-deleted node starts a new listing, and the grab waits until it ends.
    if (!WaitFor([&] { return !fmMain.Listing(); })) return fail("the deleted files were not listed again");
    // The third view-style action is triggered for the picture, then the first one is triggered
    // again.
    fmMain.ViewStyles()->actions().at(2)->trigger();
    Settle();
    save(fmMain.grab(), "main-icons");
    fmMain.ViewStyles()->actions().at(0)->trigger();

    TformRecycleOptions options(&fmMain);
    // Uses the chosen folder's full path when its node has an entry record, else the root path
    // "\\".
    options.SetPath(root.isValid() && tree->Node(folderIndex) && tree->Node(folderIndex)->entry
                        ? Text(tree->Node(folderIndex)->entry->strFullPath)
                        : QStringLiteral("\\"));
    options.show();
    Settle();
    save(options.grab(), "recovery-settings");
    options.hide();

    // FormDestroy runs while the wizard, declared after the main window, still exists and holds
    // the open volume.
    fmMain.FormDestroy();
    return failures ? 1 : 0;
}

}  // namespace undelix::app
