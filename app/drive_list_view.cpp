/*
 * Builds the drive chooser's rows. Block-device folders under sysfs are read and filtered into
 * SysBlockDevice records. Each device or image path is then opened through the library's
 * MapSource, GetVolumeFacts and UnmapSource calls to fill a DriveInfo, and DriveListView shows one
 * DriveItem per DriveInfo. RefreshDrives does the sysfs and library reads on a worker thread and
 * posts the results back to the window's thread, where a generation counter drops any result
 * overtaken by Clear, a newer refresh or destruction. Images the user adds are kept in images_ and
 * described again on each refresh.
 */
#include "drive_list_view.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common_funcs.h"

namespace undelix {
namespace {

// Reads at most the first 4096 bytes of a small attribute file and trims the trailing newline. A
// file that cannot be opened gives an empty string, which callers treat as "no such attribute".
QString ReadLine(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// Parses the attribute as an integer. A missing file or non-numeric text gives -1, so callers that
// reject values of 0 or less also reject those cases.
qint64 ReadNumber(const QString& file) {
    bool ok = false;
    const qint64 v = ReadLine(file).toLongLong(&ok);
    return ok ? v : -1;
}

// True for devices the chooser never lists: names starting with one of the prefixes (e.g. "zram0",
// "sr0", "nbd3"), devices whose SCSI type file reads 5, and devices whose hidden file reads 1.
bool LeftOut(const QString& name, const QString& dir) {
    static const char* const kPrefixes[] = {"ram", "zram", "sr", "nbd"};
    for (const char* p : kPrefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    // SCSI type 5: an optical drive.
    if (ReadLine(dir + QStringLiteral("/device/type")) == QLatin1String("5")) return true;
    return ReadLine(dir + QStringLiteral("/hidden")) == QLatin1String("1");
}


// A tree item that carries its DriveInfo. This lets infoOf tell a drive row (a DriveItem) from the
// "Detecting..." and "nothing found" rows, which are plain items, by dynamic_cast.
class DriveItem : public QTreeWidgetItem {
public:
    explicit DriveItem(const DriveInfo& i) : QTreeWidgetItem(UserType + 1), info(i) {}
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* o = dynamic_cast<const DriveItem*>(&other);
        // Comparing with a non-drive row falls back to Qt's own text comparison.
        if (!o) return QTreeWidgetItem::operator<(other);
        // The tree's sort column 0..3 becomes key 1..4 of CompareDriveItems. The direction is left
        // to the tree's sort, so the key here is always positive.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return CompareDriveItems(info, o->info, column + 1) < 0;
    }
    DriveInfo info;
};

}  // namespace

// Lists sysRoot/class/block sorted by name. An entry is skipped when LeftOut rejects it or its
// disk, when its size is missing, zero or too large to hold in bytes, or when it is a whole loop
// device with no backing file.
QList<SysBlockDevice> ReadSysBlockDevices(const QString& sysRoot, const QString& devRoot) {
    QList<SysBlockDevice> out;
    const QString classDir = sysRoot + QStringLiteral("/class/block");
    const QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString dir = classDir + QLatin1Char('/') + name;
        if (LeftOut(name, dir)) continue;
        SysBlockDevice d;
        d.name = name;
        d.devPath = devRoot + QLatin1Char('/') + name;
        const qint64 sectors = ReadNumber(dir + QStringLiteral("/size"));  // always 512-byte units
        // The bound keeps sectors * 512 within qint64: a count above max/512 is dropped rather
        // than allowed to wrap. For example, 2000 sectors gives 1,024,000 bytes.
        if (sectors <= 0 || sectors > (std::numeric_limits<qint64>::max() / 512)) continue;
        d.size = sectors * 512;
        // Only the presence of the partition attribute file is tested, not its content.
        d.partition = QFileInfo::exists(dir + QStringLiteral("/partition"));
        QString diskDir = dir;
        if (d.partition) {
            // A partition's folder lies inside its disk's folder.
            const QString real = QFileInfo(dir).canonicalFilePath();
            const QString parentDir = QFileInfo(real).path();
            d.parent = QFileInfo(parentDir).fileName();
            diskDir = parentDir;
            if (LeftOut(d.parent, parentDir)) continue;
        }
        // The removable flag and backing file are read from the whole disk, so a partition
        // inherits its disk's values through diskDir.
        d.removable = ReadLine(diskDir + QStringLiteral("/removable")) == QLatin1String("1");
        d.backingFile = ReadLine(diskDir + QStringLiteral("/loop/backing_file"));
        // A loop device with no backing file is unused and is skipped. Loop partitions are kept
        // whatever their backing file.
        if (name.startsWith(QLatin1String("loop")) && !d.partition && d.backingFile.isEmpty()) continue;
        out << d;
    }
    return out;
}

// Tests read permission with access(), which checks the real user and group IDs. errno is saved at
// once because later calls may change it. On a permission error the file is stat'ed to word the
// reason: if the group may read it and that group is not root, the group is named; otherwise only
// root is named. Any other error, or a failed stat, gives strerror's text.
bool CanReadSource(const QString& path, QString* reason) {
    const QByteArray p = QFile::encodeName(path);
    if (::access(p.constData(), R_OK) == 0) return true;
    const int err = errno;
    if (reason) {
        struct stat st {};
        if ((err == EACCES || err == EPERM) && ::stat(p.constData(), &st) == 0) {
            const bool device = S_ISBLK(st.st_mode);
            // getgrgid may return null. The reason then uses the root-only wording.
            const struct group* g = (st.st_mode & S_IRGRP) ? ::getgrgid(st.st_gid) : nullptr;
            if (g && g->gr_name && std::strcmp(g->gr_name, "root") != 0)
                *reason = (device ? QCoreApplication::translate("undelix::DriveListView", "Only root or members of the group \"%1\" may read this device.")
                                  : QCoreApplication::translate("undelix::DriveListView", "Only root or members of the group \"%1\" may read this file."))
                              .arg(QString::fromLocal8Bit(g->gr_name));
            else
                *reason = device ? QCoreApplication::translate("undelix::DriveListView", "Only root may read this device.") : QCoreApplication::translate("undelix::DriveListView", "Only root may read this file.");
        } else {
            *reason = QString::fromLocal8Bit(std::strerror(err));
        }
    }
    return false;
}

// Label first, with the device or file name in brackets, e.g. "DATA (sdb1)". Without a label the
// result is the base name alone.
static QString Compose(const QString& label, const QString& base) {
    return label.isEmpty() ? base : QStringLiteral("%1 (%2)").arg(label, base);
}

// Fills name and readability first. The library is consulted only when the source is readable and
// all three calls exist. MapSource returns a letter that GetVolumeFacts uses, and UnmapSource
// follows every successful map whether or not the facts were read. A failed map marks the source
// unreadable, with the library's last error text or, when that is empty, a generic result text.
DriveInfo DescribeSource(const cli::UndelfsApi* api, const QString& path, int partition) {
    DriveInfo info;
    info.path = path;
    info.partition = partition;
    info.name = QFileInfo(path).fileName();
    if (partition > 0) info.name = QCoreApplication::translate("undelix::DriveListView", "%1, partition %2").arg(info.name).arg(partition);
    info.readable = CanReadSource(path, &info.reason);
    if (!info.readable || !api || !api->MapSource || !api->GetVolumeFacts || !api->UnmapSource) return info;
    char letter = 0;
    const QByteArray p = QFile::encodeName(path);
    if (api->MapSource(p.constData(), partition, &letter) != 0) {
        info.readable = false;
        info.reason = QString::fromStdString(api->LastError());
        if (info.reason.isEmpty()) info.reason = ResultCodeText(1);
        return info;
    }
    _VolumeFacts facts{};
    // The record carries its own size into the call.
    facts.cbSize = sizeof facts;
    if (api->GetVolumeFacts(letter, &facts) == 0) {
        info.fsType = facts.eFileSystem;
        // The last byte of each fixed text buffer is forced to zero, so fromUtf8 stops inside the
        // buffer even when the library filled it completely.
        facts.szFileSystem[sizeof facts.szFileSystem - 1] = '\0';
        facts.szLabel[sizeof facts.szLabel - 1] = '\0';
        info.fsText = QString::fromUtf8(facts.szFileSystem);
        if (info.fsText.isEmpty()) info.fsText = QStringLiteral("?");
        info.label = QString::fromUtf8(facts.szLabel).trimmed();
        // Control characters of a label read from disk are not shown.
        info.label.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
        // A total size of 0 or less falls back to the source's size, and a negative free size is
        // shown as 0.
        info.totalSize = facts.lTotalSize > 0 ? facts.lTotalSize : facts.lSourceSize;
        info.freeSize = std::max<qint64>(facts.lFreeSize, 0);
        info.removable = facts.eDriveType == 2;
    }
    api->UnmapSource(letter);
    // Composed last, so a label read from the volume leads the name.
    info.name = Compose(info.label, info.name);
    return info;
}

// Collects the indexes of the partitions with a positive size through the library's callback. The
// QList is passed as the user pointer, and the callback returns 0 every time. With no such
// partition, or without EnumPartitions, the image becomes one whole item with partition -1.
// Otherwise each partition is its own item and the whole image is not listed.
QList<DriveInfo> DescribeImage(const cli::UndelfsApi* api, const QString& path) {
    QList<int> parts;
    if (api && api->EnumPartitions) {
        const QByteArray p = QFile::encodeName(path);
        api->EnumPartitions(
            p.constData(),
            [](const _PartitionInfo* pi, void* user) -> uint8_t {
                if (pi && pi->lSize > 0) static_cast<QList<int>*>(user)->append(pi->iIndex);
                return 0;
            },
            &parts);
    }
    QList<DriveInfo> out;
    if (parts.isEmpty()) {
        DriveInfo whole = DescribeSource(api, path, -1);
        whole.isImage = true;
        out << whole;
        return out;
    }
    for (int index : parts) {
        DriveInfo i = DescribeSource(api, path, index);
        i.isImage = true;
        out << i;
    }
    return out;
}

// First gathers every disk that has a listed partition, so that disk can be marked hasPartitions.
// Each device is then described through the library, and its sysfs removable flag and backing file
// replace what the facts said. A loop device is named like "loop0: disk.img", and a device whose
// library size is unknown takes the sysfs size.
QList<DriveInfo> DescribeDevices(const cli::UndelfsApi* api, const QString& sysRoot, const QString& devRoot) {
    QList<DriveInfo> out;
    const QList<SysBlockDevice> devices = ReadSysBlockDevices(sysRoot, devRoot);
    QSet<QString> parents;
    for (const SysBlockDevice& d : devices)
        if (d.partition) parents.insert(d.parent);
    for (const SysBlockDevice& d : devices) {
        DriveInfo i = DescribeSource(api, d.devPath, -1);
        i.hasPartitions = parents.contains(d.name);
        i.removable = d.removable;
        i.backingFile = d.backingFile;
        QString base = d.name;
        if (!d.backingFile.isEmpty()) base = QStringLiteral("%1: %2").arg(d.name, QFileInfo(d.backingFile).fileName());
        i.name = Compose(i.label, base);
        if (i.totalSize <= 0) i.totalSize = d.size;
        out << i;
    }
    return out;
}

static int Sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The key's absolute value picks the column and its sign the direction: key 2 compares totalSize,
// and key -2 negates that result. Names compare by locale after lower-casing both, and file-system
// texts compare case-insensitively. Any other key gives 0.
int CompareDriveItems(const DriveInfo& a, const DriveInfo& b, int key) {
    int r = 0;
    switch (key < 0 ? -key : key) {
        case 1: r = Sign(QString::localeAwareCompare(a.name.toLower(), b.name.toLower())); break;
        case 2: r = Sign(a.totalSize < b.totalSize ? -1 : (a.totalSize > b.totalSize ? 1 : 0)); break;
        case 3: r = Sign(a.freeSize < b.freeSize ? -1 : (a.freeSize > b.freeSize ? 1 : 0)); break;
        case 4: r = Sign(a.fsText.compare(b.fsText, Qt::CaseInsensitive)); break;
        default: r = 0;
    }
    return key < 0 ? -r : r;
}

// Column 0 takes the spare width, size and free fit their text, and the file-system column stays
// 100 pixels wide. Header clicks are routed to ColClick for sorting.
DriveListView::DriveListView(const cli::UndelfsApi* api, QWidget* parent) : QTreeWidget(parent), api_(api) {
    setObjectName(QStringLiteral("drivelist"));
    setColumnCount(4);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(3, QHeaderView::Fixed);
    header()->resizeSection(3, 100);
    connect(header(), &QHeaderView::sectionClicked, this, &DriveListView::ColClick);
    retranslateHeader();
}

// Together with the QPointer check in RefreshDrives' queued lambda, this keeps a worker's late
// result from touching the view.
DriveListView::~DriveListView() { ++generation_; }

void DriveListView::retranslateHeader() {
    setHeaderLabels({QCoreApplication::translate("undelix::DriveListView", "Name"), QCoreApplication::translate("undelix::DriveListView", "Size"), QCoreApplication::translate("undelix::DriveListView", "Free"), QCoreApplication::translate("undelix::DriveListView", "Filesystem")});
}

// A language change rewrites the header captions. The base class still receives the event.
void DriveListView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslateHeader();
    QTreeWidget::changeEvent(e);
}

