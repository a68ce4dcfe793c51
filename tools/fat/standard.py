"""The four main FAT images: one recipe, four geometries.

Allocation is steered so that the interesting cases are exact: mtools
allocates first-fit on FAT12/16 and (with the FSInfo hint cleared) on FAT32,
and clusters we mark bad for the duration of a write are skipped. Gaps made
that way stay reserved until the end, so later files are not split by them.
"""

import os
import tempfile

import fatimg
from manifest import content, entry


class Builder:
    def __init__(self, path, work):
        self.path = path
        self.work = work
        self.img = fatimg.Image(path)
        self.g = self.img.g
        self.C = self.g.cluster_size
        self.held = []          # gap clusters kept bad until finish()
        self.files = {}         # path -> bytes
        self.records = {}       # path -> dict captured while live
        self.deleted = set()
        self.traits = {}
        self.order = []

    # --- mtools wrappers ---------------------------------------------------
    def _mt(self, *args, hint=0xFFFFFFFF):
        self.img.set_fsinfo_hint(hint)
        self.img.data.flush()
        fatimg.run(*args)

    def _host(self, name, data):
        d = tempfile.mkdtemp(dir=self.work)
        p = os.path.join(d, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    @staticmethod
    def _mpath(path):
        return "::" + path.replace("\\", "/")

    def mkdir(self, path, traits=()):
        self._mt("mmd", "-i", self.path, self._mpath(path))
        self._note(path, None, traits)

    def put(self, path, data, traits=(), hint=0xFFFFFFFF):
        self.put_many([(path, data)], traits, hint)

    def put_many(self, items, traits=(), hint=0xFFFFFFFF):
        """Copy files into one folder with one mcopy, so they are allocated in order."""
        parent = items[0][0].rpartition("\\")[0]
        hosts = [self._host(p.rpartition("\\")[2], d) for p, d in items]
        self._mt("mcopy", "-i", self.path, *hosts, self._mpath(parent) + "/" if parent else "::/",
                 hint=hint)
        for p, d in items:
            self.files[p] = d
            self._note(p, d, traits)

    def put_fragmented(self, path, data, gaps_after):
        """Write a file whose run breaks after each of the given cluster counts."""
        first_free = self.img.free_clusters(2, self.g.cluster_count + 2)[0]
        gaps = [first_free + k + i for i, k in enumerate(gaps_after)]
        for c in gaps:
            self.img.set(c, fatimg.BAD)
        self.held += gaps
        self.put(path, data, ("fragmented",))

    def put_high(self, path, data, above):
        """Write a file whose first cluster lies above `above` (FAT32 only)."""
        self.put(path, data, ("high_cluster",), hint=above + 4)
        assert self.records[path]["first"] > above

    def _note(self, path, data, traits):
        self.order.append(path)
        self.traits[path] = set(traits)
        self.refresh(path, data)

    def refresh(self, path, data=None):
        """Capture (again) where an entry lives; a directory grows as it fills."""
        rec = self.img.lookup(path)
        chain = self.img.chain(rec["first"]) if rec["first"] else []
        rec["chain"] = chain
        self.records[path] = rec
        t = self.traits[path]
        if rec["long"] is not None:
            t.add("long_name")
        elif rec["lower"] & 0x18:
            t.add("lowercase_83")
        if any(ord(ch) > 127 for ch in path.rpartition("\\")[2]):
            t.add("unicode")
        if data is not None and len(data) == 0:
            t.add("empty")
        if len(chain) > 1 and any(b != a + 1 for a, b in zip(chain, chain[1:])):
            t.add("fragmented")
        if rec["first"] > 0xFFFF:
            t.add("high_cluster")
        if rec["long"] is not None:
            # Long-name records before the short record's own sector are easy to miss.
            units = len(rec["long"].encode("utf-16-le")) // 2
            lfn_start = rec["offset"] - 32 * -(-units // 13)
            if lfn_start // self.g.bps != rec["offset"] // self.g.bps:
                t.add("lfn_split_sector")

    def delete(self, path):
        self._mt("mdel", "-i", self.path, self._mpath(path))
        self.deleted.add(path)

    def deltree(self, path):
        self._mt("mdeltree", "-i", self.path, self._mpath(path))
        for p in self.order:
            if p == path or p.startswith(path + "\\"):
                self.deleted.add(p)
                if p != path:
                    self.traits[p].add("deleted_parent")

    def put_reusing(self, path, data, victim, index):
        """Write a one-cluster file into cluster `index` of the deleted file `victim`."""
        target = self.records[victim]["chain"][index]
        blocked = [c for c in self.img.free_clusters(2, target)]
        for c in blocked:
            self.img.set(c, fatimg.BAD)
        self.put(path, data)
        for c in blocked:
            self.img.set(c, 0)
        got = self.records[path]["chain"]
        assert got == [target], (got, target)

    def finish(self):
        for c in self.held:
            self.img.set(c, 0)
        g = self.g
        if g.fat32_layout:
            base = g.fsinfo_sector * g.bps
            free = sum(1 for c in range(2, g.cluster_count + 2) if self.img.get(c) == 0)
            self.img.data[base + 0x1E8:base + 0x1EC] = free.to_bytes(4, "little")
            self.img.data[base + 0x1EC:base + 0x1F0] = (0xFFFFFFFF).to_bytes(4, "little")
        self.img.close()

    # --- manifest ------------------------------------------------------------
    def entries(self):
        img = fatimg.Image(self.path)
        out = []
        for p in self.order:
            rec = self.records[p]
            data = self.files.get(p)
            t = set(self.traits[p])
            deleted = p in self.deleted
            extra = {"short_name": rec["short"], "first_cluster": rec["first"],
                     "clusters": len(rec["chain"])}
            if deleted and rec["chain"]:
                used = sum(1 for c in rec["chain"] if img.get(c) != 0)
                extra["clusters_reused"] = used
                if used:
                    t.add("reused")
                if data is not None:
                    # What a reader that assumes a contiguous run gets back.
                    if used == 0 and img.read_contiguous(rec["first"], len(data)) == data:
                        t.add("intact")
            if data is None:
                out.append(entry(p, is_dir=True, deleted=deleted, traits=t, **extra))
            else:
                out.append(entry(p, data=data, deleted=deleted, traits=t, **extra))
        img.close()
        return out


def build(path, work, fat_bits, kib, spc, label):
    fatimg.mkfs(path, kib, fat_bits, label, spc=spc)
    b = Builder(path, work)
    C = b.C
    seed = os.path.basename(path)

    def data(name, size):
        return content(f"{seed}/{name}", size)

    b.mkdir("DOCS")
    b.mkdir("DOCS\\Archive")
    b.mkdir("DOCS\\Archive\\Old Letters")
    b.put("DOCS\\Report 2024.txt", data("report", 3 * C + 100))
    b.put("DOCS\\Archive\\Old Letters\\letter to grandma.txt", data("grandma", 700))
    b.put("DOCS\\Archive\\BUDGET.XLS", data("budget", 2 * C))
    b.put("readme.txt", data("readme", 300))
    b.put("Ünïcødé ファイル.txt", data("unicode", 1000))
    b.mkdir("Фото")
    b.put("Фото\\снимок 01.jpg", data("photo", 2 * C + 5))
    b.put("EMPTY.DAT", b"")

    # Live file in three runs.
    b.put_fragmented("FRAG.BIN", data("frag", 6 * C - 17), (2, 4))

    # A directory of several clusters; its clusters interleave with its files.
    per_cluster = C // 32
    n = max(12, 3 * per_cluster // 4 + 4)
    b.mkdir("MANY", ("multi_cluster",))
    b.put_many([(f"MANY\\Entry number {i:03d} with a long name.txt", data(f"many{i}", 100 + i))
                for i in range(n)])
    b.refresh("MANY")

    # To be deleted.
    b.mkdir("OLDTREE")
    b.put("OLDTREE\\Letter to Bob.txt", data("bob", C + 50))
    b.put("OLDTREE\\DATA.BIN", data("olddata", 3 * C))
    b.mkdir("OLDTREE\\SUB")
    b.put("OLDTREE\\SUB\\inner.txt", data("inner", 200))
    b.put_fragmented("DELFRAG.BIN", data("delfrag", 5 * C - 3), (2,))
    b.put("REUSED.BIN", data("reused", 4 * C - 10))
    b.put("Deleted report.txt", data("delreport", 2 * C + 7))
    if fat_bits == 32:
        b.put_high("HIGH.BIN", data("high", 3 * C + 1), 0x10000)

    b.deltree("OLDTREE")
    b.delete("DELFRAG.BIN")
    b.delete("REUSED.BIN")
    b.delete("Deleted report.txt")
    if fat_bits == 32:
        b.delete("HIGH.BIN")

    # DOCS saw no deletion, so mtools takes a fresh slot there, not a deleted one.
    b.put_reusing("DOCS\\NEWFILE.BIN", data("newfile", C - 1), "REUSED.BIN", 2)
    b.finish()
    return b
