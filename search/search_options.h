// The options of a search as the main window keeps them between searches: an _EnumOptions
// for EnumSubItems plus the texts its pointers refer to.
#pragma once

#include "undelfs_records.h"

#include <QDateTime>
#include <QString>

namespace undelix::search {

class SearchOptions {
public:
    SearchOptions();  // the initial options of a new main window
    SearchOptions(const SearchOptions& o) { *this = o; }
    SearchOptions& operator=(const SearchOptions& o);

    // The record to hand to EnumSubItems; its text pointers stay valid while this object
    // lives unchanged.  Alternate data streams are never listed by a search.
    const _EnumOptions& enumOptions();

    _EnumOptions record;  // every field but the two text pointers
    QString wildMask;     // empty: "*"
    QString parentFolderPath;

private:
    std::u16string mask16_, path16_;
};

// A Windows FILETIME (100 ns ticks since 1601) holding the wall-clock time of dt, and back.
// The record's times are local FILETIMEs, so no time-zone shift is applied either way.
int64_t WallClockToFileTime(const QDateTime& dt);
QDateTime FileTimeToWallClock(int64_t ft);

// False when a part of the mask (split at ';') opens a character class "[" it never closes.
bool IsValidSearchMask(const QString& mask);

}  // namespace undelix::search
