/*
 * ntfsgen: fills a freshly made NTFS image from a recipe and writes its
 * JSON manifest. Test-only: links libntfs-3g (GPL), never part of the
 * shipped build.
 *
 *   ntfsgen IMAGE RECIPE MANIFEST
 *
 * Recipe: one command a line, '#' starts a comment. Paths are absolute,
 * UTF-8. KIND is random | text | jpeg | png.
 *   mkdir      PATH
 *   write      PATH KIND SEED SIZE
 *   put        PATH HOSTFILE            (the bytes of a file on the host)
 *   compressed PATH SEED SIZE            (text, compression flag set)
 *   sparse     PATH SEED HEAD GAP TAIL   (HEAD bytes, hole of GAP, TAIL bytes)
 *   interleave PATH_A PATH_B SEED CHUNK COUNT
 *   ads        PATH STREAM KIND SEED SIZE
 *   link       EXISTING NEWPATH
 *   delete     PATH
 *   deltree    PATH
 *   reuse_record   OLDPATH NEWPATH KIND SEED SIZE
 *       writes NEWPATH.0, NEWPATH.1, ... until one takes the MFT record
 *       OLDPATH (deleted) had; OLDPATH must be the lowest freed record
 *   reuse_clusters OLDPATH NEWPATH KIND SEED SIZE
 *       writes NEWPATH into clusters OLDPATH (deleted) had
 */
#define _GNU_SOURCE
#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>

/* Caps on recipe rows and on the allocated runs recorded per stream; going past either ends the
   program through die. */
#define MAX_ENTRIES 1024
#define MAX_RUNS 256

/* One allocated extent: its first cluster number and its length in clusters. */
struct run { int64_t lcn, len; };

/* One manifest row: a file, folder or named stream as the recipe made it, with the bytes it should
   hold and the layout that snapshot read back from the volume. Rows are appended in recipe order
   and never removed; deleting one only sets deleted. */
struct entry {
	char *path;
	char *stream;        /* NULL for the unnamed data stream */
	int is_dir;
	unsigned char *data; /* expected content */
	int64_t size;
	/* MFT record number; a named stream and a hard link carry the record number of their host
	   file. */
	uint64_t mft;
	unsigned seq;        /* sequence number while the record was in use */
	int deleted;
	/* Filled by snapshot from the live attribute, not from what the recipe asked for. */
	int resident, fragmented, sparse, compressed;
	int nruns;
	/* Only runs with a real cluster number are stored; holes are skipped. */
	struct run runs[MAX_RUNS];
	/* Set by do_reuse_record on deleted rows that sat directly in a folder whose record was taken;
	   they are written out with the orphan trait and the folder's old record and sequence. */
	int has_old_parent;
	uint64_t old_parent_mft;
	unsigned old_parent_seq;
	int record_taken;    /* deleted, and its MFT record now holds another file */
	int link_of;         /* index of the entry this one is a hard link of, or -1 */
};

/* State shared by every command: the row table, the mounted volume and the recipe line number that
   die reports. */
static struct entry entries[MAX_ENTRIES];
static int nentries;
static ntfs_volume *vol;
static int lineno;

/* Prints the message with the current recipe line and whatever errno holds at that moment, then
   exits with status 1. Every failure in the tool ends here, so a caller never gets control back
   after calling it. */
static void die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "ntfsgen: line %d: ", lineno);
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, " (errno %d: %s)\n", errno, strerror(errno));
	va_end(ap);
	exit(1);
}

/* xorshift64*: stable across platforms, so contents never change */
static uint64_t rng_state;
/* The same seed always gives the same sequence, so fill can rebuild a file's contents from the
   recipe's SEED alone. */
static uint64_t rng_next(void)
{
	rng_state ^= rng_state >> 12;
	rng_state ^= rng_state << 25;
	rng_state ^= rng_state >> 27;
	return rng_state * 0x2545F4914F6CDD1DULL;
}
static void rng_seed(uint64_t seed)
{
	/* Mixes the seed so that neighbouring seeds give different sequences. A zero state is replaced
	   by 1 because xorshift never leaves zero and would then output only zeros. */
	rng_state = seed * 0x9E3779B97F4A7C15ULL + 0x1234567;
	if (!rng_state)
		rng_state = 1;
}

static const char *words[] = {
	"recovery", "cluster", "volume", "record", "folder", "the", "of", "and",
	"stream", "deleted", "sector", "image", "file", "data", "run", "index",
	"holiday", "report", "budget", "meeting", "notes", "draft", "final",
};

/* Writes n reproducible bytes of the given kind into p, reseeding from seed on every call. text
   picks words from the list, follows each with a space or, about once in eleven, a newline, and
   cuts the last word at n. Every other kind fills the buffer from the top byte of each generator
   output. */
