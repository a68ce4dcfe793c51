// Shared text and file functions of the desktop program.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace undelix {

// "1.00 KB" etc. in steps of 1,024, two decimals with the locale's separators; up to 1,024
// (and for negative sizes) the plain byte count: ByteCountText.
QString FormatFileSize(qint64 size, const QLocale& locale = QLocale());

// A count of bytes with the locale's separators and the unit in singular or plural:
// "1 byte", "40,000 bytes"; German "1 Byte", "40.000 Byte".
QString ByteCountText(qint64 size, const QLocale& locale = QLocale());

// The text of one of the library's result codes, translated.
QString ResultCodeText(int code);

// The user's temporary folder, ending in '/'.
QString GetTempFolder();
// A file name in `folder` that no file has yet: the prefix's first three characters, a
// hexadecimal number and ".tmp".  Empty when the folder cannot be written.
QString NewTempFileName(const QString& folder, const QString& prefix);
// The first of path, name(1).ext, name(2).ext, ... that does not exist.
QString MakeUniqueFileName(const QString& path);
// Appends the subfolders of `folder` (each ending in '/'), depth first, parent before children.
void ListSubFolders(const QString& folder, QStringList& list, bool recursive);
// Appends the files of `folder` matching `mask`; with `recursive` the subfolders' files come
// first, each subfolder in listing order.
void FindFiles(QStringList& list, const QString& mask, const QString& folder, bool recursive);

}  // namespace undelix
