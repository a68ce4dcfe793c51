// Byte layout of the records that cross the library boundary.
#include <gtest/gtest.h>

#include <cstddef>

#include "undelfs_records.h"

// Defined in the C file, so it returns UNDELFS_ENUMOPTIONS_SIZE as a C compiler sees it. Comparing
// it with the C++ sizeof below catches a header that lays the record out differently in the two
// languages.
extern "C" unsigned undelix_layout_c_enum_size(void);

namespace {

// Pointer width of this build: 4 on 32-bit and 8 on 64-bit, so P - 4 is the number of bytes each
// pointer adds over the 32-bit layout.
constexpr size_t P = sizeof(void*);

// One checked offset: the name for the failure message, the offset the compiler chose, and the
// offset the layout calls for.
struct Field {
    const char* name;
    size_t actual;
    size_t expected;
};

// Offsets on a 32-bit build; a 64-bit build shifts every field after a pointer by 4 per pointer.
#define ITEM(f, off32, ptrs_before) Field{#f, offsetof(_ItemData, f), (off32) + (ptrs_before) * (P - 4)}
#define OPT(f, off32, ptrs_before) Field{#f, offsetof(_EnumOptions, f), (off32) + (ptrs_before) * (P - 4)}
// _EnumResult holds no pointers, so its offsets are the same on every build and need no shift.
#define RES(f, off) Field{#f, offsetof(_EnumResult, f), (off)}

// Example: strFolder follows one pointer (strFileName), so a 64-bit build expects it at 98 + 1 * 4
// = 102. Offsets such as 37 and 38 show the record is packed, with no padding between fields.
TEST(RecordLayout, ItemDataOffsets) {
    const Field fields[] = {
        ITEM(cbSize, 0, 0),          ITEM(lEntryID, 4, 0),           ITEM(lEntryIDEx, 12, 0),
        ITEM(lParentFolderID, 20, 0), ITEM(lParentFolderIDEx, 28, 0), ITEM(bisDirectory, 36, 0),
        ITEM(bisDeleted, 37, 0),     ITEM(lCreateTime, 38, 0),       ITEM(lModifiedTime, 46, 0),
        ITEM(lLastReadTime, 54, 0),  ITEM(dwFileFlags, 62, 0),       ITEM(lStreamDataSize, 66, 0),
        ITEM(lFolderBaseSize, 74, 0), ITEM(lFolderTotalSize, 82, 0), ITEM(wQuality, 90, 0),
        ITEM(strFileName, 94, 0),    ITEM(strFolder, 98, 1),         ITEM(strFullPath, 102, 2),
        ITEM(strDataStreamName, 106, 3), ITEM(strTypeName, 110, 4),  ITEM(iIconIndex, 114, 5),
        ITEM(Reserved1, 118, 5),     ITEM(Reserverd2, 122, 6),       ITEM(Reserved3, 126, 7),
        ITEM(pInternalData2, 130, 8),
    };
    for (const auto& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
    // Nine pointer-sized fields in all (strFileName up to pInternalData2, with iIconIndex the only
    // plain field among them), so a 64-bit record is 134 + 9 * 4 = 170 bytes.
    EXPECT_EQ(sizeof(_ItemData), 134 + 9 * (P - 4));
}

// Offsets such as 5 and 27 mean packing is byte-exact. strWildMask and strParentFolderPath are the
// two pointers, so a 64-bit build gives 71 + 2 * 4 = 79 bytes.
TEST(RecordLayout, EnumOptionsOffsets) {
    const Field fields[] = {
        OPT(cbSize, 0, 0),        OPT(eEnumType, 4, 0),         OPT(strWildMask, 5, 0),
        OPT(eDateType, 9, 1),     OPT(lDateFrom, 10, 1),        OPT(lDateTo, 18, 1),
        OPT(eSizeType, 26, 1),    OPT(lSizeFrom, 27, 1),        OPT(lSizeTo, 35, 1),
        OPT(strParentFolderPath, 43, 1), OPT(lParentFolderID, 47, 2), OPT(lParentFolderIDEx, 55, 2),
        OPT(bRecurseFolders, 63, 2), OPT(eCheckFlags, 64, 2),   OPT(eFileFlags, 65, 2),
        OPT(wMinQuality, 66, 2),  OPT(enumalternatedatastreams, 70, 2),
    };
    for (const auto& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
    EXPECT_EQ(sizeof(_EnumOptions), 71 + 2 * (P - 4));
    // The exported size constant and the size computed by the C compiler must both equal the C++
    // sizeof, so the record has one size on both sides of the boundary.
    EXPECT_EQ(UNDELFS_ENUMOPTIONS_SIZE, sizeof(_EnumOptions));
    EXPECT_EQ(undelix_layout_c_enum_size(), sizeof(_EnumOptions));
}

TEST(RecordLayout, EnumResultOffsets) {
    const Field fields[] = {RES(cbSize, 0),        RES(errorcode, 4),      RES(itotalfiles, 8),
                            RES(itotalfolders, 16), RES(ideletedfiles, 24), RES(ideletedfolders, 32)};
    for (const auto& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
    EXPECT_EQ(sizeof(_EnumResult), 40u);
}

#if defined(__i386__)
// On 32-bit x86 the sizes are exact. They are checked at build time here and again as a test
// below, so the figures appear in the test run.
static_assert(sizeof(_ItemData) == 134);
static_assert(sizeof(_EnumOptions) == 71);
static_assert(sizeof(_EnumResult) == 40);
TEST(RecordLayout, ThirtyTwoBitSizesAreExact) {
    EXPECT_EQ(sizeof(_ItemData), 134u);
    EXPECT_EQ(sizeof(_EnumOptions), 71u);
    EXPECT_EQ(sizeof(_EnumResult), 40u);
}
#endif

}  // namespace
