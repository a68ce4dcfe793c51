/*
 * Recognizes FAT and NTFS boot sectors and reads just enough of a volume to describe it.
 * ParseFatBpb and ParseNtfsBoot check sector 0 and return its geometry, or nullopt with a reason
 * through the optional `why` pointer. ProbeFat and ProbeNtfs read sector 0 from a VolumeSource,
 * run it through those parsers, and then look further. NTFS repairs MFT record 0 with the
 * update-sequence fixup, decodes the $MFT data runs and follows them to records 3 and 6 for the
 * label and allocation bitmap. FAT reads the first FAT copy and derives a free count and an
 * optional bitmap. Once the boot sector parses, later read failures are logged and a partial probe
 * is returned instead of nullopt.
 */
#include "boot_sector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "log.h"

namespace undelix {
namespace {

// Writes only when the caller passed a pointer; returning void lets callers write `return
// Why(...), std::nullopt` as one expression.
void Why(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// The OEM id is the 8 bytes at offset 3, so at least 11 bytes must exist.
bool OemIs(Bytes s, const char* oem) {
    return s.size() >= 11 && std::memcmp(s.data() + 3, oem, 8) == 0;
}

// Reads at most 11 bytes, stopping early at the end of `s`. Trailing spaces and NULs are dropped,
// bytes outside printable ASCII become '_', and "NO NAME" counts as no label. For example, "DATA"
// padded with seven spaces becomes "DATA".
std::string TrimLabel(Bytes s, size_t off) {
    std::string label;
    for (size_t i = 0; i < 11 && off + i < s.size(); ++i) label += static_cast<char>(s[off + i]);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
    for (char& c : label)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '_';
    if (label == "NO NAME") label.clear();
    return label;
}

// Both bounds are inclusive, and has_single_bit rejects 0. For example, 2048 passes and 1536
// fails.
bool PowerOfTwoIn(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi && std::has_single_bit(v); }

}  // namespace

std::optional<FatBpb> ParseFatBpb(Bytes s, std::string* why) {
    // Every fixed offset read below lies in the first 512 bytes, so the length is checked before
    // any of them.
    if (s.size() < 512) return Why(why, "boot sector shorter than 512 bytes"), std::nullopt;
    // exFAT and NTFS sectors can also carry a jump and the signature, so their OEM ids are ruled
    // out before the weaker test below.
    if (OemIs(s, "EXFAT   ")) return Why(why, "exFAT boot sector"), std::nullopt;
    if (OemIs(s, "NTFS    ")) return Why(why, "NTFS boot sector"), std::nullopt;
    const auto jump = std::to_integer<uint8_t>(s[0]);
    const bool signature = LE<uint16_t>(s, 510) == 0xAA55;
    // A sector is rejected only when it has neither a recognized jump opcode nor the signature;
    // either one alone is enough.
    if (jump != 0xEB && jump != 0xE9 && !signature) return Why(why, "no jump instruction and no 0x55AA signature"), std::nullopt;
    FatBpb b;
    b.bytes_per_sector = LE<uint16_t>(s, 11);
    b.sectors_per_cluster = LE<uint8_t>(s, 13);
    b.reserved_sectors = LE<uint16_t>(s, 14);
    b.number_of_fats = LE<uint8_t>(s, 16);
    b.root_entry_count = LE<uint16_t>(s, 17);
    const uint16_t total16 = LE<uint16_t>(s, 19);
    const uint32_t total32 = LE<uint32_t>(s, 32);
    // The 32-bit count wins whenever it is nonzero. For example, total16 = 0 and total32 = 1048576
    // gives 1048576.
    b.total_sectors = total32 != 0 ? total32 : total16;
    const uint16_t fat16size = LE<uint16_t>(s, 22);
    // The FAT32 layout is chosen solely by a zero 16-bit FAT size; the FAT size is then taken from
    // offset 36.
    b.fat32_layout = fat16size == 0;
    b.sectors_per_fat = b.fat32_layout ? LE<uint32_t>(s, 36) : fat16size;

    if (!PowerOfTwoIn(b.bytes_per_sector, 512, 4096))
        return Why(why, "bytes per sector " + std::to_string(b.bytes_per_sector) + " is not 512..4096"), std::nullopt;
    if (!PowerOfTwoIn(b.sectors_per_cluster, 1, 128))
        return Why(why, "sectors per cluster " + std::to_string(b.sectors_per_cluster) + " is not a power of two"), std::nullopt;
    if (b.reserved_sectors == 0) return Why(why, "no reserved sectors"), std::nullopt;
    if (b.number_of_fats == 0) return Why(why, "no FAT copies"), std::nullopt;
    if (b.sectors_per_fat == 0) return Why(why, "FAT size 0"), std::nullopt;
    if (b.total_sectors == 0) return Why(why, "total sectors 0"), std::nullopt;
    // Root directory sectors are rounded up. For example, 512 entries × 32 bytes / 512 gives 32
    // sectors, and a root_entry_count of 0 gives 0.
    const uint64_t root_secs = (uint64_t{b.root_entry_count} * 32 + b.bytes_per_sector - 1) / b.bytes_per_sector;
    // 64-bit arithmetic keeps 255 copies of a 2^32-sector FAT from wrapping.
    const uint64_t first_data = uint64_t{b.reserved_sectors} + uint64_t{b.number_of_fats} * b.sectors_per_fat + root_secs;
    // ProbeFat relies on this check: it subtracts first_data_sector from total_sectors without
    // guarding.
    if (first_data >= b.total_sectors)
        return Why(why, "data area starts at sector " + std::to_string(first_data) + ", past the " +
                            std::to_string(b.total_sectors) + " sectors of the volume"),
               std::nullopt;
    // Serial and label come only from an extended boot record marked 0x29 or 0x28, at 0x42 for the
    // FAT32 layout and 0x26 otherwise. Without the mark they stay 0 and empty.
    if (b.fat32_layout) {
        b.root_cluster = LE<uint32_t>(s, 44);
        if (LE<uint8_t>(s, 0x42) == 0x29 || LE<uint8_t>(s, 0x42) == 0x28) {
            b.serial = LE<uint32_t>(s, 0x43);
            b.label = TrimLabel(s, 0x47);
        }
    } else if (LE<uint8_t>(s, 0x26) == 0x29 || LE<uint8_t>(s, 0x26) == 0x28) {
        b.serial = LE<uint32_t>(s, 0x27);
        b.label = TrimLabel(s, 0x2B);
    }
    return b;
}

std::optional<NtfsBoot> ParseNtfsBoot(Bytes s, std::string* why) {
    if (s.size() < 512) return Why(why, "boot sector shorter than 512 bytes"), std::nullopt;
    if (!OemIs(s, "NTFS    ")) return Why(why, "no NTFS OEM id"), std::nullopt;
    NtfsBoot b;
    b.bytes_per_sector = LE<uint16_t>(s, 0x0B);
    // The lower bound here is 256, unlike the 512 used for FAT.
    if (!PowerOfTwoIn(b.bytes_per_sector, 256, 4096))
        return Why(why, "bytes per sector " + std::to_string(b.bytes_per_sector) + " out of range"), std::nullopt;
    const uint8_t spc = LE<uint8_t>(s, 0x0D);
    uint32_t sectors_per_cluster = spc;
    // A byte above 0x80 is a negative power of two. For example, 0xF4 gives shift 12, which is
    // 4096 sectors. 0x80 itself is taken literally as 128.
    if (spc > 0x80) {
        const unsigned shift = 256u - spc;
        if (shift > 20) return Why(why, "cluster size exponent out of range"), std::nullopt;
        sectors_per_cluster = 1u << shift;
    }
    // After the exponent branch, this check rejects only spc == 0 and non-powers such as 3.
    if (!PowerOfTwoIn(sectors_per_cluster, 1, 1u << 20)) return Why(why, "sectors per cluster 0"), std::nullopt;
    const uint64_t bpc = uint64_t{sectors_per_cluster} * b.bytes_per_sector;
    // For example, 4096 sectors × 512 bytes is exactly 2 MiB and passes, while 4096 × 1024 fails.
    if (bpc > (1u << 21)) return Why(why, "cluster size above 2 MiB"), std::nullopt;
    b.bytes_per_cluster = static_cast<uint32_t>(bpc);
    b.total_sectors = LE<uint64_t>(s, 0x28);
    b.mft_lcn = static_cast<int64_t>(LE<uint64_t>(s, 0x30));
    b.mft2_lcn = static_cast<int64_t>(LE<uint64_t>(s, 0x38));
    // A negative value is a log2 byte count: 0xF6 gives -10, which is 1024 bytes. A positive value
    // counts clusters: 1 with 4096-byte clusters is 4096 bytes. A shift of 31 or more yields 0,
    // which the range check then rejects.
    auto size_of = [&](int8_t v) -> uint64_t {
        if (v < 0) {
            const int shift = -v;
            return shift < 31 ? (uint64_t{1} << shift) : 0;
        }
        return uint64_t(v) * b.bytes_per_cluster;
    };
    const uint64_t rec = size_of(static_cast<int8_t>(LE<uint8_t>(s, 0x40)));
    // The size is clamped to 2^31 before narrowing to 32 bits, so a large product cannot be
    // truncated into the accepted range.
    if (!PowerOfTwoIn(static_cast<uint32_t>(std::min<uint64_t>(rec, 1u << 31)), 256, 65536))
        return Why(why, "file record size " + std::to_string(rec) + " out of range"), std::nullopt;
    b.record_size = static_cast<uint32_t>(rec);
    // The index block size gets no range check, only a clamp to 32 bits.
    b.index_block_size = static_cast<uint32_t>(std::min<uint64_t>(size_of(static_cast<int8_t>(LE<uint8_t>(s, 0x44))), UINT32_MAX));
    b.serial = LE<uint64_t>(s, 0x48);
    if (b.total_sectors == 0) return Why(why, "total sectors 0"), std::nullopt;
    const uint64_t total_clusters = b.total_sectors / sectors_per_cluster;
    // Cluster 0 and negative LCNs are rejected along with any LCN at or past the last cluster.
    if (b.mft_lcn <= 0 || static_cast<uint64_t>(b.mft_lcn) >= total_clusters)
        return Why(why, "MFT cluster " + std::to_string(b.mft_lcn) + " outside the volume"), std::nullopt;
    return b;
}

// The update-sequence count includes the sequence number itself, so `count - 1` blocks are
// protected. Each block's last word must equal the sequence number. For example, a 1024-byte
// record with count 3 has 2 blocks of 512 bytes each.
bool NtfsFixupValid(std::span<const std::byte> rec, std::string* why) {
    const Bytes r(rec.data(), rec.size());
    if (rec.size() < 48) return Why(why, "record too short"), false;
    const uint16_t usa_ofs = LE<uint16_t>(r, 4);
    const uint16_t usa_count = LE<uint16_t>(r, 6);
    if (usa_count < 2) return Why(why, "update sequence count " + std::to_string(usa_count)), false;
    if (usa_ofs % 2 != 0 || size_t{usa_ofs} + size_t{usa_count} * 2 > rec.size())
        return Why(why, "update sequence array at " + std::to_string(usa_ofs) + " outside the record"), false;
    const size_t blocks = usa_count - 1u;
    // The record must split evenly into protected blocks, or the stride would not land each check
    // word on a block end.
    if (rec.size() % blocks != 0) return Why(why, "record size not a multiple of the update sequence blocks"), false;
    const size_t stride = rec.size() / blocks;
    if (stride < 256 || stride % 2 != 0) return Why(why, "update sequence stride " + std::to_string(stride)), false;
    // The array must end before the first protected word, or writing saved words back would
    // overwrite array entries still to be read.
    if (size_t{usa_ofs} + size_t{usa_count} * 2 > stride - 2)
        return Why(why, "update sequence array overlaps its first protected word"), false;
    const uint16_t usn = LE<uint16_t>(r, usa_ofs);
    for (size_t i = 1; i <= blocks; ++i) {
        // The last word of block i. With stride 512, block 1 is at 510 and block 2 at 1022.
        const size_t pos = i * stride - 2;
        if (LE<uint16_t>(r, pos) != usn)
            return Why(why, "update sequence mismatch in block " + std::to_string(i)), false;
    }
    return true;
}

bool NtfsApplyFixup(std::span<std::byte> rec, std::string* why) {
    // Validation must come first, since it proves that the offsets used below lie inside the
    // record.
    if (!NtfsFixupValid(rec, why)) return false;
    const size_t blocks = LE<uint16_t>(Bytes(rec.data(), rec.size()), 6) - 1u;
    const size_t stride = rec.size() / blocks;
    const uint16_t usa_ofs = LE<uint16_t>(Bytes(rec.data(), rec.size()), 4);
    for (size_t i = 1; i <= blocks; ++i) {
        const size_t pos = i * stride - 2;
        // Saved word i sits at usa_ofs + 2i, right after the sequence number, and replaces the
        // check word at the end of block i.
        std::memcpy(rec.data() + pos, rec.data() + usa_ofs + 2 * i, 2);
    }
    return true;
}

// The low nibble of a header is the byte count of the length field, and the high nibble that of a
// signed LCN delta from the previous run.
std::vector<NtfsRun> DecodeRunList(Bytes runs, bool* complete) {
    std::vector<NtfsRun> out;
    // The flag is cleared first, so every return except the 0 header reports an incomplete list.
    if (complete) *complete = false;
    size_t pos = 0;
    int64_t lcn = 0;
    while (pos < runs.size()) {
        const uint8_t header = std::to_integer<uint8_t>(runs[pos]);
        if (header == 0) {
            if (complete) *complete = true;
            return out;
        }
        const unsigned len_size = header & 0x0F;
        const unsigned off_size = header >> 4;
        // A length field of 0 bytes is malformed, and more than 8 bytes cannot fit 64 bits.
        if (len_size == 0 || len_size > 8 || off_size > 8) return out;
        const auto length = ReadLEn(runs, pos + 1, len_size);
        if (!length || *length == 0 || *length > uint64_t(INT64_MAX)) return out;
        NtfsRun run;
        run.length = static_cast<int64_t>(*length);
        // A sparse run has no offset field and leaves the running LCN unchanged, so the next delta
        // still counts from the last real run.
        if (off_size == 0) {
            run.sparse = true;
            run.lcn = lcn;
        } else {
            const auto raw = ReadLEn(runs, pos + 1 + len_size, off_size);
            if (!raw) return out;
            int64_t delta = static_cast<int64_t>(*raw);
            // Sign extension for fields shorter than 8 bytes. For example, a 2-byte raw value of
            // 0xFF00 has its top bit set and becomes -256.
            if (off_size < 8 && (*raw >> (8 * off_size - 1)) & 1) delta = static_cast<int64_t>(*raw | (~uint64_t{0} << (8 * off_size)));
            int64_t next;
            // An overflowing or negative LCN ends the list here, leaving `complete` false.
            if (__builtin_add_overflow(lcn, delta, &next) || next < 0) return out;
            lcn = next;
            run.lcn = lcn;
        }
        out.push_back(run);
        pos += 1 + len_size + off_size;
    }
    return out;
}

namespace {

// `whole` spans the full attribute, header included; `name` is the attribute name as UTF-16 code
// units.
struct AttrView {
    uint32_t type = 0;
    bool nonresident = false;
    std::u16string name;
    Bytes whole;
};

// Walks the attributes of a fixed-up record; stops at the end marker, at a zero length or at
// an attribute that runs past the record.
template <typename F>
void ForEachAttribute(Bytes rec, F&& f) {
    // The first attribute offset is at 0x14, and the used size at 0x18 is clamped to the buffer.
    size_t off = LE<uint16_t>(rec, 0x14);
    const size_t used = std::min<size_t>(LE<uint32_t>(rec, 0x18), rec.size());
    while (off + 8 <= used) {
        const uint32_t type = LE<uint32_t>(rec, off);
        if (type == 0xFFFFFFFF) return;
        const uint32_t len = LE<uint32_t>(rec, off + 4);
        // The minimum of 16 also stops a zero length from looping forever on the same offset.
        if (len < 16 || len > used - off) return;
        AttrView a;
        a.type = type;
        a.whole = rec.subspan(off, len);
        a.nonresident = LE<uint8_t>(a.whole, 8) != 0;
        const uint8_t name_len = LE<uint8_t>(a.whole, 9);
        const uint16_t name_off = LE<uint16_t>(a.whole, 10);
        // A name that does not fit inside the attribute is left empty rather than read.
        if (name_len && size_t{name_off} + size_t{name_len} * 2 <= len)
            for (unsigned i = 0; i < name_len; ++i) a.name += static_cast<char16_t>(LE<uint16_t>(a.whole, name_off + 2 * i));
        // The callback returns false to end the walk early.
        if (!f(a)) return;
        off += len;
    }
}

std::optional<Bytes> ResidentValue(const AttrView& a) {
    if (a.nonresident) return std::nullopt;
    const uint32_t vlen = LE<uint32_t>(a.whole, 0x10);
    const uint16_t voff = LE<uint16_t>(a.whole, 0x14);
    // The check is written as a subtraction so that voff + vlen cannot wrap.
    if (voff > a.whole.size() || vlen > a.whole.size() - voff) return std::nullopt;
    return a.whole.subspan(voff, vlen);
}

std::vector<NtfsRun> RunsOf(const AttrView& a) {
    const uint16_t roff = LE<uint16_t>(a.whole, 0x20);
    if (roff >= a.whole.size()) return {};
    // No `complete` flag is requested, so a truncated list still yields the runs decoded before
    // it.
    return DecodeRunList(a.whole.subspan(roff));
}

// Reads `len` bytes at `offset` of a non-resident stream; sparse clusters read as zeros.
bool ReadRunBytes(VolumeSource& src, const std::vector<NtfsRun>& runs, uint32_t bpc, uint64_t offset,
                  std::span<std::byte> out) {
    // Runs cover consecutive VCNs from 0, so run_begin is the stream offset of a run's first
    // cluster. For example, with 4096-byte clusters and run lengths 2 and 3, offset 10000 skips
    // the first run (0..8191) and starts 1808 bytes into the second.
    size_t done = 0;
    uint64_t vcn_start = 0;
    for (const auto& run : runs) {
        const uint64_t run_bytes = uint64_t(run.length) * bpc;
        const uint64_t run_begin = vcn_start * bpc;
        vcn_start += uint64_t(run.length);
        while (done < out.size()) {
            const uint64_t want = offset + done;
            // Bytes before this run wait for a later one; the first run that contains `want`
            // copies until `out` is full or the run ends.
            if (want < run_begin || want >= run_begin + run_bytes) break;
            const uint64_t in_run = want - run_begin;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size() - done, run_bytes - in_run));
            if (run.sparse) {
                std::memset(out.data() + done, 0, n);
            } else if (!src.ReadAt(uint64_t(run.lcn) * bpc + in_run, out.data() + done, n)) {
                return false;
            }
            done += n;
        }
        if (done == out.size()) return true;
    }
    // A request that reaches past the last run returns false.
    return done == out.size();
}

}  // namespace

