// The drive chooser's sysfs reading, sorting and descriptions, and the scan wizard run to its
// end on fixture images through the real library: success, cancel, unsupported, failure.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "common_funcs.h"
#include "fake_sysfs.h"
#include "fixtures.h"
#include "enum_options.h"
#include "program_state.h"
#include "language_flag.h"
#include "scan_wizard.h"

using namespace undelix;
using testing::AddBlockDevice;

namespace {
// Folder of the fixture images, fixed at build time; every image path in these tests is built from
// it.
const QString kFx = QStringLiteral(UNDELIX_FIXTURES);
}

// One shared state serves every test function: the loaded library, a temporary folder and the
// settings. initTestCase fills them before any test runs and cleanupTestCase runs last.
class WizardTest : public QObject {
    Q_OBJECT
    const cli::UndelfsApi* api_ = nullptr;
    // Holds the fake sys and dev trees, the ini files and scratch images. All of it is removed
    // when the test object is destroyed.
    QTemporaryDir tmp_;
    // Declared before config_, so it is destroyed after it. config_ keeps a raw pointer to this
    // store for its whole life.
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<Settings> config_;

    // Stands in for /sys. Fill hands it to the drive list, and sysfsDevices hands it to
    // ReadSysBlockDevices.
    QString Sys() const { return tmp_.path() + QStringLiteral("/sys"); }
    // Stands in for /dev. Each node in it is a link to a fixture image, so a device path like
    // Dev()/sdb opens that image.
    QString Dev() const { return tmp_.path() + QStringLiteral("/dev"); }

    // Runs a wizard on the fake tree until its list is filled.
    void Fill(ScanWizard& w) {
        w.setInteractive(false);
        w.driveList()->setSysRoot(Sys(), Dev());
        w.show();
        // The drive list refreshes asynchronously, so this polls for up to 10 s. It also needs at
        // least one row, which still holds for an empty tree, because a placeholder row is shown
        // then (see emptyListSaysSoUntilAnImageIsOpened).
        QTRY_VERIFY_WITH_TIMEOUT(!w.driveList()->refreshing() && w.driveList()->topLevelItemCount() > 0, 10000);
    }
    void Select(ScanWizard& w, const QString& path, int partition = -1) {
        // partition -1 is the default and is also the value a whole-filesystem image reports (see
        // imagePartitionsAreItems). A failed QVERIFY2 here returns only from Select, and the
        // calling test goes on.
        QTreeWidgetItem* item = w.driveList()->findSource(path, partition);
        QVERIFY2(item, qPrintable(path));
        w.driveList()->setCurrentItem(item);
    }

private slots:
    void initTestCase() {
        std::string error;
        // Loads the library at UNDELFS_LIBRARY and writes the reason into error if it cannot.
        // Every later test depends on api_.
        api_ = cli::LoadUndelfs(&error, UNDELFS_LIBRARY);
        QVERIFY2(api_, error.c_str());
        // Settings go to an ini file inside tmp_, so nothing the wizard remembers reaches the
        // user's real settings.
        store_ = SettingsStore::OpenIniFile(tmp_.filePath(QStringLiteral("u.ini")));
        config_ = std::make_unique<Settings>(store_.get());
        config_->Language = QStringLiteral("EN");
        // Code that reads the global configuration now sees this object. cleanupTestCase clears it
        // again before config_ is destroyed.
        SetGlobalConfig(config_.get());
        const QString root = tmp_.path();
        // Sizes are in 512-byte sectors. sda is a whole disk of 8192 sectors backed by a
        // partitioned image, and sda1 is its 4096-sector partition backed by an NTFS image.
        AddBlockDevice(root, QStringLiteral("pci/ata1"), QStringLiteral("sda"), {}, 8192, false, kFx + "/part-mbr.img");
        AddBlockDevice(root, QStringLiteral("pci/ata1"), QStringLiteral("sda"), QStringLiteral("sda1"), 4096, false, kFx + "/ntfs.img");
        // sdb and sdc are marked removable and sit on the usb bus. sdc's image has a zeroed boot
        // area, so deviceDescriptions expects it to be readable but unsupported.
        AddBlockDevice(root, QStringLiteral("pci/usb1"), QStringLiteral("sdb"), {}, 8192, true, kFx + "/fat16.img");
        AddBlockDevice(root, QStringLiteral("pci/usb1"), QStringLiteral("sdc"), {}, 8192, true, kFx + "/damaged-zeroboot.img");
        AddBlockDevice(root, QStringLiteral("virtual"), QStringLiteral("loop0"), {}, 2048, false, kFx + "/fat12.img");
        // The loop device's backing path gives it its display name. deviceDescriptions expects
        // only the file's leaf name, card.img, after "loop0: ".
        testing::WriteText(root + "/sys/devices/virtual/block/loop0/loop/backing_file", QStringLiteral("/home/anna/card.img"));
        // Left out: unused loop device, RAM disk, compressed RAM, optical drive, empty reader.
        AddBlockDevice(root, QStringLiteral("virtual"), QStringLiteral("loop1"), {}, 2048, false, {});
        // None of these gets a /dev node, because no backing image is passed. sdd also has zero
        // sectors. sysfsDevices expects all of them to be missing from the list.
        AddBlockDevice(root, QStringLiteral("virtual"), QStringLiteral("ram0"), {}, 2048, false, {});
        AddBlockDevice(root, QStringLiteral("virtual"), QStringLiteral("zram0"), {}, 2048, false, {});
        AddBlockDevice(root, QStringLiteral("pci/ata2"), QStringLiteral("sr0"), {}, 2048, true, {});
        AddBlockDevice(root, QStringLiteral("pci/usb2"), QStringLiteral("sdd"), {}, 0, true, {});
    }
    // The global pointer is cleared first, so nothing is left pointing at config_ when the test
    // object is destroyed.
    void cleanupTestCase() {
        SetGlobalConfig(nullptr);
        config_->ForceSave = false;
    }

