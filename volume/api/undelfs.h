/*
 * libundelfs: read FAT12/16/32, exFAT and NTFS volumes read-only, list every entry including the
 * deleted ones, and copy entries out.  Plain C; include this header and link libundelfs, or
 * bind the functions by name at run time.
 *
 * Volume handles are opaque pointer-sized values; UNDELFS_NO_VOLUME (-1) means "no volume".
 * Callbacks return non-zero to ask the running operation to stop.  No function lets a failure
 * escape: every one answers with a result code (see undelfs_records.h) or the neutral answer
 * documented beside it.  Texts read from volumes are UTF-16 (char16_t); host paths are UTF-8.
 *
 * Every _ItemData handed out, and every text it points to, belongs to the volume and stays
 * valid until CloseVolume of that volume.
 *
 * A volume keeps the callbacks and the one user value last given to OpenVolume, EnumSubItems
 * or SaveEntry and calls them from later operations too (ReadEntryData reports progress): give
 * one user value that serves both callbacks, and keep it valid while the volume is open.
 */
#ifndef UNDELFS_H
#define UNDELFS_H

#include "undelfs_records.h"

#if defined(_WIN32)
#define UNDELFS_API /* exported through the module definition file */
#else
#define UNDELFS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef intptr_t UndelfsHandle;
#define UNDELFS_NO_VOLUME ((UndelfsHandle)-1)

/* ---- The nine core functions ------------------------------------------------------------ */

/* Opens the volume of a mapped drive letter (see MapSource).  *handle becomes the volume, or
   UNDELFS_NO_VOLUME when the file system is not FAT, exFAT or NTFS (errorcode 1, the rest of *result
   left as it was).  Otherwise *result holds the volume's statistics and the open's code
   (0, 1, 2, 8, 9, 10); the volume is returned whatever the code and must be closed. */
UNDELFS_API void UNDELFS_CALL OpenVolume(_EnumResult* result, char drive, UndelfsHandle* handle,
                                         uint8_t extendedscan, uint8_t undeletesupport, uint8_t slowdown,
                                         TOnProgressCallback progress, void* userdata);

/* Destroys the volume and every record it handed out.  6 for any non-null handle (-1
   included), 3 for a null handle. */
UNDELFS_API int32_t UNDELFS_CALL CloseVolume(UndelfsHandle handle);

/* Lists entries through `callback`.  errorcode: 3 no volume; 20 null callback, null options,
   options->cbSize != UNDELFS_ENUMOPTIONS_SIZE, or a strParentFolderPath that names no folder
   (the path is resolved into lParentFolderID/lParentFolderIDEx of *options); 10 stopped by
   the callback; 0 done, with the counters filled. */
UNDELFS_API void UNDELFS_CALL EnumSubItems(_EnumResult* result, UndelfsHandle handle, PEnumOptions options,
                                           TEnumSubItems_Callback callback, void* userdata);

/* Folder questions.  No volume or a null entry: true / false / 0. */
UNDELFS_API uint8_t UNDELFS_CALL IsFolderEmpty(UndelfsHandle handle, PItemData entry);
UNDELFS_API uint8_t UNDELFS_CALL HasDeletedChilds(UndelfsHandle handle, PItemData entry);
UNDELFS_API int32_t UNDELFS_CALL GetSubFolderCount(UndelfsHandle handle, PItemData entry);

/* The root folder record and the record of lost entries.  No volume: both null. */
UNDELFS_API void UNDELFS_CALL GetBaseEntries(UndelfsHandle handle, PItemData* root, PItemData* lost);

/* Copies an entry (a folder with the selected part of its subtree) into `destination`
   (UTF-16 host folder path).  onlydeleted != 0 copies only deleted entries below a folder.
   Names from the volume become safe, unique file names inside `destination`; nothing is
   overwritten and the source is never written.  Each file is written as "<name>.part" and
   renamed when complete.  `progress` hears every file's outcome (UNDELFS_PROGRESS_FILE_SAVED,
   UNDELFS_PROGRESS_FILE_FAILED with the target, the volume path and the system's reason; see
   undelfs_records.h); a file that fails does not stop the others, a stop answer does.
   Returns the bytes written when every file was written in full; 0 for no volume; -1 when an
   argument is invalid, any file or folder could not be written in full, or the save was
   stopped (what was written stays; the progress events say what and where). */
UNDELFS_API int64_t UNDELFS_CALL SaveEntry(UndelfsHandle handle, PItemData entry, const undelfs_char16* destination,
                                           uint8_t onlydeleted, TOnProgressCallback progress, void* userdata);

/* Whether the folder (parentId, parentIdEx) lies on the entry's parent chain.  No volume or a
   null entry: false. */
UNDELFS_API uint8_t UNDELFS_CALL EntryIsIndirectChildOf(UndelfsHandle handle, PItemData entry, int64_t parentId,
                                                        int64_t parentIdEx);

/* ---- Additions --------------------------------------------------------------------------- */

/* "major.minor.patch" of the library; a static text. */
UNDELFS_API const char* UNDELFS_CALL GetLibraryVersion(void);