static void fill(unsigned char *p, int64_t n, const char *kind, uint64_t seed)
{
	int64_t i = 0;
	rng_seed(seed);
	if (!strcmp(kind, "text")) {
		while (i < n) {
			const char *w = words[rng_next() % (sizeof words / sizeof *words)];
			for (; *w && i < n; w++)
				p[i++] = (unsigned char)*w;
			if (i < n)
				p[i++] = (rng_next() % 11 == 0) ? '\n' : ' ';
		}
		return;
	}
	for (i = 0; i < n; i++)
		p[i] = (unsigned char)(rng_next() >> 56);
	/* The fixed header and trailer bytes are laid over the random bytes only when the buffer can
	   hold both. jpeg needs 24 bytes for its 20-byte header and 2-byte trailer; png needs 32 for
	   its 16 and 12 bytes. Shorter buffers stay plain random. */
	if (!strcmp(kind, "jpeg") && n >= 24) {
		static const unsigned char soi[] = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
			'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0 };
		memcpy(p, soi, sizeof soi);
		p[n - 2] = 0xFF;
		p[n - 1] = 0xD9;
	} else if (!strcmp(kind, "png") && n >= 32) {
		static const unsigned char sig[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
			0, 0, 0, 13, 'I', 'H', 'D', 'R' };
		static const unsigned char iend[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D',
			0xAE, 0x42, 0x60, 0x82 };
		memcpy(p, sig, sizeof sig);
		memcpy(p + n - sizeof iend, iend, sizeof iend);
	} else if (strcmp(kind, "random")) {
		die("unknown kind %s", kind);
	}
}

/* Returns the newest live row for path and stream, or -1. A NULL stream matches only the unnamed
   stream. Searching backwards picks the latest row when a path was deleted and then made again. */
static int find_entry(const char *path, const char *stream)
{
	for (int i = nentries - 1; i >= 0; i--)
		if (!entries[i].deleted && !strcmp(entries[i].path, path) &&
		    ((!stream && !entries[i].stream) ||
		     (stream && entries[i].stream && !strcmp(stream, entries[i].stream))))
			return i;
	return -1;
}

/* Appends a zeroed row holding its own copies of the strings. link_of starts at -1 because 0 is a
   valid row index. */
static struct entry *new_entry(const char *path, const char *stream)
{
	if (nentries == MAX_ENTRIES)
		die("too many entries");
	struct entry *e = &entries[nentries++];
	memset(e, 0, sizeof *e);
	e->path = strdup(path);
	e->stream = stream ? strdup(stream) : NULL;
	e->link_of = -1;
	return e;
}

/* Converts UTF-8 to a newly allocated UTF-16 name through the locale that main sets. An empty or
   unconvertible name is fatal, so callers always get a positive length. */
static int to_ucs(const char *s, ntfschar **out)
{
	*out = NULL;
	int n = ntfs_mbstoucs(s, out);
	if (n <= 0)
		die("cannot convert name '%s'", s);
	return n;
}

/* Splits PATH into its parent folder (opened) and its last component. */
static ntfs_inode *open_parent(const char *path, char **leaf)
{
	char *dup = strdup(path);
	char *slash = strrchr(dup, '/');
	if (!slash)
		die("path %s is not absolute", path);
	*leaf = strdup(slash + 1);
	*slash = 0;
	/* An empty remainder means the parent is the root: "/a.txt" splits into "" and "a.txt". */
	ntfs_inode *dir = ntfs_pathname_to_inode(vol, NULL, *dup ? dup : "/");
	if (!dir)
		die("no folder for %s", path);
	free(dup);
	return dir;
}

static ntfs_inode *open_path(const char *path)
{
	ntfs_inode *ni = ntfs_pathname_to_inode(vol, NULL, path);
	if (!ni)
		die("cannot open %s", path);
	return ni;
}

/* Creates a file or folder in its parent and records the new record number and sequence in e. The
   caller owns the returned open inode and must close it. */
static ntfs_inode *create(const char *path, mode_t type, struct entry *e)
{
	char *leaf;
	ntfschar *uname;
	ntfs_inode *dir = open_parent(path, &leaf);
	int len = to_ucs(leaf, &uname);
	ntfs_inode *ni = ntfs_create(dir, const_cpu_to_le32(0), uname, (u8)len, type);
	if (!ni)
		die("cannot create %s", path);
	e->mft = ni->mft_no;
	e->seq = le16_to_cpu(ni->mrec->sequence_number);
	free(uname);
	free(leaf);
	ntfs_inode_close(dir);
	return ni;
}

static ntfs_attr *open_data(ntfs_inode *ni, const char *stream)
{
	ntfschar *uname = AT_UNNAMED;
	int len = 0;
	if (stream)
		len = to_ucs(stream, &uname); /* ntfs_attr_open keeps it */
	ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, uname, (u32)len);
	if (!na)
		die("cannot open data stream");
	return na;
}

