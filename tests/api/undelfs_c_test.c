/* Drives libundelfs from plain C against fixture images: each case opens an image, finds one named
   file by listing a folder or every deleted entry, saves it to a temporary folder and checks the
   saved bytes against what ReadEntryData delivers. ArgumentContract then calls the exports with no
   volume, bad options, a null callback and a stop answer, and checks the code each returns. Failed
   checks go into a file-wide counter instead of aborting, so every case runs and main turns the
   count into the exit status. The _POSIX_C_SOURCE setting exposes mkdtemp and mkstemp. */
#define _POSIX_C_SOURCE 200809L
/* A C caller of libundelfs: open fixtures, list, save, read, and the argument contract of
   the exports.  Usage: undelfs_c_test FIXTURE_DIR */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "undelfs.h"

/* Incremented by CHECK; main returns 1 when it is nonzero. */
static int failures = 0;

/* A failed check prints file, line and the condition's text, then carries on. */
#define CHECK(cond)                                                               \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

/* ASCII to UTF-16 into a caller buffer. */
static const undelfs_char16* U16(const char* s, undelfs_char16* buf, size_t n) {
    /* Copies at most n - 1 characters and always terminates, so a long input is cut rather than
       overrunning buf. */
    size_t i = 0;
    for (; s[i] && i + 1 < n; ++i) buf[i] = (undelfs_char16)(unsigned char)s[i];
    buf[i] = 0;
    return buf;
}

/* True only for an exact match: every character equal and a ending where b does; a null text never
   matches. */
static int SameAscii(const undelfs_char16* a, const char* b) {
    size_t i = 0;
    if (!a) return 0;
    for (; b[i]; ++i)
        if (a[i] != (undelfs_char16)(unsigned char)b[i]) return 0;
    return a[i] == 0;
}

/* want is the file name sought, item the first non-directory match, calls the number of callbacks,
   stop_after the call count at which the callback asks to stop (0 never). */
struct Found {
    const char* want;
    PItemData item;
    int calls;
    int stop_after;
};

static uint8_t UNDELFS_CALL OnItem(PItemData item, int64_t current, int64_t total, void* user) {
    struct Found* f = (struct Found*)user;
    (void)current;
    (void)total;
    ++f->calls;
    if (f->want && !f->item && SameAscii(item->strFileName, f->want) && !item->bisDirectory) f->item = item;
    /* A nonzero return asks the listing to stop, which then ends with UNDELFS_CANCELLED. */
    return (uint8_t)(f->stop_after > 0 && f->calls >= f->stop_after);
}

static void InitOptions(_EnumOptions* o, int64_t parent, int64_t parentEx) {
    memset(o, 0, sizeof *o);
    /* cbSize names the option layout the caller knows; any other value is refused, as the +1 check
       in ArgumentContract shows. */
    o->cbSize = UNDELFS_ENUMOPTIONS_SIZE;
    o->eEnumType = et_deleted | et_nondeleted;
    o->lDateFrom = -1;
    o->lDateTo = -1;
    o->lSizeFrom = -1;
    o->lSizeTo = -1;
    o->lParentFolderID = parent;
    o->lParentFolderIDEx = parentEx;
}

struct Case {
    const char* image;
    const char* folder; /* below the root ("" the root itself); null for every deleted entry */
    const char* name;
    int64_t size;
    uint8_t only_deleted;
};

