// Renders the Recycle Bin node with its items to PNG files, offscreen:
// recyclebin-screenshots OUTDIR [LANG [IMAGE]] (both languages without LANG).  The picture needs
// a volume with recycle bins, so IMAGE is the recycle fixture unless it holds a bin itself.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>
#include <cstdio>

#include "settings.h"
#include "file_list_view.h"
#include "recover_status_window.h"
#include "main_window.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "recycle_bin_view.h"
#include "screenshot_support.h"
#include "star_delegate.h"
#include "translations.h"
#include "volume_calls.h"
#include "volume_worker.h"

using namespace undelix;
using namespace undelix::app;
using undelix::tools::Settle;
using undelix::tools::WaitFor;

namespace {

// Scans the image once through the wizard, opens the Recycle Bin node and saves one window grab.
// Each step runs only when the step before it succeeded, so a failure anywhere ends in the single
// "could not be listed" message and a result of 1.
int Render(QApplication& app, const cli::UndelfsApi* api, const QString& out, const QString& lang,
           const QString& image) {
    InstallTranslators(app, lang);
    // The settings live in an ini file in a temporary folder, so the user's own settings are
    // neither read nor changed; the config, the store and the folder are destroyed in that order,
    // the reverse of their creation.
    QTemporaryDir settings;
    QSettings store(settings.filePath(QStringLiteral("undelix.ini")), QSettings::IniFormat);
    Settings config(&store);
    config.LastPreviewVisible = false;
    config.Language = lang;
    SetGlobalConfig(&config);
    int code = 0;
    {
        MainWindow fmMain(&config);
        ScanWizard wizard(api, &config, &fmMain);
        RecoverStatusWindow status(&fmMain);
        wizard.setInteractive(false);
        fmMain.SetScanWizard(&wizard);
        fmMain.SetRecoverStatus(&status);
        fmMain.show();
        wizard.setPreselectedPath(image);
        wizard.show();
        // The scan can start only once the drive list has finished refreshing and lists the image.
        bool ok = WaitFor([&] { return !wizard.driveList()->refreshing() && wizard.driveList()->findSource(image); });
        if (ok) {
            wizard.StartScan();
            ok = WaitFor([&] { return wizard.lastResultCode() >= 0 && !wizard.scanning(); }) &&
                 wizard.lastResultCode() == 0;
        }
        wizard.hide();
        if (ok) {
            fmMain.NewScan(false);
            // Listing goes on only when the folder tree has four top-level rows and the volume
            // worker is no longer busy.
            ok = WaitFor([&] { return fmMain.FolderModel()->rowCount() == 4 && !VolumeWorker::Instance().Busy(); });
        }
        FolderTreeModel* tree = fmMain.FolderModel();
        if (ok) {
            const QModelIndex bin = tree->BinNodeIndex();
            fmMain.FolderTree()->expandAll();
            fmMain.FolderTree()->setCurrentIndex(bin);
            // The bin counts as listed when listing has stopped and the file list holds at least
            // one item.
            ok = WaitFor([&] { return !fmMain.Listing(); }) && fmMain.FileList()->Model()->ItemCount() > 0;
        }
        if (ok) {
            fmMain.FileList()->SelectRows({0});
            Settle();
            // For the language "DE" this writes "recycle-bin-de.png" into OUTDIR.
            const QString file = QDir(out).filePath(QStringLiteral("recycle-bin-%1.png").arg(lang.toLower()));
            if (!fmMain.grab().save(file)) {
                std::fprintf(stderr, "recyclebin-screenshots: cannot write %s\n", qPrintable(file));
                code = 1;
            }
        } else {
            std::fprintf(stderr, "recyclebin-screenshots: %s: the Recycle Bin could not be listed\n", qPrintable(image));
            code = 1;
        }
        fmMain.FormDestroy();
    }
    SetGlobalConfig(nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set only when QT_QPA_PLATFORM is empty, so a platform the caller
    // chose is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: recyclebin-screenshots OUTDIR [LANG [IMAGE]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList languages{QStringLiteral("EN"), QStringLiteral("DE")};
    if (argc > 2) languages = QStringList{QString::fromLocal8Bit(argv[2]).toUpper()};
    std::string error;
    const cli::UndelfsApi* api = cli::LoadUndelfs(&error, UNDELFS_LIBRARY);
    if (!api) {
        std::fprintf(stderr, "recyclebin-screenshots: %s\n", error.c_str());
        return 1;
    }
    SetApi(api);
    StarDelegate::SetGraphicsDir(GraphicsDir());
    QString image = QStringLiteral(UNDELIX_FIXTURES "/recycle-ntfs.img");
    if (argc > 3) {
        // The image given is used when it has a bin of its own.
        const QString given = QString::fromLocal8Bit(argv[3]);
        // The given volume is opened only to count its bin items; a handle still equal to
        // UNDELFS_NO_VOLUME means it did not open, and the fixture stays the image.
        _EnumResult r{};
        UndelfsHandle h = UNDELFS_NO_VOLUME;
        api->OpenVolumeByPath(&r, given.toUtf8().constData(), -1, &h, 0, 1, 0, nullptr, nullptr);
        if (h != UNDELFS_NO_VOLUME) {
            recycle::RecycleBinReader bins(api);
            bins.EnumFiles(h);
            if (!recycle::RecycleBinReader::ListedItems(bins.Files()).empty()) image = given;
            bins.Clear();
            api->CloseVolume(h);
        }
    }
    if (!QFileInfo::exists(image)) {
        // The fixtures come with the tests; a build without them has no bin to show.
        std::fprintf(stderr, "recyclebin-screenshots: skipped, %s is missing\n", qPrintable(image));
        // A missing image counts as a skip and not as a failure, so the tool returns 0.
        return 0;
    }
    QDir().mkpath(out);
    int code = 0;
    // The results are ORed, so one language returning 1 makes the whole run return 1, while the
    // other language is still rendered.
    for (const QString& lang : languages) code |= Render(app, api, out, lang, image);
    return code;
}