std::optional<NtfsProbe> ProbeNtfs(VolumeSource& src, bool want_bitmap, std::string* why) {
    // Only 512 bytes are read, whatever sector size the boot sector then declares.
    std::vector<std::byte> boot(512);
    if (!src.ReadAt(0, boot.data(), boot.size())) return Why(why, "boot sector unreadable"), std::nullopt;
    const auto b = ParseNtfsBoot(boot, why);
    if (!b) return std::nullopt;
    NtfsProbe p;
    auto& d = p.data;
    d.VolumeSerialNumber = static_cast<int64_t>(b->serial);
    d.NumberSectors = static_cast<int64_t>(std::min<uint64_t>(b->total_sectors, INT64_MAX));
    d.BytesPerSector = b->bytes_per_sector;
    d.BytesPerCluster = b->bytes_per_cluster;
    // bytes_per_cluster was built as a multiple of bytes_per_sector, so this division gives
    // sectors per cluster exactly.
    d.TotalClusters = static_cast<int64_t>(b->total_sectors / (b->bytes_per_cluster / b->bytes_per_sector));
    d.BytesPerFileRecordSegment = b->record_size;
    // Integer division gives 0 when a record is smaller than a cluster. For example, 1024 / 4096
    // is 0.
    d.ClustersPerFileRecordSegment = b->record_size / b->bytes_per_cluster;
    d.MftStartLcn = b->mft_lcn;
    d.Mft2StartLcn = b->mft2_lcn;

    // The boot sector alone makes the volume data; a damaged $MFT record 0 leaves the MFT
    // length, bitmap and label unknown, and the reader tells that case apart itself.
    std::vector<std::byte> rec(b->record_size);
    const uint64_t mft_pos = uint64_t(b->mft_lcn) * b->bytes_per_cluster;
    std::string rec_why;
    if (!src.ReadAt(mft_pos, rec.data(), rec.size())) {
        Log("NTFS probe: MFT record 0 unreadable on " + src.Describe());
        return p;
    }
    // rec_why is filled only by the fixup, so a missing FILE magic is logged without a reason.
    if (std::memcmp(rec.data(), "FILE", 4) != 0 || !NtfsApplyFixup(rec, &rec_why)) {
        Log("NTFS probe: MFT record 0 damaged on " + src.Describe() + (rec_why.empty() ? "" : ": " + rec_why));
        return p;
    }

    std::vector<NtfsRun> mft_runs;
    ForEachAttribute(rec, [&](const AttrView& a) {
        // Matches the unnamed non-resident $DATA attribute whose starting VCN (0x10) is 0; 0x38 in
        // that header holds the initialized size.
        if (a.type == 0x80 && a.name.empty() && a.nonresident && LE<uint64_t>(a.whole, 0x10) == 0) {
            d.MftValidDataLength = static_cast<int64_t>(std::min<uint64_t>(LE<uint64_t>(a.whole, 0x38), INT64_MAX));
            mft_runs = RunsOf(a);
            return false;
        }
        return true;
    });
    // Without these runs, records 3 and 6 cannot be located.
    if (mft_runs.empty()) {
        Log("NTFS probe: no data runs for $MFT on " + src.Describe());
        return p;
    }

    // Record n lies at n × record_size in the $MFT stream, reached only through the runs taken
    // from record 0. The buffer is zeroed and resized first, so the fixup sees a full-size record.
    auto read_record = [&](uint64_t n, std::vector<std::byte>& out) {
        out.assign(b->record_size, std::byte{0});
        return ReadRunBytes(src, mft_runs, b->bytes_per_cluster, n * b->record_size, out) &&
               std::memcmp(out.data(), "FILE", 4) == 0 && NtfsApplyFixup(out);
    };

    std::vector<std::byte> vol;
    // Record 3's attribute 0x60 holds the volume name as UTF-16 pairs; an odd trailing byte is
    // ignored.
    if (read_record(3, vol)) {
        ForEachAttribute(vol, [&](const AttrView& a) {
            if (a.type == 0x60) {
                if (auto v = ResidentValue(a))
                    for (size_t i = 0; i + 1 < v->size(); i += 2) p.label += static_cast<char16_t>(LE<uint16_t>(*v, i));
                return false;
            }
            return true;
        });
    }

    std::vector<std::byte> bm;
    // Record 6's unnamed $DATA is the cluster bitmap.
    if (read_record(6, bm)) {
        ForEachAttribute(bm, [&](const AttrView& a) {
            if (a.type != 0x80 || !a.name.empty()) return true;
            // One bit per cluster, rounded up. For example, 1000 clusters need 125 bytes and 1001
            // need 126.
            const uint64_t needed = (uint64_t(d.TotalClusters) + 7) / 8;
            if (a.nonresident) {
                const uint64_t real = LE<uint64_t>(a.whole, 0x30);
                const uint64_t n = std::min(real, needed);
                // The data size at 0x30 is capped both by `needed` and by the source size before
                // anything is allocated.
                if (n > 0 && n <= src.Size()) {
                    std::vector<std::byte> buf(n);
                    if (ReadRunBytes(src, RunsOf(a), b->bytes_per_cluster, 0, buf)) {
                        p.bitmap.resize(n);
                        std::memcpy(p.bitmap.data(), buf.data(), n);
                        p.bitmap_ok = true;
                    }
                }
            } else if (auto v = ResidentValue(a); v && !v->empty()) {
                p.bitmap.resize(std::min<uint64_t>(v->size(), needed));
                std::memcpy(p.bitmap.data(), v->data(), p.bitmap.size());
                p.bitmap_ok = true;
            }
            // The walk stops at the first unnamed $DATA attribute, whether or not its bitmap was
            // read.
            return false;
        });
    }
    if (p.bitmap_ok) {
        uint64_t used = 0;
        const uint64_t total = uint64_t(d.TotalClusters);
        // `whole` counts bytes fully covered by clusters. For example, 1001 clusters gives 125
        // whole bytes, and bit 1000 is then taken from byte 125 by the last loop.
        const uint64_t whole = std::min<uint64_t>(total / 8, p.bitmap.size());
        uint64_t i = 0;
        for (; i + 8 <= whole; i += 8) {  // a word at a time: a large volume has millions of bytes here
            uint64_t w;
            std::memcpy(&w, p.bitmap.data() + i, 8);
            used += uint64_t(std::popcount(w));
        }
        for (; i < whole; ++i) used += std::popcount(p.bitmap[i]);
        for (uint64_t i = whole * 8; i < total && i / 8 < p.bitmap.size(); ++i)
            used += (p.bitmap[i / 8] >> (i % 8)) & 1;
        d.FreeClusters = static_cast<int64_t>(total - used);
    } else {
        Log("NTFS probe: $Bitmap unreadable on " + src.Describe());
    }
    // The bitmap is still needed above for FreeClusters, so it is dropped only after counting.
    if (!want_bitmap) p.bitmap.clear();
    return p;
}