static void OpenListSave(const char* dir, const struct Case* c) {
    char path[4096];
    char tmpl[] = "/tmp/undelfs_c_test_XXXXXX";
    undelfs_char16 u[512], dest[512];
    _EnumResult r;
    _EnumOptions o;
    UndelfsHandle h = 0;
    PItemData root = NULL, lost = NULL;
    struct Found f = {0};
    int64_t bytes, got, off;
    char* buf;
    FILE* fp;
    size_t i;

    snprintf(path, sizeof path, "%s/%s", dir, c->image);
    memset(&r, 0, sizeof r);
    /* -1 opens the whole image. */
    OpenVolumeByPath(&r, path, -1, &h, 0, 1, 0, NULL, NULL);
    CHECK(h != UNDELFS_NO_VOLUME);
    CHECK(r.errorcode == 0);
    if (h == UNDELFS_NO_VOLUME) return;
    CHECK(r.ideletedfiles > 0);

    GetBaseEntries(h, &root, &lost);
    CHECK(root != NULL && lost != NULL);
    CHECK(root && root->bisDirectory && root->strFullPath && root->strFullPath[1] == ':');

    if (c->folder) {
        /* A lower-case folder path without the trailing backslash. */
        char p[256];
        /* | 0x20 lower-cases the drive letter taken from the root's path, so the folder lookup
           must match without regard to case. */
        snprintf(p, sizeof p, "%c:\\%s", (char)(root->strFullPath[0] | 0x20), c->folder);
        InitOptions(&o, 0, 0);
        o.strParentFolderPath = U16(p, u, 512);
    } else {
        /* -2, -1 is the pair used when no folder is given, to list every deleted entry. */
        InitOptions(&o, -2, -1);
    }
    f.want = c->name;
    EnumSubItems(&r, h, &o, OnItem, &f);
    CHECK(r.errorcode == 0);
    CHECK(f.item != NULL);
    if (f.item) {
        CHECK(f.item->lStreamDataSize == c->size);
        CHECK(mkdtemp(tmpl) != NULL);
        /* Saves the file by its name into the temporary folder, passing the case's only_deleted
           flag; the return is the byte count written. */
        bytes = SaveEntry(h, f.item, U16(tmpl, dest, 512), c->only_deleted, NULL, NULL);
        CHECK(bytes == c->size);

        /* The written file holds exactly what ReadEntryData delivers. */
        buf = (char*)malloc((size_t)c->size * 2 + 1);
        off = 0;
        while ((got = ReadEntryData(h, f.item, off, buf + off, 4096)) > 0) off += got;
        CHECK(got == 0 && off == c->size);
        /* A read past the end gives 0 bytes; a negative offset or length, or no volume, gives -1. */
        CHECK(ReadEntryData(h, f.item, c->size + 10, buf, 16) == 0);
        CHECK(ReadEntryData(h, f.item, -1, buf, 16) == -1);
        CHECK(ReadEntryData(h, f.item, 0, buf, -5) == -1);
        CHECK(ReadEntryData(UNDELFS_NO_VOLUME, f.item, 0, buf, 16) == -1);
        snprintf(path, sizeof path, "%s/%s", tmpl, c->name);
        fp = fopen(path, "rb");
        CHECK(fp != NULL);
        if (fp) {
            char* disk = buf + c->size;
            /* Asking for one byte more than size and getting exactly size shows the file is no
               longer than the entry's data. */
            CHECK(fread(disk, 1, (size_t)c->size + 1, fp) == (size_t)c->size);
            CHECK(memcmp(disk, buf, (size_t)c->size) == 0);
            fclose(fp);
            remove(path);
        }
        rmdir(tmpl);
        free(buf);

        /* The record takes a type text from the library's allocator and frees it on close. */
        f.item->strTypeName = AllocText(U16("Text file", u, 512));
        CHECK(f.item->strTypeName != NULL);
        for (i = 0; i < 9; ++i) CHECK(f.item->strTypeName[i] == (undelfs_char16)"Text file"[i]);
    }
    CHECK(CloseVolume(h) == UNDELFS_CLOSED);
}

