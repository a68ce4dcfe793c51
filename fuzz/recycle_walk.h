// What the recycle-bin index harness and the boundary sweep do with one input: the selector
// byte names the format, the rest is the index file.  Every record is used as the reader uses
// it: its data file's name, its times in each form the program shows.
#pragma once

#include <cstdint>
#include <span>

#include "commonfs_funcs.h"
#include "fields.h"
#include "recycle_index.h"
#include "recycle_bin_reader.h"

namespace undelix::fuzzing {

inline void UseRecord(const recycle::IndexRecord& r) {
    (void)recycle::Info2DataFileName(r);
    for (const int64_t t : {r.deleted_utc, r.deleted_local}) {
        const double days = recycle::FileTimeToDateTime(t);
        (void)recycle::DateTimeToFileTime(days);
        (void)FileTimeToText(t);
        (void)UtcFileTimeToLocal(t);
    }
}

inline void WalkRecycleIndex(std::span<const uint8_t> input) {
    if (input.empty()) return;
    const auto file = std::as_bytes(input.subspan(1));
    switch (RecycleIndexOf(input[0])) {
        case RecycleIndex::DollarI:
            if (const auto r = recycle::ParseDollarI(file); r.record) UseRecord(*r.record);
            break;
        case RecycleIndex::Info2:
            // The zone's offset now: none, far east, far west.
            for (const int64_t offset : {int64_t{0}, int64_t{14 * 3600}, int64_t{-12 * 3600}}) {
                const auto r = recycle::ParseInfo2(file, offset);
                for (const auto& rec : r.records) UseRecord(rec);
            }
            break;
        case RecycleIndex::TrashInfo:
            if (const auto r = recycle::ParseTrashInfo(file); r.record) UseRecord(*r.record);
            break;
    }
}

}  // namespace undelix::fuzzing