/* The reason of the last failure of MapSource, OpenVolumeByPath, EnumPartitions or
   GetVolumeFacts on this thread, as UTF-8, cut to fit and NUL-terminated.  Returns the full
   length of the text (0 when there is none); `buffer` may be null to ask for the length. */
UNDELFS_API int32_t UNDELFS_CALL GetLastErrorText(char* buffer, int32_t size);

/* Gives an image file or block device (UTF-8 path), or one partition of it (1-based index as
   listed by EnumPartitions; -1 for the whole source), a drive letter for OpenVolume and
   GetVolumeFacts.  The source is opened read-only.  0 and *drive set; 1 the source cannot be
   opened or no letter is free; 20 null arguments or no such partition. */
UNDELFS_API int32_t UNDELFS_CALL MapSource(const char* path, int32_t partition, char* drive);

/* Releases a letter given by MapSource.  0, or 3 when the letter maps nothing.  A volume open
   on the letter keeps its source until it is closed. */
UNDELFS_API int32_t UNDELFS_CALL UnmapSource(char drive);

/* MapSource and OpenVolume in one; CloseVolume releases the letter again.  A source that
   cannot be opened, or holds no FAT, exFAT or NTFS file system, gives *handle = UNDELFS_NO_VOLUME and
   errorcode 1 (the reason through GetLastErrorText); 20 for null arguments or no such
   partition.  Otherwise as OpenVolume. */
UNDELFS_API void UNDELFS_CALL OpenVolumeByPath(_EnumResult* result, const char* path, int32_t partition,
                                               UndelfsHandle* handle, uint8_t extendedscan, uint8_t undeletesupport,
                                               uint8_t slowdown, TOnProgressCallback progress, void* userdata);

/* The entry "Found by content", the third base entry beside the root and the lost entries,
   when the volume was opened with UNDELFS_OPEN_CARVE; null otherwise.  Below it: one folder
   per type found ("jpg", "docx", ...; identity -3 and 1, 2, ...), and in each the files
   ("f0012345.jpg": "f" and the first cluster; identity -4 and the cluster), all deleted, with
   the quality their structure earned (100 only when it was walked whole and agrees).
   EnumSubItems lists them with lParentFolderID -3 (lParentFolderIDEx 0 the entry, k a folder)
   or by their paths ("X:\Found by content\jpg\"); ReadEntryData, SaveEntry and the folder
   questions work on them as on any entry.  The files are not among the deleted entries of
   lParentFolderID -2. */
UNDELFS_API PItemData UNDELFS_CALL GetCarvedEntry(UndelfsHandle handle);

/* Flags of OpenVolumeByPathEx. */
enum {
    /* FAT: place deleted files around the clusters other entries hold instead of reading each
       as consecutive clusters from its first one.  The clusters live entries use, the first
       cluster of every deleted entry and the clusters of deleted folders are taken first; a
       deleted file whose consecutive run is free takes it (its quality as usual); any other
       deleted file, in order of its first cluster, takes its first cluster and then the next
       free clusters nobody has taken.  Such a file's quality is the share of its size covered
       by free clusters, and when all of it was covered at most 100 - 10 per piece it was found
       in (at least 10).  No effect on NTFS. */
    UNDELFS_OPEN_SMART = 1,
    /* After the open, search the free clusters for files by their content (FAT: clusters free
       in the table, exFAT: free in the allocation bitmap, NTFS: free in $Bitmap; every data
       cluster when the table or bitmap cannot be read).
       Progress reports UNDELFS_PROGRESS_CARVE; a stop answer ends the search with errorcode 10
       and keeps what was found.  The files appear under the entry of GetCarvedEntry.  With the
       extended scan on FAT or exFAT, the search runs within the deep scan's pass over the
       clusters (each block read once for both; the deep scan's progress stands for both, the
       clusters after its last stretch report UNDELFS_PROGRESS_CARVE), and a stop during the
       deep scan stops both and keeps what each found.  A file found where a deleted entry's
       file starts is left to the entry; one that runs into such a start ends before it. */
    UNDELFS_OPEN_CARVE = 2,
    /* Bits 8 to 23: the OEM code page FAT short names are decoded with (437, 850, 852, 866 or
       1252; see UNDELFS_OPEN_CODEPAGE).  0 keeps the default, 437.  Any other value refuses the
       open with errorcode 20.  No effect on NTFS, whose names are UTF-16. */
    UNDELFS_OPEN_CODEPAGE_SHIFT = 8,
    UNDELFS_OPEN_CODEPAGE_MASK = 0x00FFFF00
};
#define UNDELFS_OPEN_CODEPAGE(cp) ((((uint32_t)(cp)) & 0xFFFFu) << UNDELFS_OPEN_CODEPAGE_SHIFT)

/* OpenVolumeByPath with flags (UNDELFS_OPEN_*); flags 0 is OpenVolumeByPath. */
UNDELFS_API void UNDELFS_CALL OpenVolumeByPathEx(_EnumResult* result, const char* path, int32_t partition,
                                                 UndelfsHandle* handle, uint8_t extendedscan, uint8_t undeletesupport,
                                                 uint8_t slowdown, TOnProgressCallback progress, void* userdata,
                                                 uint32_t flags);