    // A wizard built with its own Settings must write the language choice into that object and its
    // store, not into the global configuration.
    void languageFlagStoresInTheWizardsSettings() {
        auto store = SettingsStore::OpenIniFile(tmp_.filePath(QStringLiteral("own.ini")));
        Settings own(store.get());
        own.Language = QStringLiteral("EN");
        ScanWizard w(api_, &own);
        auto* flag = w.findChild<LanguageFlag*>();
        QVERIFY(flag);
        flag->setShowMessage(false);
        QCOMPARE(flag->shownLanguage(), QStringLiteral("EN"));
        // One click moves the flag from EN to DE. The new value must appear both in the Settings
        // object and in the ini store behind it.
        QTest::mouseClick(flag, Qt::LeftButton);
        QCOMPARE(own.Language, QStringLiteral("DE"));
        QCOMPARE(store->value(QStringLiteral("Language")).toString(), QStringLiteral("DE"));
        QCOMPARE(config_->Language, QStringLiteral("EN"));  // the program's object untouched
        own.ForceSave = false;
    }

    // Only devices with a backing node survive, and they come back sorted by name, so index 2 is
    // sda1 and index 1 is sda. Size is sectors times 512: 4096 × 512 = 2,097,152 bytes.
    void sysfsDevices() {
        const QList<SysBlockDevice> devs = ReadSysBlockDevices(Sys(), Dev());
        QStringList names;
        for (const auto& d : devs) names << d.name;
        QCOMPARE(names, QStringList({"loop0", "sda", "sda1", "sdb", "sdc"}));
        QCOMPARE(devs[0].backingFile, QStringLiteral("/home/anna/card.img"));
        QCOMPARE(devs[2].partition, true);
        QCOMPARE(devs[2].parent, QStringLiteral("sda"));
        QCOMPARE(devs[2].size, qint64(4096) * 512);
        QCOMPARE(devs[2].devPath, Dev() + QStringLiteral("/sda1"));
        QCOMPARE(devs[1].removable, false);
        QCOMPARE(devs[3].removable, true);
    }