std::optional<FatProbe> ProbeFat(VolumeSource& src, bool want_bitmap, std::string* why) {
    std::vector<std::byte> boot(512);
    if (!src.ReadAt(0, boot.data(), boot.size())) return Why(why, "boot sector unreadable"), std::nullopt;
    auto bpb = ParseFatBpb(boot, why);
    if (!bpb) return std::nullopt;
    FatProbe p;
    p.bpb = *bpb;
    // This repeats ParseFatBpb's root-directory rounding, but in 32 bits.
    const uint32_t root_secs = (uint32_t{bpb->root_entry_count} * 32 + bpb->bytes_per_sector - 1) / bpb->bytes_per_sector;
    p.first_data_sector = bpb->reserved_sectors + bpb->number_of_fats * bpb->sectors_per_fat + root_secs;
    // No underflow is possible here, since ParseFatBpb rejected any data area at or past
    // total_sectors.
    p.cluster_count = (bpb->total_sectors - p.first_data_sector) / bpb->sectors_per_cluster;
    const unsigned bits = FatEntryBits(bpb->fat32_layout, p.cluster_count);
    const uint64_t fat_bytes = uint64_t{bpb->sectors_per_fat} * bpb->bytes_per_sector;
    const uint64_t fat_pos = uint64_t{bpb->reserved_sectors} * bpb->bytes_per_sector;
    // Entries 0 and 1 are reserved and clusters are numbered from 2, so the FAT has cluster_count
    // + 2 entries.
    const uint64_t entries = uint64_t{p.cluster_count} + 2;
    // A boot sector may claim far more clusters than the source holds: the bitmap covers only the
    // clusters that exist, and only the entries the FAT copy really has are looked at.
    const uint64_t source_sectors = src.Size() / bpb->bytes_per_sector;
    const uint64_t source_clusters =
        source_sectors > p.first_data_sector ? (source_sectors - p.first_data_sector) / bpb->sectors_per_cluster : 0;
    // The bitmap stops at clusters that exist in the source. A source too short to reach the data
    // area still maps the two reserved entries.
    const uint64_t mapped = std::min(entries, source_clusters + 2);
    // A 12-bit entry takes 1.5 bytes, rounded up. For example, 5 entries need (15 + 1) / 2 = 8
    // bytes.
    const uint64_t need = bits == 12 ? (entries * 3 + 1) / 2 : entries * (bits / 8);
    // The FAT copy is clipped to the end of the source, and is 0 bytes when it starts past that
    // end.
    const uint64_t readable = fat_pos < src.Size() ? std::min(fat_bytes, src.Size() - fat_pos) : 0;
    std::vector<std::byte> fat(static_cast<size_t>(std::min(readable, need)));
    if (!fat.empty() && src.ReadAt(fat_pos, fat.data(), fat.size())) {
        p.fat_ok = true;
        const Bytes f(fat);
        // Counts entries wholly inside the bytes read. For example, 8 bytes of FAT12 hold 16 / 3 =
        // 5 entries.
        const uint64_t present = std::min(entries, bits == 12 ? fat.size() * 2 / 3 : fat.size() / (bits / 8));
        if (want_bitmap) p.bitmap.assign((mapped + 7) / 8, 0);
        // Entry c of the copy; only called for 2 <= c < present, where it lies inside `fat`.
        auto entry = [&](uint64_t c) -> uint32_t {
            if (bits == 12) {
                // Entry c starts at byte floor(1.5c). Even entries take the low 12 bits and odd
                // ones the high 12 bits. For example, entry 3 starts at byte 4 and is w >> 4.
                const uint16_t w = LE<uint16_t>(f, c + c / 2, 0xFFFF);
                return (c & 1) ? (w >> 4) : (w & 0xFFF);
            }
            if (bits == 16) return LE<uint16_t>(f, c * 2, 1);
            // Only the low 28 bits of a FAT32 entry are compared with 0.
            return LE<uint32_t>(f, c * 4, 1) & 0x0FFFFFFF;
        };
        // Clusters 0 and 1, and entries beyond the FAT copy: nothing can be said of them.
        uint32_t free_count = 0;
        const uint64_t known = std::min(present, mapped);
        for (uint64_t c = 0; c < mapped; ++c) {
            // Clusters 0 and 1 and clusters with no readable entry count as used; only a readable
            // zero entry is free. Bit c of the bitmap marks cluster c as used.
            const bool used = c < 2 || c >= known || entry(c) != 0;
            if (!used) ++free_count;
            if (want_bitmap && used) p.bitmap[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
        }
        // When the FAT cannot be read, free_clusters stays 0 and fat_ok stays false.
        p.free_clusters = free_count;
    } else {
        Log("FAT probe: first FAT copy unreadable on " + src.Describe());
    }
    return p;
}

}  // namespace undelix