#pragma pack(push, 1)

/* Partition schemes of _PartitionInfo.bScheme. */
enum { UNDELFS_SCHEME_NONE = 0, UNDELFS_SCHEME_MBR = 1, UNDELFS_SCHEME_GPT = 2 };

/* File-system kinds (the values of TDriveFSType). */
enum {
    UNDELFS_FS_UNKNOWN = 0,
    UNDELFS_FS_FAT = 1,
    UNDELFS_FS_FAT12 = 2,
    UNDELFS_FS_FAT16 = 3,
    UNDELFS_FS_FAT32 = 4,
    UNDELFS_FS_NTFS = 5,
    UNDELFS_FS_EXFAT = 6
};

typedef struct _PartitionInfo {
    uint32_t cbSize;        /* sizeof(_PartitionInfo) */
    int32_t iIndex;         /* 1-based; MBR logical partitions from 5 */
    int64_t lStart;         /* bytes from the start of the source */
    int64_t lSize;          /* bytes */
    uint8_t bScheme;        /* UNDELFS_SCHEME_* */
    uint8_t bMbrType;       /* MBR type byte, 0 for GPT */
    uint8_t eFileSystem;    /* UNDELFS_FS_* found in the partition */
    char szType[40];        /* "0x0c" or the GPT type GUID */
    char szFileSystem[8];   /* "FAT32", "NTFS", "exFAT" or empty */
    char szLabel[64];       /* the file system's label, UTF-8 */
    char szName[112];       /* GPT partition name, UTF-8 */
} _PartitionInfo;

typedef struct _VolumeFacts {
    uint32_t cbSize;             /* must be sizeof(_VolumeFacts) */
    uint8_t eFileSystem;         /* UNDELFS_FS_* */
    uint8_t eDriveType;          /* 2 removable, 3 fixed, 1 nothing mapped */
    char szFileSystem[8];        /* "FAT32", "NTFS", "exFAT", "?" */
    int64_t lTotalSize;          /* bytes */
    int64_t lFreeSize;           /* bytes */
    uint32_t dwBytesPerCluster;
    uint32_t dwSectorsPerCluster;
    uint64_t lSerial;
    int32_t iPartition;          /* partition index, or -1 for a whole source */
    int64_t lOffset;             /* byte offset of the volume in its image or device */
    int64_t lSourceSize;         /* bytes of the volume's byte window */
    char szLabel[128];           /* the volume's own label, UTF-8 */
    char szDisplayName[256];     /* label and source name, UTF-8 */
    /* Appended: callers built with the shorter record (cbSize without this field) still work. */
    int64_t lVolumeSize;         /* bytes the boot sector declares (sectors x sector size); 0 unknown.
                                    More than lSourceSize: the source ends before the volume does */
} _VolumeFacts;

#pragma pack(pop)

/* Called once per partition; return non-zero to stop. */
typedef uint8_t(UNDELFS_CALL* TEnumPartitions_Callback)(const _PartitionInfo* info, void* userdata);

/* Lists the partitions of an image or device (UTF-8 path) in table order.  0 done (no
   callback at all when the source has no partition table); 1 the source cannot be read; 10
   stopped by the callback; 20 null arguments. */
UNDELFS_API int32_t UNDELFS_CALL EnumPartitions(const char* path, TEnumPartitions_Callback callback, void* userdata);

/* The drive facts of a mapped letter.  0 filled (eFileSystem 0 when no FAT, exFAT or NTFS file
   system was found); 1 the letter maps nothing; 20 null facts or a wrong cbSize (the record
   without lVolumeSize is accepted and filled up to its size). */
UNDELFS_API int32_t UNDELFS_CALL GetVolumeFacts(char drive, _VolumeFacts* facts);

/* Reads up to `count` bytes of an entry's data stream from byte `offset` into `buffer`.
   Returns the bytes delivered (0 at or past the end); -1 for no volume, an entry without
   readable data, a negative offset or count, or a read failure. */
UNDELFS_API int64_t UNDELFS_CALL ReadEntryData(UndelfsHandle handle, PItemData entry, int64_t offset, void* buffer,
                                               int64_t count);

/* The one allocator for _ItemData.strTypeName: the volume frees that text with its record.
   AllocText copies a NUL-terminated text (null for null or when memory runs out); FreeText
   frees a text AllocText gave and not attached to a record. */
UNDELFS_API undelfs_char16* UNDELFS_CALL AllocText(const undelfs_char16* text);
UNDELFS_API void UNDELFS_CALL FreeText(undelfs_char16* text);

/* The file name a volume name becomes when written (no separators, no "." or "..", no control
   characters, no trailing blanks or dots, at most 255 bytes; "_" when nothing is left), as
   UTF-8 cut to fit and NUL-terminated.  Returns its full length; 0 for a null name. */
UNDELFS_API int32_t UNDELFS_CALL GetSafeFileName(const undelfs_char16* name, char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* UNDELFS_H */