    void deviceDescriptions() {
        // Each listed node is opened through the library to find its file system. The five entries
        // match the five survivors of ReadSysBlockDevices.
        const QList<DriveInfo> infos = DescribeDevices(api_, Sys(), Dev());
        QCOMPARE(infos.size(), 5);
        QMap<QString, DriveInfo> by;
        // Results are keyed by the leaf of the device path, so by["sdb"] is the entry for
        // Dev()/sdb.
        for (const auto& i : infos) by.insert(QFileInfo(i.path).fileName(), i);
        QCOMPARE(by["loop0"].fsText, QStringLiteral("FAT12"));
        QVERIFY(by["loop0"].name.contains(QStringLiteral("loop0: card.img")));
        QCOMPARE(by["sda1"].fsType, int(UNDELFS_FS_NTFS));
        QCOMPARE(by["sdb"].fsText, QStringLiteral("FAT16"));
        QVERIFY(by["sdb"].removable);
        // Free space must have been read from the FAT16 image itself, which is why it is above
        // zero and within the total.
        QVERIFY(by["sdb"].freeSize > 0 && by["sdb"].freeSize <= by["sdb"].totalSize);
        QVERIFY(!by["sdc"].supported());
        QVERIFY(by["sdc"].readable);
    }

    // A partitioned image becomes one item per partition, numbered from 1, with the number in its
    // name. An image holding a single file system becomes one item with partition -1.
    void imagePartitionsAreItems() {
        const QList<DriveInfo> parts = DescribeImage(api_, kFx + "/part-mbr.img");
        QVERIFY(parts.size() >= 2);
        for (const auto& p : parts) {
            QVERIFY(p.partition > 0);
            QVERIFY(p.isImage);
            QVERIFY2(p.supported(), qPrintable(p.name + " " + p.fsText));
            QVERIFY(p.name.contains(QStringLiteral("partition %1").arg(p.partition)));
        }
        const QList<DriveInfo> whole = DescribeImage(api_, kFx + "/fat32.img");
        QCOMPARE(whole.size(), 1);
        QCOMPARE(whole[0].partition, -1);
        QCOMPARE(whole[0].fsText, QStringLiteral("FAT32"));
    }

    // A missing file fails and explains why. A file that exists but cannot be read must give a
    // reason that mentions root.
    void unreadableSourceSaysWhy() {
        QString why;
        QVERIFY(!CanReadSource(tmp_.filePath(QStringLiteral("nothing-here.img")), &why));
        QVERIFY(!why.isEmpty());
        // The skip comes after the missing-file check, so that check still runs for root. The
        // permission check cannot fail for root.
        if (::geteuid() == 0) QSKIP("root reads everything");
        const QString locked = tmp_.filePath(QStringLiteral("locked.img"));
        QFile f(locked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Only the owner's write bit is left, so an ordinary user cannot open the file for
        // reading.
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        QVERIFY(!CanReadSource(locked, &why));
        QVERIFY(why.contains(QStringLiteral("root")));
    }

    // Going by these rows, status 0 (the FAT rows) maps current/total onto 0..50 and status 1 (the
    // NTFS rows) onto 50..100. Any other status gives 0. A zero total gives the start of the
    // range, and values past the end stop at 100. For example, 1 of 2 at status 0 is 50 % halved,
    // which is 25.
    void percentages_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("fat start") << 0 << qint64(0) << qint64(100) << 0;
        QTest::newRow("fat end") << 0 << qint64(100) << qint64(100) << 50;
        QTest::newRow("fat half") << 0 << qint64(1) << qint64(2) << 25;
        QTest::newRow("fat no total") << 0 << qint64(5) << qint64(0) << 0;
        QTest::newRow("half to even down") << 0 << qint64(5) << qint64(200) << 1;   // 2.5 → 2 → 1
        QTest::newRow("half to even up") << 0 << qint64(7) << qint64(200) << 2;     // 3.5 → 4 → 2
        QTest::newRow("ntfs start") << 1 << qint64(0) << qint64(1000) << 50;
        QTest::newRow("ntfs end") << 1 << qint64(1000) << qint64(1000) << 100;
        QTest::newRow("ntfs no total") << 1 << qint64(3) << qint64(0) << 50;
        QTest::newRow("past the end") << 1 << qint64(5000) << qint64(1000) << 100;
        QTest::newRow("other status") << 7 << qint64(5) << qint64(10) << 0;
    }
    void percentages() {
        QFETCH(int, status);
        QFETCH(qint64, current);
        QFETCH(qint64, total);
        // QTEST compares the result with the row's "percent" column.
        QTEST(ScanWizard::ScanPercent(status, current, total), "percent");
    }