void DriveListView::setSysRoot(const QString& sysRoot, const QString& devRoot) {
    sysRoot_ = sysRoot;
    devRoot_ = devRoot;
}

// Only a change of state acts, so activating an already active list does not start a second
// refresh.
void DriveListView::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (active)
        RefreshDrives();
    else
        Clear();
}

void DriveListView::Clear() {
    ++generation_;  // a refresh still running is dropped
    // With refreshing_ reset, addInfo removes non-drive rows again.
    refreshing_ = false;
    clear();
}

// Null for a null item or for a plain text row.
const DriveInfo* DriveListView::infoOf(const QTreeWidgetItem* item) {
    const auto* d = dynamic_cast<const DriveItem*>(item);
    return d ? &d->info : nullptr;
}

const DriveInfo* DriveListView::selectedInfo() const {
    const QList<QTreeWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? nullptr : infoOf(sel.first());
}

// Builds a DriveItem. Free space is shown only for supported file systems, and an unreadable
// source gets "no access" and grey text. The tooltip holds the path, the partition, the backing
// file and the reason; the icon depends on image, removable or fixed. While a refresh runs the
// "Detecting..." row is kept; otherwise every non-drive row is removed before adding.
QTreeWidgetItem* DriveListView::addInfo(const DriveInfo& info) {
    // The "nothing found" line goes once there is something.
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        if (!infoOf(topLevelItem(i)) && !refreshing_) delete takeTopLevelItem(i);
    auto* item = new DriveItem(info);
    item->setText(0, info.name);
    item->setText(1, FormatFileSize(info.totalSize));
    item->setText(2, info.supported() ? FormatFileSize(info.freeSize) : QString());
    item->setText(3, info.readable ? info.fsText : QCoreApplication::translate("undelix::DriveListView", "no access"));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    QString tip = info.path;
    if (info.partition > 0) tip += QLatin1Char('\n') + QCoreApplication::translate("undelix::DriveListView", "Partition %1").arg(info.partition);
    if (!info.backingFile.isEmpty()) tip += QLatin1Char('\n') + QCoreApplication::translate("undelix::DriveListView", "Backing file: %1").arg(info.backingFile);
    if (!info.readable) {
        tip += QLatin1Char('\n') + info.reason;
        const QBrush grey(palette().color(QPalette::Disabled, QPalette::Text));
        for (int c = 0; c < 4; ++c) item->setForeground(c, grey);
    }
    for (int c = 0; c < 4; ++c) item->setToolTip(c, tip);
    const QStyle::StandardPixmap icon =
        info.isImage ? QStyle::SP_FileIcon : (info.removable ? QStyle::SP_DriveFDIcon : QStyle::SP_DriveHDIcon);
    item->setIcon(0, style()->standardIcon(icon));
    addTopLevelItem(item);
    return item;
}

