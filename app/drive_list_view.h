// The drive chooser of the scan wizard: block devices from sysfs (partitions as their own
// items, loop devices with their backing file) and disk images the user adds.
#pragma once

#include <QList>
#include <QString>
#include <QTreeWidget>
#include <functional>

#include "undelfs_loader.h"

namespace undelix {

// One block device as sysfs describes it.
struct SysBlockDevice {
    QString name;         // kernel name: "sda1", "loop0"
    QString devPath;      // devRoot + "/" + name
    qint64 size = 0;      // bytes
    bool removable = false;
    bool partition = false;
    QString parent;       // the whole disk of a partition
    QString backingFile;  // the file behind a loop device
};

// The removable and fixed block devices under sysRoot/class/block, sorted by name.  Left out:
// RAM disks, compressed RAM, optical drives, unused loop devices and empty devices.
QList<SysBlockDevice> ReadSysBlockDevices(const QString& sysRoot = QStringLiteral("/sys"),
                                          const QString& devRoot = QStringLiteral("/dev"));

// Whether the user may read `path`; otherwise `reason` says who may (translated).
bool CanReadSource(const QString& path, QString* reason);

// One source the user can choose: a device, an image, or a partition of an image.
struct DriveInfo {
    QString path;            // device or image file
    int partition = -1;      // 1-based partition of an image; -1 the whole source
    QString name;            // label, else device or file name
    QString label;           // the file system's label
    QString backingFile;     // loop devices
    qint64 totalSize = 0;    // bytes
    qint64 freeSize = 0;     // bytes
    int fsType = UNDELFS_FS_UNKNOWN;
    QString fsText = QStringLiteral("?");
    bool removable = false;
    bool isImage = false;
    bool readable = true;
    QString reason;          // why it cannot be read
    bool hasPartitions = false;  // a whole disk whose partitions are items of their own

    bool supported() const { return (fsType >= UNDELFS_FS_FAT12 && fsType <= UNDELFS_FS_NTFS) || fsType == UNDELFS_FS_EXFAT; }
    bool isFat() const { return fsType >= UNDELFS_FS_FAT12 && fsType <= UNDELFS_FS_FAT32; }
    // The deep scan searches the data area: for lost FAT folders, for lost exFAT entry sets.
    bool hasDeepScan() const { return isFat() || fsType == UNDELFS_FS_EXFAT; }
};

// Reads a source's file-system facts through the library (the source is only read).
DriveInfo DescribeSource(const cli::UndelfsApi* api, const QString& path, int partition);
// The items of an image or device: each partition of a partitioned one, else the whole.
QList<DriveInfo> DescribeImage(const cli::UndelfsApi* api, const QString& path);
// The devices of a sysfs tree as items (unreadable ones with their reason).
QList<DriveInfo> DescribeDevices(const cli::UndelfsApi* api, const QString& sysRoot, const QString& devRoot);

// -1, 0 or 1 by column key (1 name, 2 size, 3 free, 4 file system), reversed for a negative key.
int CompareDriveItems(const DriveInfo& a, const DriveInfo& b, int key);

class DriveListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit DriveListView(const cli::UndelfsApi* api, QWidget* parent = nullptr);
    ~DriveListView() override;

    // True fills the list anew (on a worker thread), false empties it.
    void setActive(bool active);
    bool Active() const { return active_; }
    // Where the devices are looked up (tests point these at a fake tree).
    void setSysRoot(const QString& sysRoot, const QString& devRoot);

    // Adds the items of an image file (or device path); returns the first item added, or
    // null when the file cannot be read (`error` says why).
    QTreeWidgetItem* addImage(const QString& path, QString* error = nullptr);
    // The item of `path` (and partition; -1 any) if listed.
    QTreeWidgetItem* findSource(const QString& path, int partition = -1) const;

    static const DriveInfo* infoOf(const QTreeWidgetItem* item);
    const DriveInfo* selectedInfo() const;
    bool refreshing() const { return refreshing_; }

    // Sorts by the clicked column; a second click on the same column reverses the order.
    void ColClick(int column);
    int CheckCount() const;

signals:
    // The device list has been filled (after setActive(true)).
    void refreshed();

private:
    QTreeWidgetItem* addInfo(const DriveInfo& info);
    void RefreshDrives();
    void Clear();
    void retranslateHeader();
    void changeEvent(QEvent* e) override;

    const cli::UndelfsApi* api_;
    bool active_ = false;
    bool refreshing_ = false;
    quint64 generation_ = 0;
    QString sysRoot_ = QStringLiteral("/sys");
    QString devRoot_ = QStringLiteral("/dev");
    QList<DriveInfo> images_;  // images the user added, kept across refreshes
    int sortTags_[4] = {1, 2, 3, 4};
};

}  // namespace undelix