    void sortingByColumns() {
        DriveInfo a, b;
        a.name = QStringLiteral("alpha");
        b.name = QStringLiteral("Beta");
        a.totalSize = 5000;
        b.totalSize = 100;
        a.freeSize = 10;
        b.freeSize = 20;
        a.fsText = QStringLiteral("ntfs");
        b.fsText = QStringLiteral("FAT32");
        // These results show that column 1 orders by name without regard to case (alpha before
        // Beta), 2 by total size, 3 by free size and 4 by file-system text. A negated column
        // reverses the order, and an unknown column gives 0.
        QCOMPARE(CompareDriveItems(a, b, 1), -1);
        QCOMPARE(CompareDriveItems(a, b, -1), 1);
        QCOMPARE(CompareDriveItems(a, b, 2), 1);
        QCOMPARE(CompareDriveItems(a, b, 3), -1);
        QCOMPARE(CompareDriveItems(a, b, 4), 1);
        QCOMPARE(CompareDriveItems(a, a, 2), 0);
        QCOMPARE(CompareDriveItems(a, b, 9), 0);

        ScanWizard w(api_, config_.get());
        Fill(w);
        auto sizes = [&] {
            QList<qint64> v;
            for (int i = 0; i < w.driveList()->topLevelItemCount(); ++i)
                v << DriveListView::infoOf(w.driveList()->topLevelItem(i))->totalSize;
            return v;
        };
        // A click on header section 1 sorts the rows by total size, ascending. first < last makes
        // sure the sizes differ, so the sort check proves something.
        w.driveList()->ColClick(1);
        QList<qint64> s = sizes();
        QVERIFY(std::is_sorted(s.begin(), s.end()));
        QVERIFY(s.first() < s.last());
        w.driveList()->ColClick(1);  // the same column again: the other way
        s = sizes();
        QVERIFY(std::is_sorted(s.rbegin(), s.rend()));
        QCOMPARE(w.driveList()->headerItem()->text(3), QStringLiteral("Filesystem"));
        // The Filesystem header keeps a width of exactly 100 pixels.
        QCOMPARE(w.driveList()->header()->sectionSize(3), 100);
    }