/* Loops because ntfs_attr_pwrite may write fewer bytes than asked. A zero or negative return is
   fatal, so the loop cannot spin forever. An n of 0 writes nothing. */
static void pwrite_all(ntfs_attr *na, int64_t pos, int64_t n, const unsigned char *p)
{
	while (n > 0) {
		s64 w = ntfs_attr_pwrite(na, pos, n, p);
		if (w <= 0)
			die("write failed at %lld", (long long)pos);
		pos += w;
		p += w;
		n -= w;
	}
}

/* Records what the volume actually did with the stream: residency, runs, flags. */
static void snapshot(struct entry *e)
{
	/* Deleted rows keep the layout taken just before their deletion in mark_deleted, and folders
	   have no data to check. */
	if (e->is_dir || e->deleted)
		return;
	ntfs_inode *ni = ntfs_inode_open(vol, e->mft);
	if (!ni)
		die("cannot reopen record %llu", (unsigned long long)e->mft);
	e->seq = le16_to_cpu(ni->mrec->sequence_number);
	ntfs_attr *na = open_data(ni, e->stream);
	/* Also confirms that the volume holds exactly the expected size. */
	if (na->data_size != e->size)
		die("%s: size %lld, expected %lld", e->path, (long long)na->data_size,
		    (long long)e->size);
	e->resident = !NAttrNonResident(na);
	e->compressed = (na->data_flags & ATTR_IS_COMPRESSED) != 0;
	e->sparse = (na->data_flags & ATTR_IS_SPARSE) != 0;
	e->nruns = 0;
	e->fragmented = 0;
	if (!e->resident) {
		if (ntfs_attr_map_whole_runlist(na))
			die("cannot map runlist of %s", e->path);
		/* next is the cluster just past the previous run, and a run that starts anywhere else
		   marks the stream fragmented. Runs (100,4) then (104,2) are contiguous; (100,4) then
		   (200,3) are not. Holes have a negative lcn and are skipped, so a hole alone does not
		   break contiguity. */
		int64_t next = -1;
		for (runlist_element *rl = na->rl; rl && rl->length; rl++) {
			if (rl->lcn < 0)
				continue;
			if (e->nruns == MAX_RUNS)
				die("too many runs");
			if (next >= 0 && rl->lcn != next)
				e->fragmented = 1;
			next = rl->lcn + rl->length;
			e->runs[e->nruns].lcn = rl->lcn;
			e->runs[e->nruns].len = rl->length;
			e->nruns++;
		}
	}
	ntfs_attr_close(na);
	ntfs_inode_close(ni);
}

/* Creates a file, or adds a named stream to a file already in the table, then fills the expected
   bytes and writes them from offset 0. A stream row takes the host row's record number. */
static struct entry *write_file(const char *path, const char *stream, const char *kind,
				uint64_t seed, int64_t size, int compressed)
{
	struct entry *e = new_entry(path, stream);
	ntfs_inode *ni;
	if (stream) {
		int host = find_entry(path, NULL);
		if (host < 0)
			die("no file %s for stream", path);
		ni = open_path(path);
		e->mft = entries[host].mft;
		ntfschar *uname;
		int len = to_ucs(stream, &uname);
		/* The stream is added empty and then written through open_data like any other stream. */
		if (ntfs_attr_add(ni, AT_DATA, uname, (u8)len, NULL, 0))
			die("cannot add stream %s", stream);
		free(uname);
	} else {
		ni = create(path, S_IFREG, e);
	}
	/* Compression is enabled on the volume, and both the file flag and the unnamed data
	   attribute's flag are set while the attribute is still empty, before any byte is written.
	   snapshot later records whether the volume actually compressed it. */
	if (compressed) {
		NVolSetCompression(vol);
		/* an empty stream takes its compression state from the file's flags */
		ni->flags |= FILE_ATTR_COMPRESSED;
		if (ntfs_attr_set_flags(ni, AT_DATA, AT_UNNAMED, 0, ATTR_IS_COMPRESSED,
					ATTR_COMPRESSION_MASK))
			die("cannot set compression on %s", path);
	}
	e->size = size;
	/* At least one byte is allocated, so data is never NULL for a zero size; sha256_hex still
	   hashes zero bytes of it. */
	e->data = calloc(1, size ? size : 1);
	fill(e->data, size, kind, seed);
	ntfs_attr *na = open_data(ni, stream);

	pwrite_all(na, 0, size, e->data);
	ntfs_attr_close(na);
	ntfs_inode_close(ni);
	return e;
}

