// The enumeration record the tests start from: the entries of one folder (parent -2: every
// deleted file of the volume), deleted and existing ones, with no date, size, name or flag
// filter.  A test sets what it narrows on top.
#pragma once

#include <cstdint>

#include "undelfs_records.h"

namespace undelix::test {

inline _EnumOptions EnumOptionsFor(int64_t parentId, int64_t parentIdEx = 0,
                                   TEnumTypes enumType = TEnumTypes(et_deleted | et_nondeleted)) {
    _EnumOptions o{};
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    o.eEnumType = enumType;
    o.lDateFrom = o.lDateTo = -1;
    o.lSizeFrom = o.lSizeTo = -1;
    o.lParentFolderID = parentId;
    o.lParentFolderIDEx = parentIdEx;
    return o;
}

}  // namespace undelix::test