    // Each option box is shown only for file systems it applies to. FAT16 shows them all. NTFS
    // keeps only the search by content. An unsupported volume shows none and cannot be started. A
    // partitioned whole disk points the user to its partitions.
    void deepScanBoxFollowsFileSystem() {
        ScanWizard w(api_, config_.get());
        Fill(w);
        Select(w, Dev() + "/sdb");
        QVERIFY(w.deepScanBox()->isVisible());
        QVERIFY(w.deepScanText()->isVisible());
        QVERIFY(w.smartBox()->isVisible() && w.codePageBox()->isVisible());
        QVERIFY(w.carveBox()->isVisible());
        Select(w, Dev() + "/sda1");
        QVERIFY(!w.deepScanBox()->isVisible());
        QVERIFY(!w.smartBox()->isVisible() && !w.codePageBox()->isVisible());
        QVERIFY(w.carveBox()->isVisible());
        // exFAT: none of the FAT choices, but the search by content.
        const QString exfat = kFx + "/carve-exfat.img";
        // The exFAT image is not in the fake tree, so it is added as a file before it can be
        // selected.
        QVERIFY(w.driveList()->addImage(exfat));
        Select(w, exfat);
        QVERIFY(!w.smartBox()->isVisible() && !w.codePageBox()->isVisible());
        QVERIFY(w.carveBox()->isVisible());
        Select(w, Dev() + "/sdc");
        QVERIFY(!w.deepScanBox()->isVisible());
        QVERIFY(!w.carveBox()->isVisible());
        QCOMPARE(w.infoLabel()->text(), QStringLiteral("This filesystem is not supported!"));
        // After the refusal the wizard stays on page 0, and the refusal text becomes lastMessage.
        w.startButton()->click();  // refused before any scan
        QCOMPARE(w.currentPage(), 0);
        QCOMPARE(w.lastMessage(), QStringLiteral("This filesystem is not supported!"));
        Select(w, Dev() + "/sda");  // the whole disk: its partitions are the choice
        QVERIFY(!w.deepScanBox()->isVisible());
        QCOMPARE(w.infoLabel()->text(), QStringLiteral("This disk is divided into partitions: choose one of them."));
    }

    void emptyListSaysSoUntilAnImageIsOpened() {
        ScanWizard w(api_, config_.get());
        w.setInteractive(false);
        // Both roots do not exist, so no devices are found and the placeholder row appears.
        w.driveList()->setSysRoot(tmp_.filePath(QStringLiteral("nosys")), tmp_.filePath(QStringLiteral("nodev")));
        w.show();
        QTRY_VERIFY(!w.driveList()->refreshing() && w.driveList()->topLevelItemCount() > 0);
        QCOMPARE(w.driveList()->topLevelItemCount(), 1);
        // The placeholder row carries no DriveInfo, so infoOf returns null for it.
        QVERIFY(!DriveListView::infoOf(w.driveList()->topLevelItem(0)));
        QVERIFY(w.driveList()->topLevelItem(0)->text(0).startsWith(QStringLiteral("No drive found")));
        QString why;
        QVERIFY(!w.driveList()->addImage(tmp_.filePath(QStringLiteral("none.img")), &why));
        QCOMPARE(why, QStringLiteral("The file does not exist."));
        QVERIFY(w.driveList()->addImage(kFx + "/fat16.img"));
        // Still one row, because the opened image takes the placeholder's place instead of being
        // added beside it.
        QCOMPARE(w.driveList()->topLevelItemCount(), 1);
        QCOMPARE(DriveListView::infoOf(w.driveList()->topLevelItem(0))->fsText, QStringLiteral("FAT16"));
    }

    void nothingSelectedAsksForADrive() {
        ScanWizard w(api_, config_.get());
        Fill(w);
        // Fill only lists the drives and leaves nothing selected, so a click on Start must ask for
        // a drive.
        QVERIFY(!w.driveList()->selectedInfo());
        w.startButton()->click();
        QCOMPARE(w.currentPage(), 0);
        QCOMPARE(w.lastMessage(), QStringLiteral("Please choose a drive."));
    }