/* A file whose bytes are given (index files of a recycle bin, crafted by the caller). */
static void do_put(const char *path, const char *host)
{
	FILE *hf = fopen(host, "rb");
	if (!hf)
		die("cannot open %s", host);
	struct stat st;
	if (fstat(fileno(hf), &st))
		die("cannot stat %s", host);
	struct entry *e = new_entry(path, NULL);
	ntfs_inode *ni = create(path, S_IFREG, e);
	e->size = st.st_size;
	e->data = calloc(1, e->size ? e->size : 1);
	/* Reads the whole host file into the expected bytes in one call; a short read is fatal. */
	if (e->size && fread(e->data, 1, e->size, hf) != (size_t)e->size)
		die("cannot read %s", host);
	fclose(hf);
	ntfs_attr *na = open_data(ni, NULL);
	pwrite_all(na, 0, e->size, e->data);
	ntfs_attr_close(na);
	ntfs_inode_close(ni);
}

/* Writes HEAD bytes, skips GAP and writes TAIL, so the library may keep the gap as a hole; the
   expected bytes there stay zero from calloc. For 4096, 65536 and 4096 the size is 73728, and the
   tail uses seed+1 so it differs from the head. */
static void do_sparse(const char *path, uint64_t seed, int64_t head, int64_t gap, int64_t tail)
{
	struct entry *e = new_entry(path, NULL);
	ntfs_inode *ni = create(path, S_IFREG, e);
	e->size = head + gap + tail;
	e->data = calloc(1, e->size);
	fill(e->data, head, "random", seed);
	fill(e->data + head + gap, tail, "random", seed + 1);
	ntfs_attr *na = open_data(ni, NULL);
	pwrite_all(na, 0, head, e->data);
	pwrite_all(na, head + gap, tail, e->data + head + gap);
	ntfs_attr_close(na);
	ntfs_inode_close(ni);
}

/* Reads one byte of the cluster bitmap and tests one bit: lcn 13 reads byte 1 and tests bit 5. */
static int cluster_in_use(int64_t lcn)
{
	unsigned char b;
	if (ntfs_attr_pread(vol->lcnbmp_na, lcn >> 3, 1, &b) != 1)
		die("cannot read the cluster bitmap");
	return (b >> (lcn & 7)) & 1;
}

/* Makes two files of COUNT chunks each and appends them in turns, A's chunk i and then B's chunk
   i, so their clusters tend to alternate and both files come out fragmented. */
static void do_interleave(const char *pa, const char *pb, uint64_t seed, int64_t chunk, int count)
{
	struct entry *e[2] = { new_entry(pa, NULL), new_entry(pb, NULL) };
	ntfs_inode *ni[2] = { create(pa, S_IFREG, e[0]), create(pb, S_IFREG, e[1]) };
	for (int k = 0; k < 2; k++) {
		e[k]->size = chunk * count;
		e[k]->data = malloc(e[k]->size);
		fill(e[k]->data, e[k]->size, "random", seed + k);
	}
	/*
	 * The allocator would rather extend a file in place than interleave:
	 * fence off the cluster after each append (freed again at the end).
	 * Closing after each append drops the look-ahead clusters.
	 */
	int64_t fences[2 * 1024];
	int nfences = 0;
	for (int i = 0; i < count; i++)
		for (int k = 0; k < 2; k++) {
			ntfs_attr *na = open_data(ni[k], NULL);
			pwrite_all(na, i * chunk, chunk, e[k]->data + i * chunk);
			ntfs_attr_close(na);
			na = open_data(ni[k], NULL);
			/* end is the cluster just after the file's last allocated run. If it is free it is
			   marked used, so the file's next append cannot simply continue in place. */
			if (NAttrNonResident(na) && !ntfs_attr_map_whole_runlist(na)) {
				int64_t end = -1;
				for (runlist_element *rl = na->rl; rl->length; rl++)
					if (rl->lcn >= 0)
						end = rl->lcn + rl->length;
				/* Fencing stops quietly at 2048 clusters or at the end of the volume; the files
				   are still written, only perhaps less interleaved. */
				if (end >= 0 && end < vol->nr_clusters && !cluster_in_use(end) &&
				    nfences < 2 * 1024) {
					if (ntfs_bitmap_set_run(vol->lcnbmp_na, end, 1))
						die("cannot fence cluster %lld", (long long)end);
					fences[nfences++] = end;
				}
			}
			ntfs_attr_close(na);
		}
	/* The fences are freed only after every append, so they end up as free space in the image
	   rather than as part of either file. */
	for (int i = 0; i < nfences; i++)
		if (ntfs_bitmap_clear_run(vol->lcnbmp_na, fences[i], 1))
			die("cannot free fence cluster");
	for (int k = 0; k < 2; k++)
		ntfs_inode_close(ni[k]);
}

