/*
 * Holds search options as a fixed record plus the mask and folder path as QStrings, and converts
 * between wall-clock dates and FILETIME ticks. enumOptions points the record at UTF-16 copies of
 * the strings before it is handed on; those pointers hold only until the next enumOptions call or
 * the object's end.
 */
#include "search_options.h"

#include <QTimeZone>

namespace undelix::search {

namespace {
constexpr int64_t kEpochDiffMs = 11644473600000LL;  // 1601-01-01 to 1970-01-01
}

SearchOptions::SearchOptions() : record{} {
    record.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    record.eEnumType = et_deleted;
    record.eDateType = dt_created;
    record.lDateFrom = record.lDateTo = -1;
    record.eSizeType = st_byte;
    record.lSizeFrom = record.lSizeTo = -1;
    record.lParentFolderID = 5;
    record.lParentFolderIDEx = -1;
    record.bRecurseFolders = 1;  // a search from a folder means what lies below it
    record.eCheckFlags = 0;
    record.eFileFlags = 0;
    record.wMinQuality = 0;
    record.enumalternatedatastreams = 1;
}

// The copied string pointers would point into the source's buffers, which are not copied, so they
// are cleared until enumOptions sets them again.
SearchOptions& SearchOptions::operator=(const SearchOptions& o) {
    record = o.record;
    wildMask = o.wildMask;
    parentFolderPath = o.parentFolderPath;
    record.strWildMask = record.strParentFolderPath = nullptr;
    return *this;
}

const _EnumOptions& SearchOptions::enumOptions() {
    // An empty mask is handed on as "*".
    mask16_ = (wildMask.isEmpty() ? QStringLiteral("*") : wildMask).toStdU16String();
    path16_ = parentFolderPath.toStdU16String();
    record.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    // The returned record never asks for alternate data streams, whatever was set before.
    record.enumalternatedatastreams = 0;
    record.strWildMask = mask16_.c_str();
    record.strParentFolderPath = nullptr;  // the folder identity decides
    return record;
}

int64_t WallClockToFileTime(const QDateTime& dt) {
    const QDateTime utc(dt.date(), dt.time(), QTimeZone::utc());
    // Date and time fields are taken as UTC, so no zone shift happens: 1970-01-01 00:00 gives (0 +
    // 11644473600000) × 10000 = 116444736000000000 ticks.
    return (utc.toMSecsSinceEpoch() + kEpochDiffMs) * 10000;
}

QDateTime FileTimeToWallClock(int64_t ft) {
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ft / 10000 - kEpochDiffMs, QTimeZone::utc());
    return QDateTime(utc.date(), utc.time());
}

bool IsValidSearchMask(const QString& mask) {
    for (const QString& part : mask.split(u';')) {
        for (qsizetype i = 0; i < part.size(); ++i) {
            if (part[i] != u'[') continue;
            qsizetype j = i + 1;
            if (j < part.size() && part[j] == u'!') ++j;
            const qsizetype first = j;
            while (j < part.size() && (part[j] != u']' || j == first)) ++j;
            // An unclosed '[' in any ';'-separated part rejects the whole mask; a mask without '['
            // always passes.
            if (j >= part.size()) return false;
            i = j;
        }
    }
    return true;
}

}  // namespace undelix::search