    // "Guess fragmented files" reaches the library: interleaved deleted files come back
    // whole only with it.  The choices are remembered for the next wizard.
    void smartPlacementAndCodePageReachTheLibrary() {
        // The manifest lists each file in the fixture with its size, SHA-256 and traits such as
        // "fragmented".
        const undelix::test::Manifest m = undelix::test::LoadManifest("fat-interleave.img");
        // The run with smart on goes last, so the remembered value checked on "again" below is
        // true.
        for (const bool smart : {false, true}) {
            ScanWizard w(api_, config_.get());
            w.setInteractive(false);
            // An empty fake tree, so the opened image is the only source.
            w.driveList()->setSysRoot(tmp_.filePath(QStringLiteral("nosys")), tmp_.filePath(QStringLiteral("nodev")));
            w.show();
            QTRY_VERIFY(!w.driveList()->refreshing());
            const QString image = QString::fromStdString(m.ImagePath().string());
            QVERIFY(w.driveList()->addImage(image));
            Select(w, image);
            QVERIFY(w.smartBox()->isVisible());
            w.smartBox()->setChecked(smart);
            // Picks the code-page entry whose item data is 850.
            w.codePageBox()->setCurrentIndex(w.codePageBox()->findData(850));
            QSignalSpy finished(&w, &QDialog::finished);
            w.startButton()->click();
            // Without interaction the wizard closes itself once the scan succeeds. The scan may
            // take up to 30 s.
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            QCOMPARE(w.lastResultCode(), 0);
            // Starting the scan writes both choices into the shared configuration.
            QCOMPARE(config_->SmartFatPlacement, smart);
            QCOMPARE(config_->FatCodePage, 850);
            // Every deleted file, read back: right for the fragmented ones only when smart.
            _EnumOptions o = undelix::test::EnumOptionsFor(-2, -2, et_deleted);
            o.strWildMask = u"*";
            o.eCheckFlags = ff_directory;
            // The callback is a lambda without captures, so it can pass as a plain function
            // pointer. The list must therefore be static, and it is cleared on each run.
            static std::vector<PItemData> items;
            items.clear();
            _EnumResult r{};
            r.cbSize = sizeof r;
            api_->EnumSubItems(&r, w.volume(), &o,
                               [](PItemData i, int64_t, int64_t, void*) -> uint8_t {
                                   items.push_back(i);
                                   return 0;
                               },
                               nullptr);
            int fragmented = 0;
            for (const auto& e : m.entries) {
                if (!e.deleted || e.dir) continue;
                PItemData item = nullptr;
                // A deleted short name lost its first letter ("_LPHA.BIN").
                const QString leaf = QString::fromStdString(e.LeafName());
                for (PItemData i : items)
                    if (QString::fromUtf16(i->strFileName).mid(1) == leaf.mid(1)) item = i;
                QVERIFY2(item, e.path.c_str());
                std::vector<char> data(size_t(e.size));
                int64_t at = 0;
                // The data is read in pieces until the buffer is full or a read returns nothing or
                // an error. The check below then needs the full size to have arrived.
                while (at < int64_t(data.size())) {
                    const int64_t got = api_->ReadEntryData(w.volume(), item, at, data.data() + at, int64_t(data.size()) - at);
                    if (got <= 0) break;
                    at += got;
                }
                QCOMPARE(at, int64_t(e.size));
                const bool right = undelix::test::Sha256Hex(data.data(), data.size()) == e.sha256;
                // Files that are not fragmented must match their hash in both runs. Fragmented
                // ones must match only when the smart placement is on.
                QCOMPARE(right, smart || !e.HasTrait("fragmented"));
                fragmented += e.HasTrait("fragmented");
            }
            // Without at least one fragmented file, the smart and plain runs could not differ, and
            // the checks above would prove nothing.
            QVERIFY(fragmented > 0);
            // The volume is closed before the next run opens its own wizard.
            w.closeVolume();
        }
        // A fresh wizard loads the remembered choices. The values are then reset to false and 0,
        // so later tests start from the defaults.
        ScanWizard again(api_, config_.get());
        QVERIFY(again.smartBox()->isChecked());
        QCOMPARE(again.codePageBox()->currentData().toInt(), 850);
        config_->SmartFatPlacement = false;
        config_->FatCodePage = 0;
    }