/* Adds a second name for an existing file. The new row copies the source row, including its data
   pointer and record number, then gets its own path and points link_of at the source row. */
static void do_link(const char *existing, const char *newpath)
{
	int src = find_entry(existing, NULL);
	if (src < 0)
		die("no file %s", existing);
	struct entry *e = new_entry(newpath, NULL);
	*e = entries[src];
	e->path = strdup(newpath);
	e->link_of = src;
	ntfs_inode *ni = open_path(existing);
	char *leaf;
	ntfschar *uname;
	ntfs_inode *dir = open_parent(newpath, &leaf);
	int len = to_ucs(leaf, &uname);
	if (ntfs_link(ni, dir, uname, (u8)len))
		die("cannot link %s", newpath);
	free(uname);
	free(leaf);
	ntfs_inode_close(dir);
	ntfs_inode_close(ni);
}

static void mark_deleted(uint64_t mft)
{
	for (int i = 0; i < nentries; i++)
		if (!entries[i].deleted && entries[i].mft == mft) {
			snapshot(&entries[i]);
			entries[i].deleted = 1;
		}
}

/* Removes one live path of an unnamed stream. A file that is a link source or a link target is
   refused. */
static void do_delete(const char *path)
{
	int idx = find_entry(path, NULL);
	if (idx < 0)
		die("no entry %s", path);
	for (int i = 0; i < nentries; i++)
		if (entries[i].link_of == idx || (entries[idx].link_of >= 0 &&
						  entries[idx].link_of == i))
			die("deleting a hard-linked file is not supported: %s", path);
	/* the file must be opened before its folder, or a later folder delete fails */
	ntfs_inode *ni = open_path(path);
	char *leaf;
	ntfschar *uname;
	ntfs_inode *dir = open_parent(path, &leaf);
	int len = to_ucs(leaf, &uname);
	/* Runs before ntfs_delete, so snapshot still finds the record in use and records the runs the
	   file held. Every row with this record number, streams included, becomes deleted. */
	mark_deleted(entries[idx].mft);
	if (ntfs_delete(vol, path, ni, dir, uname, (u8)len))
		die("cannot delete %s", path);
	free(uname);
	free(leaf);
}

/* Deletes everything below path, then path itself. Each pass deletes the rows that have no live
   descendant, which clears the lowest level of the tree. At most 64 passes run, and the loop stops
   early once a pass deletes nothing. */
static void do_deltree(const char *path)
{
	size_t n = strlen(path);
	/* children first: deepest paths last in creation order, so walk backwards */
	for (int pass = 0; pass < 64; pass++) {
		int found = 0;
		for (int i = nentries - 1; i >= 0; i--) {
			struct entry *e = &entries[i];
			/* Requiring '/' right after the prefix keeps "/ab" out of the tree "/a". Stream rows
			   are skipped because deleting their host marks them too. */
			if (e->deleted || e->stream || strncmp(e->path, path, n) || e->path[n] != '/')
				continue;
			int has_child = 0;
			size_t m = strlen(e->path);
			for (int j = 0; j < nentries; j++)
				if (!entries[j].deleted && !strncmp(entries[j].path, e->path, m) &&
				    entries[j].path[m] == '/')
					has_child = 1;
			if (has_child)
				continue;
			do_delete(e->path);
			found = 1;
		}
		if (!found)
			break;
	}
	do_delete(path);
}

/* Newest deleted unnamed-stream row for path. It never returns NULL, since die exits. */
static struct entry *deleted_entry(const char *path)
{
	for (int i = nentries - 1; i >= 0; i--)
		if (entries[i].deleted && !entries[i].stream && !strcmp(entries[i].path, path))
			return &entries[i];
	die("no deleted entry %s", path);
	return NULL;
}

static void do_reuse_record(const char *old, const char *newpath, const char *kind,
			    uint64_t seed, int64_t size)
{
	struct entry *o = deleted_entry(old);
	/*
	 * Once the allocator has run to the end of the MFT it wraps to the
	 * lowest free record: write files until OLD's record is taken, so OLD
	 * must be the lowest record freed so far.
	 */
	struct entry *e = NULL;
	/* Each try writes NEWPATH.k with seed+k, until a new file lands in OLD's record. */
	for (int k = 0; !e || e->mft != o->mft; k++) {
		/* The loop gives up after 256 files. It also gives up when the record number fell from the
		   previous try and still landed above OLD's record, because then the allocator wrapped and
		   skipped OLD. For example, the previous file took record 80, this one took 40, and OLD is
		   30. k > 1 makes e[-1] the file of the previous try. */
		if (k == 256 || (e && e->mft > o->mft && k > 1 && e[-1].mft > e->mft))
			die("%s: record %llu was not reused", newpath, (unsigned long long)o->mft);
		/* Room for a full 4096-byte recipe line plus the suffix. */
		char name[4200];
		snprintf(name, sizeof name, "%s.%d", newpath, k);
		e = write_file(name, NULL, kind, seed + k, size, 0);
	}
	o->record_taken = 1;
	/* everything that was named inside the old folder has lost its parent */
	size_t n = strlen(old);
	for (int i = 0; i < nentries; i++)
		if (entries[i].deleted && !strncmp(entries[i].path, old, n) &&
		    entries[i].path[n] == '/' && !strchr(entries[i].path + n + 1, '/')) {
			entries[i].has_old_parent = 1;
			entries[i].old_parent_mft = o->mft;
			entries[i].old_parent_seq = o->seq;
		}
}

