// Renders the scan wizard (drive list and scan page), the splash and the about box to PNG files, in
// English and German: wizard-screenshots OUTDIR [LANG [IMAGE]].  Runs offscreen; the drives are a
// made-up sysfs tree over the test images, IMAGE (when given) is added as an opened image.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "fake_sysfs.h"
#include "program_state.h"
#include "scan_wizard.h"
#include "screenshot_support.h"
#include "about_box.h"
#include "splash_screen.h"
#include "translations.h"

using namespace undelix;
using undelix::tools::WaitFor;

// Shows the widget and processes pending events once, so it is laid out before the grab. A failed
// write is reported and returns false, which main adds to its failure count.
static bool Save(QWidget* w, const QString& file) {
    w->show();
    QApplication::processEvents();
    const bool ok = w->grab().save(file);
    if (!ok) std::fprintf(stderr, "wizard-screenshots: cannot write %s\n", qPrintable(file));
    return ok;
}

int main(int argc, char** argv) {
    // Offscreen is used only when QT_QPA_PLATFORM is empty, so a platform set by the caller stays.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wizard-screenshots OUTDIR [LANG [IMAGE]]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList languages{QStringLiteral("EN"), QStringLiteral("DE")};
    if (argc > 2) languages = QStringList{QString::fromLocal8Bit(argv[2]).toUpper()};
    // Without IMAGE, the FAT12 fixture is preselected.
    const QString image = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(UNDELIX_FIXTURES "/fat12.img");
    QDir().mkpath(out);
    std::string error;
    const cli::UndelfsApi* api = cli::LoadUndelfs(&error, UNDELFS_LIBRARY);
    if (!api) {
        std::fprintf(stderr, "wizard-screenshots: %s\n", error.c_str());
        return 1;
    }
    // The temporary folder holds made-up sys and dev trees, and the drive list reads them through
    // setSysRoot below.
    QTemporaryDir tmp;
    const QString fx = QStringLiteral(UNDELIX_FIXTURES);
    using testing::AddBlockDevice;
    // Each device is backed by a fixture image: sda as a disk with the partitions sda1 and sda2,
    // sdb under a USB path, and loop0 under virtual.
    AddBlockDevice(tmp.path(), QStringLiteral("pci0000:00/ata1"), QStringLiteral("sda"), {}, 409600, false,
                   fx + QStringLiteral("/part-mbr.img"));
    AddBlockDevice(tmp.path(), QStringLiteral("pci0000:00/ata1"), QStringLiteral("sda"), QStringLiteral("sda1"), 204800,
                   false, fx + QStringLiteral("/ntfs.img"));
    AddBlockDevice(tmp.path(), QStringLiteral("pci0000:00/ata1"), QStringLiteral("sda"), QStringLiteral("sda2"), 131072,
                   false, fx + QStringLiteral("/fat32.img"));
    AddBlockDevice(tmp.path(), QStringLiteral("pci0000:00/usb1"), QStringLiteral("sdb"), {}, 65536, true,
                   fx + QStringLiteral("/fat32-4k.img"));
    AddBlockDevice(tmp.path(), QStringLiteral("virtual"), QStringLiteral("loop0"), {}, 32768, false,
                   fx + QStringLiteral("/fat16.img"));
    // loop0 also gets a backing_file entry below its loop folder, the place where sysfs keeps a
    // loop device's file.
    testing::WriteText(tmp.path() + QStringLiteral("/sys/devices/virtual/block/loop0/loop/backing_file"),
                       QStringLiteral("/home/anna/camera-card.img"));

    int failures = 0;
    for (const QString& lang : languages) {
        InstallTranslators(app, lang);
        // Each language opens the same ini file in the temporary folder, with ForceSave turned
        // off.
        auto store = SettingsStore::OpenIniFile(tmp.path() + QStringLiteral("/settings.ini"));
        Settings config(store.get());
        config.Language = lang;
        config.ForceSave = false;
        SetGlobalConfig(&config);
        // For "DE" the files end in "_de.png", for example "wizard_drives_de.png", with an
        // underscore where the other screenshot tools use a hyphen.
        const QString suffix = QLatin1Char('_') + lang.toLower() + QStringLiteral(".png");
        {
            ScanWizard wizard(api, &config);
            wizard.setInteractive(false);
            wizard.driveList()->setSysRoot(tmp.path() + QStringLiteral("/sys"), tmp.path() + QStringLiteral("/dev"));
            wizard.setPreselectedPath(image);
            wizard.show();
            // The wait ends after 10000 at the latest, and the shot is taken whether or not a
            // drive appeared.
            WaitFor([&] { return !wizard.driveList()->refreshing() && wizard.driveList()->topLevelItemCount() > 0; }, 10000);
            QApplication::processEvents();
            // The USB stick chosen: a FAT drive shows the DeepScan box.
            if (QTreeWidgetItem* stick = wizard.driveList()->findSource(tmp.path() + QStringLiteral("/dev/sdb")))
                wizard.driveList()->setCurrentItem(stick);
            // Each failed save adds 1 to failures, since !Save gives 1 for false.
            failures += !Save(&wizard, out + QStringLiteral("/wizard_drives") + suffix);
            const DriveInfo* info = wizard.driveList()->selectedInfo();
            // The scan page is shown with the selected drive's name, or "sdb" when nothing is
            // selected, and the value 37.
            wizard.ShowScanPage(info ? info->name : QStringLiteral("sdb"), 37);
            failures += !Save(&wizard, out + QStringLiteral("/wizard_scan") + suffix);
        }
        {
            SplashScreen splash(DefaultSplashImage(), lang);
            failures += !Save(&splash, out + QStringLiteral("/splash") + suffix);
        }
        {
            AboutBox about;
            failures += !Save(&about, out + QStringLiteral("/about") + suffix);
        }
        {
            // With an issue tracker's address set (an example one), the way to report a problem.
            config.IssueTrackerUrl = QStringLiteral("https://tracker.example.org/undelix/issues");
            AboutBox about;
            failures += !Save(&about, out + QStringLiteral("/about_report") + suffix);
            config.IssueTrackerUrl.clear();
        }
        // The global config is cleared before config goes out of scope at the end of the loop
        // body.
        SetGlobalConfig(nullptr);
    }
    return failures == 0 ? 0 : 1;
}