static void ArgumentContract(const char* dir) {
    char path[4096];
    _EnumResult r;
    _EnumOptions o;
    UndelfsHandle h = 0;
    struct Found f = {0};
    undelfs_char16 u[64];
    char tmp[] = "/tmp/undelfs_c_zero_XXXXXX";
    int fd;
    static char zeros[1 << 16];

    /* Closing UNDELFS_NO_VOLUME succeeds while handle 0 is refused, so the two are distinct
       values. */
    CHECK(CloseVolume(UNDELFS_NO_VOLUME) == UNDELFS_CLOSED);
    CHECK(CloseVolume(0) == UNDELFS_ERR_INVALID_HANDLE);
    /* Saving with no volume reports 0 bytes. */
    CHECK(SaveEntry(UNDELFS_NO_VOLUME, NULL, U16("/tmp", u, 64), 1, NULL, NULL) == 0);
    CHECK(EntryIsIndirectChildOf(UNDELFS_NO_VOLUME, NULL, 5, -1) == 0);
    InitOptions(&o, -2, -1);
    EnumSubItems(&r, UNDELFS_NO_VOLUME, &o, OnItem, &f);
    CHECK(r.errorcode == UNDELFS_ERR_INVALID_HANDLE);

    /* A source with no file system: no volume, code 1, the counters as the caller had them. */
    fd = mkstemp(tmp);
    CHECK(fd >= 0);
    /* 64 KiB of zeros: large enough to read, with no file system in it. */
    CHECK(write(fd, zeros, sizeof zeros) == (ssize_t)sizeof zeros);
    close(fd);
    memset(&r, 0, sizeof r);
    r.itotalfiles = 1234;
    OpenVolumeByPath(&r, tmp, -1, &h, 0, 1, 0, NULL, NULL);
    CHECK(h == UNDELFS_NO_VOLUME);
    CHECK(r.errorcode == UNDELFS_ERR_OPEN_VOLUME);
    CHECK(r.itotalfiles == 1234);
    CHECK(GetLastErrorText(NULL, 0) > 0);
    remove(tmp);

    snprintf(path, sizeof path, "%s/ntfs.img", dir);
    OpenVolumeByPath(&r, path, -1, &h, 0, 1, 0, NULL, NULL);
    CHECK(h != UNDELFS_NO_VOLUME);
    if (h == UNDELFS_NO_VOLUME) return;

    InitOptions(&o, -2, -1);
    /* One byte more than the known layout is refused before any callback. */
    o.cbSize = UNDELFS_ENUMOPTIONS_SIZE + 1;
    f.calls = 0;
    EnumSubItems(&r, h, &o, OnItem, &f);
    CHECK(r.errorcode == UNDELFS_ERR_INVALID_ARGUMENT);
    CHECK(f.calls == 0);

    InitOptions(&o, -2, -1);
    EnumSubItems(&r, h, &o, NULL, &f);
    CHECK(r.errorcode == UNDELFS_ERR_INVALID_ARGUMENT);

    InitOptions(&o, 0, 0);
    o.strParentFolderPath = U16("C:\\No Such Folder", u, 64);
    EnumSubItems(&r, h, &o, OnItem, &f);
    CHECK(r.errorcode == UNDELFS_ERR_INVALID_ARGUMENT);
    /* An unknown folder path is an invalid argument, not an empty listing. */
    CHECK(f.calls == 0);

    /* A callback that asks to stop ends the listing with code 10. */
    InitOptions(&o, -2, -1);
    /* f.calls is still 0 here, since the three refused calls above made none, so the stop comes on
       the second item. */
    f.stop_after = 2;
    EnumSubItems(&r, h, &o, OnItem, &f);
    CHECK(r.errorcode == UNDELFS_CANCELLED);
    CHECK(f.calls == 2);

    CHECK(ReadEntryData(h, NULL, 0, zeros, 16) == -1);
    CHECK(CloseVolume(h) == UNDELFS_CLOSED);
}

int main(int argc, char** argv) {
    /* Each case: image, folder below the root or NULL, file name, its size in bytes, and the flag
       passed to SaveEntry. */
    static const struct Case cases[] = {
        {"ntfs.img", NULL, "gone-nonres.bin", 40000, 1},
        {"ntfs.img", "Documents", "small.txt", 300, 0},
        {"fat16.img", "DOCS", "Report 2024.txt", 6244, 0},
        {"fat32.img", "DOCS", "Report 2024.txt", 1636, 0},
        {"fat12.img", "", "FRAG.BIN", 3055, 0}, /* the root by its own path "x:\\" */
    };
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
        /* Exit 2 for wrong usage, 1 for any failed check, 0 otherwise. */
        return 2;
    }
    CHECK(GetLibraryVersion() != NULL && GetLibraryVersion()[0] != 0);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        fprintf(stderr, "case %s %s\\%s\n", cases[i].image, cases[i].folder ? cases[i].folder : "(deleted)", cases[i].name);
        OpenListSave(argv[1], &cases[i]);
    }
    ArgumentContract(argv[1]);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