/* Marks (set=1) or frees again (set=0) every free cluster outside OLD's runs. */
static int64_t hidden[4096][2];
static int nhidden;
/* With set=1 it scans every cluster, collects the largest ranges that are free and lie outside
   OLD's runs, and marks them used. With set=0 it frees exactly those ranges again. Calls must come
   in pairs, set and then unset, because the ranges are kept in hidden. */
static void hide_free_space(const struct entry *old, int set)
{
	if (!set) {
		for (int i = 0; i < nhidden; i++)
			if (ntfs_bitmap_clear_run(vol->lcnbmp_na, hidden[i][0], hidden[i][1]))
				die("cannot free clusters again");
		nhidden = 0;
		return;
	}
	int64_t start = -1;
	/* The loop runs one cluster past the end and treats that cluster as kept, which closes a free
	   range that reaches the end of the volume. With clusters 10 to 19 free and OLD holding 12 and
	   13, the ranges are (10,2) and (14,6). */
	for (int64_t lcn = 0; lcn <= vol->nr_clusters; lcn++) {
		int keep = lcn == vol->nr_clusters || cluster_in_use(lcn);
		for (int r = 0; !keep && r < old->nruns; r++)
			keep = lcn >= old->runs[r].lcn && lcn < old->runs[r].lcn + old->runs[r].len;
		if (!keep && start < 0)
			start = lcn;
		if (keep && start >= 0) {
			if (nhidden == 4096)
				die("free space too fragmented");
			hidden[nhidden][0] = start;
			hidden[nhidden][1] = lcn - start;
			nhidden++;
			start = -1;
		}
	}
	for (int i = 0; i < nhidden; i++)
		if (ntfs_bitmap_set_run(vol->lcnbmp_na, hidden[i][0], hidden[i][1]))
			die("cannot reserve clusters");
}

static void do_reuse_clusters(const char *old, const char *newpath, const char *kind,
			      uint64_t seed, int64_t size)
{
	struct entry *o = deleted_entry(old);
	if (!o->nruns)
		die("%s had no clusters", old);
	/* the allocator picks large free ranges: leave it only OLD's clusters */
	hide_free_space(o, 1);
	struct entry *e = write_file(newpath, NULL, kind, seed, size, 0);
	hide_free_space(o, 0);
	snapshot(e);
	/* Succeeds when any new run overlaps any of OLD's runs, using the half-open test that each run
	   starts before the other one ends; otherwise it is fatal. */
	for (int i = 0; i < e->nruns; i++)
		for (int j = 0; j < o->nruns; j++)
			if (e->runs[i].lcn < o->runs[j].lcn + o->runs[j].len &&
			    o->runs[j].lcn < e->runs[i].lcn + e->runs[i].len)
				return;
	die("%s did not take any cluster of %s", newpath, old);
}

/* Volume paths are written relative to the root with backslashes. */
static int strcmp_ptr(const char **a, const char **b)
{
	return strcmp(*a, *b);
}

static void json_str(FILE *f, const char *s, int volume_path)
{
	fputc('"', f);
	if (volume_path && *s == '/')
		s++;
	for (; *s; s++) {
		unsigned char c = (unsigned char)*s;
		if (volume_path && c == '/')
			fputs("\\\\", f);
		else if (c == '"' || c == '\\')
			fprintf(f, "\\%c", c);
		else if (c < 0x20)
			fprintf(f, "\\u%04x", c);
		else
			fputc(c, f);
	}
	fputc('"', f);
}

/* Hex SHA-256 of n bytes into out: 64 digits and a closing NUL. */
static void sha256_hex(const unsigned char *p, int64_t n, char out[65])
{
	unsigned char md[32];
	unsigned int len = 0;
	EVP_Digest(p, (size_t)n, md, &len, EVP_sha256(), NULL);
	for (int i = 0; i < 32; i++)
		sprintf(out + 2 * i, "%02x", md[i]);
}

static const char *bool_str(int b)
{
	return b ? "true" : "false";
}

