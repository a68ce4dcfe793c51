/*
 * Records, option sets, callbacks and result codes shared by the volume
 * readers and every caller of libundelfs.  Compiles as C11 and as C++.
 *
 * The three records are byte-packed; on 32-bit x86 they have exactly
 * 134, 71 and 40 bytes.  A 64-bit build keeps the field order with 8-byte
 * pointers; UNDELFS_ENUMOPTIONS_SIZE is the cbSize a caller must put into
 * _EnumOptions for the library it talks to.
 */
#ifndef UNDELFS_RECORDS_H
#define UNDELFS_RECORDS_H

#include <stdint.h>
#include <stddef.h>
#ifdef __cplusplus
#include <cstdint>
typedef char16_t undelfs_char16;
#else
#include <uchar.h>
typedef char16_t undelfs_char16;
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define UNDELFS_CALL __stdcall
#elif defined(__i386__)
#define UNDELFS_CALL __attribute__((stdcall))
#else
#define UNDELFS_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* TEnumTypes: bit set of what an enumeration lists. */
typedef uint8_t TEnumTypes;
enum {
    et_musthavevalidfilename = 1,
    et_musthavevaliddata = 2,
    et_musthavedataorfilename = 4,
    et_deleted = 8,
    et_nondeleted = 16
};

/* TDateType */
typedef uint8_t TDateType;
enum { dt_created = 0, dt_lastmodified = 1, dt_lastread = 2 };

/* TSizeType: the unit the user chose; the readers never read it. */
typedef uint8_t TSizeType;
enum { st_byte = 0, st_kb = 1, st_mb = 2, st_gb = 3, st_tb = 4 };

/* TfileFlags: bit set of flags tested against the attribute bits. */
typedef uint8_t TfileFlags;
enum {
    ff_hidden = 1,      /* attribute 0x2 */
    ff_system = 2,      /* attribute 0x4 */
    ff_archiv = 4,      /* attribute 0x20 */
    ff_compressed = 8,  /* attribute 0x800 */
    ff_directory = 16,  /* the entry is a folder */
    ff_encrypted = 32,  /* attribute 0x4000 */
    ff_sparse = 64,     /* attribute 0x200 */
    ff_readonly = 128   /* attribute 0x1 */
};

/* Result codes. */
enum {
    UNDELFS_OK = 0,
    UNDELFS_ERR_OPEN_VOLUME = 1,
    UNDELFS_ERR_OPEN_MFT = 2,
    UNDELFS_ERR_INVALID_HANDLE = 3,
    UNDELFS_CLOSED = 6,
    UNDELFS_ERR_BITMAP = 7,
    UNDELFS_ERR_MFT_CORRUPT = 8,
    UNDELFS_ERR_SECTOR_CORRUPT = 9,
    UNDELFS_CANCELLED = 10,
    UNDELFS_ERR_INVALID_ARGUMENT = 20
};

#pragma pack(push, 1)

typedef struct _ItemData {
    uint32_t cbSize;
    int64_t lEntryID;
    int64_t lEntryIDEx;
    int64_t lParentFolderID;
    int64_t lParentFolderIDEx;
    uint8_t bisDirectory;
    uint8_t bisDeleted;
    int64_t lCreateTime;
    int64_t lModifiedTime;
    int64_t lLastReadTime;
    uint32_t dwFileFlags;
    int64_t lStreamDataSize;
    int64_t lFolderBaseSize;
    int64_t lFolderTotalSize;
    int32_t wQuality;
    const undelfs_char16* strFileName;
    const undelfs_char16* strFolder;
    const undelfs_char16* strFullPath;
    const undelfs_char16* strDataStreamName;
    undelfs_char16* strTypeName; /* owned by the record, see undelfs_alloc_text */
    int32_t iIconIndex;
    void* Reserved1;
    void* Reserverd2;
    void* Reserved3; /* the entry's EntryStream, or null */
    void* pInternalData2;
} _ItemData, *PItemData;

typedef struct _EnumOptions {
    uint32_t cbSize;
    TEnumTypes eEnumType;
    const undelfs_char16* strWildMask;
    TDateType eDateType;
    int64_t lDateFrom;
    int64_t lDateTo;
    TSizeType eSizeType;
    int64_t lSizeFrom;
    int64_t lSizeTo;
    const undelfs_char16* strParentFolderPath;
    int64_t lParentFolderID;
    int64_t lParentFolderIDEx;
    uint8_t bRecurseFolders;
    TfileFlags eCheckFlags;
    TfileFlags eFileFlags;
    int32_t wMinQuality;
    uint8_t enumalternatedatastreams;
} _EnumOptions, *PEnumOptions;

typedef struct _EnumResult {
    uint32_t cbSize;
    int32_t errorcode;
    int64_t itotalfiles;
    int64_t itotalfolders;
    int64_t ideletedfiles;
    int64_t ideletedfolders;
} _EnumResult, *PEnumResult;

#pragma pack(pop)

/* The cbSize an _EnumOptions must carry for this build (71 on 32-bit x86). */
#define UNDELFS_ENUMOPTIONS_SIZE ((uint32_t)sizeof(_EnumOptions))

/* Progress: status 1 while the MFT records are walked, 0 otherwise (bytes read so far of
   totalsize).  Returning non-zero asks the running operation to stop.

   During SaveEntry the callback also hears, once per file, how that file ended:
   UNDELFS_PROGRESS_FILE_SAVED   the file is complete under its final name.
   UNDELFS_PROGRESS_FILE_FAILED  the file (or a folder) could not be written in full; SaveEntry
                                 will return -1.  A file cut short stays as "<name>.part".
   For both, `data` holds three NUL-terminated texts one after the other: the host path
   (the final name when saved; the ".part" file left behind, or the name that could not be
   made, when failed), the entry's path in the volume, and the reason in the system's words
   ("No space left on device", "Permission denied"; empty when saved).  currentRead is the
   bytes written to the host path, totalsize the entry's size.  UndelfsNextText steps from one
   text to the next. */
enum {
    UNDELFS_PROGRESS_READ = 0,
    UNDELFS_PROGRESS_MFT = 1,
    UNDELFS_PROGRESS_FILE_SAVED = 2,
    UNDELFS_PROGRESS_FILE_FAILED = 3,
    /* The search of free space for files by content: bytes of the data area done of totalsize. */
    UNDELFS_PROGRESS_CARVE = 4
};

static inline const undelfs_char16* UndelfsNextText(const undelfs_char16* text) {
    while (*text) ++text;
    return text + 1;
}

typedef uint8_t(UNDELFS_CALL* TOnProgressCallback)(int32_t status, const undelfs_char16* data,
                                                    int64_t currentRead, int64_t totalsize,
                                                    void* puserData);

/* One listed item.  Returning non-zero stops the enumeration (code 10). */
typedef uint8_t(UNDELFS_CALL* TEnumSubItems_Callback)(PItemData Item, int64_t current,
                                                       int64_t totalcount, void* pUserData);

#ifdef __cplusplus
}
#endif

#endif /* UNDELFS_RECORDS_H */