// Shows a disabled "Detecting..." row. It then copies api, roots and images by value, so the
// worker never reads the view's members. The worker describes the devices and re-describes each
// image added so far, then queues a lambda to the window's thread. That lambda drops its result
// unless the view still exists and the generation is unchanged. Otherwise it replaces all rows,
// adds images opened after the copy, shows a hint row when nothing was found, and emits refreshed.
void DriveListView::RefreshDrives() {
    clear();
    auto* detecting = new QTreeWidgetItem(this);
    detecting->setText(0, QCoreApplication::translate("undelix::DriveListView", "Detecting..."));
    detecting->setFlags(Qt::NoItemFlags);
    refreshing_ = true;
    // Each refresh takes a new number, so of two quick refreshes only the second is shown: gen 3
    // is dropped once generation_ has reached 4.
    const quint64 gen = ++generation_;
    const cli::UndelfsApi* api = api_;
    const QString sysRoot = sysRoot_, devRoot = devRoot_;
    QList<DriveInfo> images = images_;
    QPointer<DriveListView> self(this);
    // Reading boot sectors can stall on a slow or failing device: not on the window's thread.
    QThread* t = QThread::create([=] {
        QList<DriveInfo> found = DescribeDevices(api, sysRoot, devRoot);
        QList<DriveInfo> again;
        for (const DriveInfo& img : images) {
            DriveInfo i = DescribeSource(api, img.path, img.partition);
            i.isImage = true;
            again << i;
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, gen, found, again] {
                if (!self || self->generation_ != gen) return;
                // clear removes the "Detecting..." row. refreshing_ is reset before rows are
                // added.
                self->clear();
                self->refreshing_ = false;
                for (const DriveInfo& i : found) self->addInfo(i);
                for (const DriveInfo& i : again) self->addInfo(i);
                // Images opened while the list was being built.
                for (const DriveInfo& i : self->images_)
                    if (!self->findSource(i.path, i.partition)) self->addInfo(i);
                if (self->topLevelItemCount() == 0) {
                    auto* none = new QTreeWidgetItem(self.data());
                    none->setText(0, QCoreApplication::translate("undelix::DriveListView",
                                                                 "No drive found. Open a disk image instead."));
                    none->setFlags(Qt::NoItemFlags);
                }
                emit self->refreshed();
            },
            Qt::QueuedConnection);
    });
    // The thread object deletes itself once its lambda has returned.
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

