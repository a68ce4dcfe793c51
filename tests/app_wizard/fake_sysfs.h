// A small /sys/class/block and /dev tree in a folder, for the drive chooser's tests and pictures.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace undelix::testing {

inline void WriteText(const QString& file, const QString& text) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8() + "\n");
}

// A device folder under sys/devices/<bus>/block/<disk>[/<part>] with its class/block link;
// its /dev node is a link to `backing` (an image) when given.
inline void AddBlockDevice(const QString& root, const QString& bus, const QString& disk, const QString& part,
                           qint64 sectors, bool removable, const QString& backing) {
    const QString diskDir = root + QStringLiteral("/sys/devices/") + bus + QStringLiteral("/block/") + disk;
    const QString dir = part.isEmpty() ? diskDir : diskDir + QLatin1Char('/') + part;
    const QString name = part.isEmpty() ? disk : part;
    WriteText(dir + QStringLiteral("/size"), QString::number(sectors));
    if (part.isEmpty())
        WriteText(dir + QStringLiteral("/removable"), removable ? QStringLiteral("1") : QStringLiteral("0"));
    else
        WriteText(dir + QStringLiteral("/partition"), part.right(1));
    QDir().mkpath(root + QStringLiteral("/sys/class/block"));
    QFile::link(dir, root + QStringLiteral("/sys/class/block/") + name);
    QDir().mkpath(root + QStringLiteral("/dev"));
    if (!backing.isEmpty()) QFile::link(backing, root + QStringLiteral("/dev/") + name);
}

}  // namespace undelix::testing