/* True when a deleted folder row's path is a proper prefix of e's path, ending just before a '/'. */
static int inside_deleted_folder(const struct entry *e)
{
	for (int i = 0; i < nentries; i++) {
		size_t n = strlen(entries[i].path);
		if (entries[i].is_dir && entries[i].deleted && !strncmp(e->path, entries[i].path, n) &&
		    e->path[n] == '/')
			return 1;
	}
	return 0;
}

/* The shared fixture manifest shape (see tools/README.md), NTFS keys last. */
static void write_manifest(const char *path, const char *image, int64_t image_size)
{
	FILE *f = fopen(path, "w");
	if (!f)
		die("cannot write %s", path);
	const char *base = strrchr(image, '/');
	base = base ? base + 1 : image;
	fprintf(f, "{\n \"image\": ");
	json_str(f, base, 0);
	fprintf(f, ",\n \"fs\": \"NTFS\",\n \"image_size\": %lld,\n \"bytes_per_sector\": %u,\n"
		   " \"cluster_size\": %u,\n \"cluster_count\": %lld,\n \"label\": ",
		(long long)image_size, vol->sector_size, vol->cluster_size,
		(long long)vol->nr_clusters);
	json_str(f, vol->vol_name ? vol->vol_name : "", 0);
	fprintf(f, ",\n \"mft_record_size\": %u,\n \"entries\": [", vol->mft_record_size);
	for (int i = 0; i < nentries; i++) {
		struct entry *e = &entries[i];
		int64_t clusters = 0, reused = 0;
		for (int r = 0; r < e->nruns; r++) {
			clusters += e->runs[r].len;
			/* Counts how many clusters of a deleted row's recorded runs are marked used again,
			   whichever file now holds them. */
			for (int64_t c = 0; e->deleted && c < e->runs[r].len; c++)
				reused += cluster_in_use(e->runs[r].lcn + c);
		}
		const char *traits[16];
		int nt = 0;
		if (e->fragmented)
			traits[nt++] = "fragmented";
		/* A deleted file counts as intact only when its record was not taken and none of its
		   clusters is in use again. */
		if (e->deleted && !e->is_dir && !e->record_taken && !reused)
			traits[nt++] = "intact";
		if (e->deleted && inside_deleted_folder(e))
			traits[nt++] = "deleted_parent";
		if (!e->is_dir && !e->size)
			traits[nt++] = "empty";
		int linked = e->link_of >= 0;
		/* Both the link and its source get hardlink; stream rows skip the search for links that
		   point at them. */
		for (int j = 0; j < nentries && !e->stream; j++)
			linked |= entries[j].link_of == i;
		if (linked)
			traits[nt++] = "hardlink";
		if (e->stream)
			traits[nt++] = "ads";
		if (!e->is_dir && e->resident)
			traits[nt++] = "resident";
		if (e->sparse)
			traits[nt++] = "sparse";
		if (e->compressed)
			traits[nt++] = "compressed";
		if (e->has_old_parent)
			traits[nt++] = "orphan";
		if (e->record_taken)
			traits[nt++] = "record_reused";
		if (reused)
			traits[nt++] = "reused";
		for (const char *c = e->path; *c; c++)
			if ((unsigned char)*c >= 0x80) {
				traits[nt++] = "unicode";
				break;
			}
		/* Traits are sorted, so their order in the manifest does not depend on the order of the
		   checks above. */
		qsort(traits, nt, sizeof *traits, (int (*)(const void *, const void *))strcmp_ptr);

		/* paths stay unique: a stream is named host:stream */
		char *shown = e->path;
		if (e->stream && asprintf(&shown, "%s:%s", e->path, e->stream) < 0)
			die("out of memory");
		fprintf(f, "%s\n   {\"path\": ", i ? "," : "");
		json_str(f, shown, 1);
		if (shown != e->path)
			free(shown);
		fprintf(f, ", \"dir\": %s, \"size\": %lld", bool_str(e->is_dir), (long long)e->size);
		if (!e->is_dir) {
			char hex[65];
			sha256_hex(e->data, e->size, hex);
			fprintf(f, ", \"sha256\": \"%s\"", hex);
		}
		fprintf(f, ", \"deleted\": %s", bool_str(e->deleted));
		if (nt) {
			fprintf(f, ", \"traits\": [");
			for (int t = 0; t < nt; t++)
				fprintf(f, "%s\"%s\"", t ? ", " : "", traits[t]);
			fputc(']', f);
		}
		if (e->nruns) {
			fprintf(f, ", \"first_cluster\": %lld, \"clusters\": %lld",
				(long long)e->runs[0].lcn, (long long)clusters);
			if (e->deleted)
				fprintf(f, ", \"clusters_reused\": %lld", (long long)reused);
		}
		fprintf(f, ", \"mft_record\": %llu", (unsigned long long)e->mft);
		if (e->stream) {
			fprintf(f, ", \"stream\": ");
			json_str(f, e->stream, 0);
		}
		if (!e->is_dir)
			fprintf(f, ", \"resident\": %s, \"sparse\": %s, \"compressed\": %s",
				bool_str(e->resident), bool_str(e->sparse), bool_str(e->compressed));
		fprintf(f, ", \"mft\": %llu, \"seq\": %u", (unsigned long long)e->mft, e->seq);
		if (e->has_old_parent)
			fprintf(f, ", \"old_parent_mft\": %llu, \"old_parent_seq\": %u",
				(unsigned long long)e->old_parent_mft, e->old_parent_seq);
		fputc('}', f);
	}
	fprintf(f, "\n ]\n}\n");
	fclose(f);
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: ntfsgen IMAGE RECIPE MANIFEST\n");
		return 2;
	}
	if (!setlocale(LC_ALL, "C.UTF-8"))
		die("no C.UTF-8 locale");
	FILE *rf = fopen(argv[2], "r");
	if (!rf)
		die("cannot open recipe %s", argv[2]);
	vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
	if (!vol)
		die("cannot open volume %s", argv[1]);

	char line[4096];
	/* Each line is cut at '#' and split on blanks into at most 8 tokens; a blank or comment-only
	   line is skipped. A line longer than the buffer is read in pieces, and each piece counts as a
	   line. */
	while (fgets(line, sizeof line, rf)) {
		lineno++;
		char *hash = strchr(line, '#');
		if (hash)
			*hash = 0;
		char *a[8] = { 0 };
		int n = 0;
		for (char *t = strtok(line, " \t\r\n"); t && n < 8; t = strtok(NULL, " \t\r\n"))
			a[n++] = t;
		if (!n)
			continue;
		/* spaces inside names are written as '|' in the recipe */
		for (int k = 1; k < n; k++)
			for (char *c = a[k]; *c; c++)
				if (*c == '|')
					*c = ' ';
/* NEED counts the command word too, so NEED(5) means four arguments. NUM parses with base 0, so
   0x1000 and 4096 give the same value, and text that is not a number gives 0. */
#define NEED(k) do { if (n != (k)) die("%s takes %d arguments", a[0], (k) - 1); } while (0)
#define NUM(k) strtoll(a[k], NULL, 0)
		if (!strcmp(a[0], "mkdir")) {
			NEED(2);
			struct entry *e = new_entry(a[1], NULL);
			e->is_dir = 1;
			ntfs_inode_close(create(a[1], S_IFDIR, e));
		} else if (!strcmp(a[0], "write")) {
			NEED(5);
			write_file(a[1], NULL, a[2], NUM(3), NUM(4), 0);
		} else if (!strcmp(a[0], "put")) {
			NEED(3);
			do_put(a[1], a[2]);
		} else if (!strcmp(a[0], "compressed")) {
			NEED(4);
			write_file(a[1], NULL, "text", NUM(2), NUM(3), 1);
		} else if (!strcmp(a[0], "sparse")) {
			NEED(6);
			do_sparse(a[1], NUM(2), NUM(3), NUM(4), NUM(5));
		} else if (!strcmp(a[0], "interleave")) {
			NEED(6);
			do_interleave(a[1], a[2], NUM(3), NUM(4), (int)NUM(5));
		} else if (!strcmp(a[0], "ads")) {
			NEED(6);
			write_file(a[1], a[2], a[3], NUM(4), NUM(5), 0);
		} else if (!strcmp(a[0], "link")) {
			NEED(3);
			do_link(a[1], a[2]);
		} else if (!strcmp(a[0], "delete")) {
			NEED(2);
			do_delete(a[1]);
		} else if (!strcmp(a[0], "deltree")) {
			NEED(2);
			do_deltree(a[1]);
		} else if (!strcmp(a[0], "reuse_record")) {
			NEED(6);
			do_reuse_record(a[1], a[2], a[3], NUM(4), NUM(5));
		} else if (!strcmp(a[0], "reuse_clusters")) {
			NEED(6);
			do_reuse_clusters(a[1], a[2], a[3], NUM(4), NUM(5));
		} else {
			die("unknown command %s", a[0]);
		}
	}
	fclose(rf);
	/* Rereads the layout of every live row now that all writes are done, so runs and flags match
	   the final image. Deleted rows keep the snapshot taken when they were deleted. */
	for (int i = 0; i < nentries; i++)
		snapshot(&entries[i]);
	struct stat st;
	if (stat(argv[1], &st))
		die("cannot stat %s", argv[1]);
	write_manifest(argv[3], argv[1], st.st_size);
	/* FALSE requests a normal, unforced unmount; a failure still ends with status 1. */
	if (ntfs_umount(vol, FALSE))
		die("cannot close the volume");
	return 0;
}