// Paths are compared after absoluteFilePath, so a relative and an absolute spelling of one file
// match; symbolic links are not resolved. Partition -1 matches the first row of the path, whatever
// its partition.
QTreeWidgetItem* DriveListView::findSource(const QString& path, int partition) const {
    const QString want = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const DriveInfo* info = infoOf(topLevelItem(i));
        if (!info || QFileInfo(info->path).absoluteFilePath() != want) continue;
        if (partition == -1 || info->partition == partition) return topLevelItem(i);
    }
    return nullptr;
}

// A missing or unreadable file is rejected with a reason. A path already listed returns its
// existing row instead of being added twice. Otherwise each item from DescribeImage is remembered
// in images_, which keeps it across refreshes, and shown. The first row is returned; for
// partitions 1 and 2 that is partition 1.
QTreeWidgetItem* DriveListView::addImage(const QString& path, QString* error) {
    QString why;
    if (!QFileInfo(path).exists()) {
        if (error) *error = QCoreApplication::translate("undelix::DriveListView", "The file does not exist.");
        return nullptr;
    }
    if (!CanReadSource(path, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    if (QTreeWidgetItem* existing = findSource(path)) return existing;
    QTreeWidgetItem* first = nullptr;
    for (const DriveInfo& info : DescribeImage(api_, path)) {
        images_ << info;
        QTreeWidgetItem* item = addInfo(info);
        if (!first) first = item;
    }
    return first;
}

// Columns outside 0..3 are ignored. Each column has its own signed tag, positive at first: the
// first click sorts ascending and flips the tag, so the next click on that column sorts
// descending. The tags of the other columns stay as they are.
void DriveListView::ColClick(int column) {
    if (column < 0 || column > 3) return;
    const int tag = sortTags_[column];
    sortItems(column, tag > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, tag > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    sortTags_[column] = -tag;
}

// Counts the rows whose first column is checked.
int DriveListView::CheckCount() const {
    int n = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(0) == Qt::Checked) ++n;
    return n;
}

}  // namespace undelix