    void scanFatToTheEnd() {
        ScanWizard w(api_, config_.get());
        Fill(w);
        Select(w, Dev() + "/sdb");
        w.deepScanBox()->setChecked(true);
        QList<int> seen;
        connect(w.progressBar(), &QProgressBar::valueChanged, this, [&](int v) { seen << v; });
        QSignalSpy finished(&w, &QDialog::finished);
        w.startButton()->click();
        // Start moves straight to page 1, the progress page, before the scan has finished.
        QCOMPARE(w.currentPage(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(w.lastResultCode(), 0);
        // Both 0 and UNDELFS_NO_VOLUME mean that no volume is open. A finished scan must leave a
        // real handle.
        QVERIFY(w.volume() != 0 && w.volume() != UNDELFS_NO_VOLUME);
        QCOMPARE(w.fileSystemText(), QStringLiteral("FAT16"));
        QCOMPARE(w.unknownFilesCaption(), QStringLiteral("Unknown files and folders"));  // as on NTFS
        QCOMPARE(w.progressLabel()->text(), QStringLiteral("100 % completed..."));
        // Each value the bar took during the scan must stay within 0..100.
        for (int v : seen) QVERIFY(v >= 0 && v <= 100);
        PItemData root = nullptr, lost = nullptr;
        // The root entry must exist, which shows the scanned volume can be browsed.
        api_->GetBaseEntries(w.volume(), &root, &lost);
        QVERIFY(root);
        QSignalSpy closing(&w, &ScanWizard::aboutToCloseVolume);
        // Closing emits aboutToCloseVolume once and then clears the handle to 0.
        w.closeVolume();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(w.volume(), UndelfsHandle(0));
    }

    void ntfsProgressRunsFromFiftyAndOldVolumeGoesFirst() {
        ScanWizard w(api_, config_.get());
        // The preselected image is not in the fake tree. It must be added and chosen once the list
        // is filled.
        w.setPreselectedPath(kFx + "/fat32.img");  // not listed: added as an image and chosen
        Fill(w);
        QTRY_VERIFY(w.driveList()->selectedInfo());
        QCOMPARE(w.driveList()->selectedInfo()->fsText, QStringLiteral("FAT32"));
        QSignalSpy finished(&w, &QDialog::finished);
        w.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        const UndelfsHandle first = w.volume();
        QVERIFY(first != 0);

        // A second scan: the browser hears of it while the old volume is still open.
        UndelfsHandle atSignal = 0;
        // The handle read inside the signal must still be the first volume. That shows listeners
        // hear of the close before the old volume goes away.
        connect(&w, &ScanWizard::aboutToCloseVolume, this, [&] { atSignal = w.volume(); });
        QList<int> seen;
        connect(w.progressBar(), &QProgressBar::valueChanged, this, [&](int v) { seen << v; });
        w.hide();
        // Showing the wizard again refreshes the list and returns it to the choice page (page 0).
        Fill(w);
        QCOMPARE(w.currentPage(), 0);
        Select(w, Dev() + "/sda1");
        w.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
        QCOMPARE(finished.at(1).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(atSignal, first);
        QCOMPARE(w.unknownFilesCaption(), QStringLiteral("Unknown files and folders"));
        QCOMPARE(w.fileSystemText(), QStringLiteral("NTFS"));
        seen.removeAll(0);  // the reset before the scan
        QVERIFY(!seen.isEmpty());
        // The NTFS scan reports status 1, so by the mapping tested in percentages each value after
        // the reset lies in 50..100 and ends at 100.
        for (int v : seen) QVERIFY2(v >= 50 && v <= 100, qPrintable(QString::number(v)));
        QCOMPARE(seen.last(), 100);
    }

    void cancelStopsTheScan() {
        ScanWizard w(api_, config_.get());
        Fill(w);
        Select(w, Dev() + "/sda1");
        QSignalSpy finished(&w, &QDialog::finished);
        QSignalSpy scanned(&w, &ScanWizard::scanFinished);
        // Cancel as soon as the worker runs: it stops at its next report.
        bool disabled = false;
        // The cancel click happens inside the handler for scanStarted, so it reaches a worker that
        // is already running. The button must be disabled right after the click.
        connect(&w, &ScanWizard::scanStarted, this, [&] {
            QVERIFY(w.scanning());
            w.cancelButton()->click();
            disabled = !w.cancelButton()->isEnabled();
        });
        w.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(disabled);
        // scanFinished still arrives exactly once, even though the dialog ends as Rejected.
        QCOMPARE(scanned.size(), 1);
        const int code = scanned.at(0).at(0).toInt();
        // The scan may have finished between two reports; either way nothing stays open.
        QVERIFY2(code == 10 || code == 0, qPrintable(QString::number(code)));
        QCOMPARE(w.volume(), UndelfsHandle(0));
    }

    void cancelBeforeTheScanStarts() {
        ScanWizard w(api_, config_.get());
        Fill(w);
        Select(w, Dev() + "/sdb");
        QSignalSpy finished(&w, &QDialog::finished);
        QSignalSpy scanned(&w, &ScanWizard::scanFinished);
        w.startButton()->click();
        // Rejecting this early means the scan never starts, so scanFinished must never be emitted.
        w.reject();  // within the 100 ms before the scan starts
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QCOMPARE(scanned.size(), 0);
        QCOMPARE(w.volume(), UndelfsHandle(0));
    }

    void failedScanSaysWhy() {
        // The stick is pulled between choosing and scanning.
        const QString copy = tmp_.filePath(QStringLiteral("pulled.img"));
        // A copy left over from an earlier run is removed first, because QFile::copy does not
        // overwrite an existing file.
        QFile::remove(copy);
        QVERIFY(QFile::copy(kFx + "/fat16.img", copy));
        ScanWizard w(api_, config_.get());
        w.setPreselectedPath(copy);
        Fill(w);
        QTRY_VERIFY(w.driveList()->selectedInfo());
        // The image vanishes after it was chosen, so opening it fails at scan time, not at
        // selection time.
        QVERIFY(QFile::remove(copy));
        QSignalSpy scanned(&w, &ScanWizard::scanFinished);
        QSignalSpy finished(&w, &QDialog::finished);
        w.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 30000);
        const int code = scanned.at(0).at(0).toInt();
        QCOMPARE(code, 1);
        // The failure returns to the choice page and leaves the dialog open, so finished is never
        // emitted.
        QCOMPARE(w.currentPage(), 0);  // back to the choice, with the reason
        QCOMPARE(finished.size(), 0);
        QVERIFY2(w.lastMessage().contains(ResultCodeText(code)), qPrintable(w.lastMessage()));
        QVERIFY(w.lastMessage().contains(QStringLiteral("pulled.img")));
        // The message joins the code's text, the file name and the system's own reason.
        QVERIFY2(w.lastMessage().contains(QStringLiteral("No such file")), qPrintable(w.lastMessage()));
        QCOMPARE(w.volume(), UndelfsHandle(0));
    }

    void damagedRecordsKeepTheVolume() {
        ScanWizard w(api_, config_.get());
        w.setPreselectedPath(kFx + "/ntfs-badusa.img");
        Fill(w);
        QTRY_VERIFY(w.driveList()->selectedInfo());
        QSignalSpy finished(&w, &QDialog::finished);
        w.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // The scan returns 9, yet the dialog is accepted and the volume stays open. The root entry
        // is still present.
        QCOMPARE(w.lastResultCode(), 9);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QVERIFY(w.lastMessage().contains(ResultCodeText(9)));
        PItemData root = nullptr, lost = nullptr;
        api_->GetBaseEntries(w.volume(), &root, &lost);
        QVERIFY(root);
    }
};

// QTEST_MAIN creates the application object and runs the private slots, with initTestCase first
// and cleanupTestCase last. The moc include after it supplies the Q_OBJECT code for this class.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
