/*
 * Text helpers for file sizes and library result codes, and file-system helpers for temporary
 * names, unique names and folder walks. FormatFileSize falls back to ByteCountText for small
 * sizes, and every unit text goes through QCoreApplication::translate under one context, so a
 * loaded translator changes it. The folder walks share SubfolderNames, which skips symbolic links,
 * and WithSlash, which makes every joined path use '/'.
 */
#include "common_funcs.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace undelix {

QString FormatFileSize(qint64 size, const QLocale& locale) {
    constexpr qint64 kKB = 1024, kMB = 1024 * 1024, kGB = 1024 * 1024 * 1024;
    // Two decimals in the locale's notation: 1536 bytes gives 1536 / 1024 = 1.5, shown as "1.50
    // KB" in English and with the number 1,50 under a German locale.
    auto two = [&](qint64 unit) { return locale.toString(static_cast<double>(size) / static_cast<double>(unit), 'f', 2); };
    // Strictly greater: exactly 1,024 bytes stays "1,024 bytes", while 1,025 becomes "1.00 KB".
    if (size > kGB) return QCoreApplication::translate("undelix::FileSize", "%1 GB").arg(two(kGB));
    if (size > kMB) return QCoreApplication::translate("undelix::FileSize", "%1 MB").arg(two(kMB));
    if (size > kKB) return QCoreApplication::translate("undelix::FileSize", "%1 KB").arg(two(kKB));
    return ByteCountText(size, locale);
}

QString ByteCountText(qint64 size, const QLocale& locale) {
    const QString count = locale.toString(size);
    // Only exactly 1 takes the singular; 0 and negative counts take the plural.
    return size == 1 ? QCoreApplication::translate("undelix::FileSize", "%1 byte").arg(count)
                     : QCoreApplication::translate("undelix::FileSize", "%1 bytes").arg(count);
}

QString ResultCodeText(int code) {
    switch (code) {
        case 0: return QCoreApplication::translate("undelix::ResultCode", "No error");
        case 1: return QCoreApplication::translate("undelix::ResultCode", "Error opening volume.");
        case 2: return QCoreApplication::translate("undelix::ResultCode", "Error opening MFT");
        case 3: return QCoreApplication::translate("undelix::ResultCode", "Invalid Handle");
        case 6: return QCoreApplication::translate("undelix::ResultCode", "Volume closed");
        case 8: return QCoreApplication::translate("undelix::ResultCode", "MFT corrupt (sector fixup error)");
        case 9: return QCoreApplication::translate("undelix::ResultCode", "Sector corrupt");
        case 10: return QCoreApplication::translate("undelix::ResultCode", "Cancelled by the user");
        case 20: return QCoreApplication::translate("undelix::ResultCode", "Invalid argument");
        // Codes without a text of their own, 4 for one, read "Error 4".
        default: return QCoreApplication::translate("undelix::ResultCode", "Error %1").arg(code);
    }
}

QString GetTempFolder() {
    QString dir = QDir::tempPath();
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

QString NewTempFileName(const QString& folder, const QString& prefix) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString head = prefix.left(3);
    // bounded(0x10000) draws 0 to 65535, written in upper-case hex without padding: prefix "undel"
    // gives names such as "undA3F.tmp" or "und7.tmp".
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = dir + head + QString::number(QRandomGenerator::global()->bounded(0x10000u), 16).toUpper() +
                             QStringLiteral(".tmp");
        QFile f(name);
        // Created exclusively, so no one else holds the name, then removed at once.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            f.close();
            // The name is free again once the file is removed; the caller must create the file
            // itself.
            f.remove();
            return name;
        }
        // A failed open ends the attempts early when the folder is not a directory; other
        // failures, such as a name already taken, try another number, up to 1000 in all.
        if (!QFileInfo(dir).isDir()) break;
    }
    return {};
}

QString MakeUniqueFileName(const QString& path) {
    // A broken symbolic link counts as taken: exists() follows the link and reports false, while
    // isSymLink still sees it.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    const QFileInfo fi(path);
    const QString dir = fi.path();
    const QString name = fi.fileName();
    // dot > 0 keeps a leading dot in the base: "a.tar.gz" becomes "a.tar(1).gz" and ".profile"
    // becomes ".profile(1)".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (qint64 n = 1;; ++n) {
        const QString candidate = dir + QLatin1Char('/') + base + QStringLiteral("(%1)").arg(n) + ext;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

static QString WithSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

// Hidden and system folders are included, sorted by name.
static QStringList SubfolderNames(const QString& folder) {
    // Symbolic links to folders are not followed: a loop would never end.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                                  QDir::Name);
}

void ListSubFolders(const QString& folder, QStringList& list, bool recursive) {
    const QString dir = WithSlash(folder);
    for (const QString& name : SubfolderNames(dir)) {
        // The folder is appended before recursing into it, so each folder precedes its
        // descendants.
        list << dir + name + QLatin1Char('/');
        if (recursive) ListSubFolders(dir + name, list, true);
    }
}

void FindFiles(QStringList& list, const QString& mask, const QString& folder, bool recursive) {
    const QString dir = WithSlash(folder);
    if (recursive) {
        // Subfolders are searched before this folder's own files are listed.
        for (const QString& name : SubfolderNames(dir)) FindFiles(list, mask, dir + name, true);
    }
    const QStringList files =
        QDir(dir).entryList(QStringList{mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : files) list << dir + name;
}

}  // namespace undelix
