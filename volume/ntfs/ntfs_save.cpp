// NtfsVolume: saving records, their streams and folders to host files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "commonfs_funcs.h"
#include "drive_infos.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"
#include "ntfs/ntfs_volume.h"
#include "text.h"
#include "unique_name.h"

namespace undelix {

namespace fs = std::filesystem;

namespace {

// Saves copy in 1 MiB blocks: 60 KiB ones cost a read call per 15 clusters on large files.
constexpr int64_t kCopyBlock = 1 << 20;

// Byte totals of a save: declared lengths come from disk, so the sums saturate.
int64_t AddBytes(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

}  // namespace

struct NtfsVolume::SaveCtx {
    bool sizing = false;
    bool failed = false;  // some file or folder could not be written in full; the rest goes on
    bool stop = false;    // the host asked to stop
    std::u16string path;  // the volume path of the record being saved
    std::unordered_set<NtfsMftRecord*> onStack;
    std::vector<std::byte> buf;
};

int64_t NtfsVolume::RecycleEntry(PItemData entry, const fs::path& DestinationFolder, bool RestoreExistingFiles) {
    if (!entry || entry->lEntryID < 0) return 0;
    NtfsMftRecord* rec = FindRecord(entry->lEntryID, entry->lEntryIDEx);
    if (!rec) return 0;
    std::u16string name = entry->strFileName ? std::u16string(entry->strFileName) : std::u16string(rec->DummyFilename());
    if (entry == rootEntry_ || rec->refnr() == 5) name = std::u16string(1, drive_ == u'\\' ? u'_' : drive_);
    const std::u16string path = entry->strFullPath ? std::u16string(entry->strFullPath) : name;
    BeginRecycling(path, 0);
    int64_t result = 0;
    SaveCtx ctx;
    readCancelled_ = false;
    try {
        ctx.sizing = true;
        totalRecyclingSize_ = SaveRecord(rec, DestinationFolder, name, RestoreExistingFiles, true, ctx);
        ctx = SaveCtx{};
        ctx.buf.resize(kCopyBlock);
        ctx.path = path;
        std::error_code ec;
        if (!fs::is_directory(DestinationFolder, ec)) {
            fs::create_directories(DestinationFolder, ec);
            if (ec || !fs::is_directory(DestinationFolder)) {
                currentData_ = path;
                ReportFileFailed(DestinationFolder, ec ? ec.message() : "not a folder", 0, 0);
                ctx.failed = true;
            }
        }
        if (!ctx.failed) result = SaveRecord(rec, DestinationFolder, name, RestoreExistingFiles, false, ctx);
    } catch (const std::exception& e) {
        Log(std::string("NTFS: save failed: ") + e.what());
        ctx.failed = true;
    }
    EndRecycling();
    return ctx.failed || ctx.stop ? -1 : result;
}

// A damaged length must not turn into gigabytes of invented zeros on the destination: a save
// writes no more than the attribute's runs describe.
int64_t NtfsVolume::SavableLength(NtfsAttribute* data, const fs::path* target) {
    const int64_t len = data->DataLen();
    if (!data->NonResident()) return len;
    const int64_t mapped = static_cast<NtfsNonResidentAttribute*>(data)->MappedBytes();
    if (len <= mapped) return len;
    if (target)
        Log("NTFS: " + target->string() + ": declared length " + std::to_string(len) + " exceeds the " +
            std::to_string(mapped) + " bytes its runs describe; only those are written");
    return mapped;
}

// Copies one data attribute into a new file named `hostName` in `folder` and reports how it
// ended.  The host path it was written under (empty when it failed).
fs::path NtfsVolume::SaveStream(NtfsAttribute* data, const fs::path& folder, const std::string& hostName,
                                 SaveCtx& ctx, int64_t& written) {
    written = 0;
    const int64_t len = data ? SavableLength(data, nullptr) : 0;
    // The size the listing shows; a file that yields fewer bytes is never saved under its name.
    const int64_t listed = data ? data->DataLen() : 0;
    std::string err;
    PartFile f = PartFile::Create(folder, hostName, &err);
    if (!f.Valid()) {
        if (ReportFileFailed(f.IntendedPath(), err, 0, listed)) ctx.stop = true;
        ctx.failed = true;
        return {};
    }
    if (listed > 0 && !undeleteSupport_) err = "the volume was opened without undelete support; its data is not readable";
    if (len > 0 && err.empty()) {
        (void)SavableLength(data, &f.PartPath());
        NtfsDataStream* s = data->Stream();
        s->Seek(0, SeekOrigin::Begin);
        while (written < len) {
            const int64_t n = s->Read(ctx.buf.data(), std::min<int64_t>(kCopyBlock, len - written));
            if (n <= 0) {
                // A cancel ends the save; a file that cannot be read further (a damaged or
                // truncated volume) keeps its readable part and the save goes on with the next.
                const bool stopped = SaveStopped() || readCancelled_;
                if (readCancelled_) ctx.stop = true;
                err = stopped ? "stopped" : "cannot read the volume at byte " + std::to_string(written) + " of the file";
                break;
            }
            if (!f.Write(ctx.buf.data(), size_t(n), &err)) break;
            written += n;
        }
        written = static_cast<int64_t>(f.Written());
    }
    if (err.empty() && written < listed)
        err = "only " + std::to_string(written) + " of " + std::to_string(listed) +
              " bytes could be read: the file's cluster runs end there";
    fs::path done;
    if (err.empty()) done = f.Commit(&err);
    if (done.empty()) {
        const fs::path left = f.Abandon();
        if (ReportFileFailed(left.empty() ? f.IntendedPath() : left, err, left.empty() ? 0 : written, listed))
            ctx.stop = true;
        if (SaveStopped()) ctx.stop = true;
        ctx.failed = true;
        return {};
    }
    if (ReportFileSaved(done, written, listed)) ctx.stop = true;
    return done;
}

int64_t NtfsVolume::SaveRecord(NtfsMftRecord* rec, const fs::path& destination, std::u16string_view name,
                                bool includeAll, bool sizingOnly, SaveCtx& ctx) {
    if (ctx.stop) return 0;
    if (!sizingOnly) currentData_ = ctx.path;
    if (rec->FisDir) {
        if (ctx.onStack.count(rec)) return 0;  // a folder loop
        ctx.onStack.insert(rec);
        fs::path target = destination / SafeHostName(name);
        if (!sizingOnly) {
            std::string err;
            target = MakeChildFolder(destination, name, &err);
            if (target.empty()) {
                if (ReportFileFailed(destination / SafeHostName(name), err, 0, 0)) ctx.stop = true;
                ctx.failed = true;
                ctx.onStack.erase(rec);
                return 0;
            }
        }
        int64_t total = 0;
        const size_t pathLen = ctx.path.size();
        for (NtfsMftRecord* child : rec->Children()) {
            if (ctx.stop) break;
            if (!(includeAll || child->deleted_ || child->hasDeletedChilds_)) continue;
            if (child->refnr() < kFirstUserRecord) continue;  // the metadata files are never listed either
            std::u16string childName;
            if (child->fileNameCount_ == 0) {
                childName = std::u16string(child->DummyFilename());
            } else if (child->FisDir) {
                childName = std::u16string(child->FileName(0)->Filename());
            } else {
                NtfsFileNameAttribute* pick = nullptr;
                for (int k = 0; k < child->fileNameCount_; ++k) {
                    NtfsFileNameAttribute* fn = child->FileName(k);
                    if (fn->ParentRefNr() == rec->refnr() && fn->ParentSeqNr() == rec->seqNr_) {
                        pick = fn;
                        break;
                    }
                }
                if (!pick) pick = child->FileName(child->fileNameCount_ - 1);
                childName = std::u16string(pick->Filename());
            }
            if (!sizingOnly) {
                if (ctx.path.empty() || ctx.path.back() != u'\\') ctx.path += u'\\';
                ctx.path += childName;
            }
            total = AddBytes(total, SaveRecord(child, target, childName, includeAll, sizingOnly, ctx));
            ctx.path.resize(pathLen);
        }
        ctx.onStack.erase(rec);
        return total;
    }
    const std::string hostName = SafeHostName(name);
    if (!rec->HasDataAttribute()) {
        if (!sizingOnly) {
            int64_t written = 0;
            SaveStream(nullptr, destination, hostName, ctx, written);
        }
        return 0;
    }
    int64_t total = 0;
    std::string mainName;  // host name the unnamed stream was written under
    for (auto* a : rec->Attributes()) {
        if (ctx.stop) break;
        if (a->AttributeType() != kNtfsAttrData) continue;
        if (sizingOnly) {
            total = AddBytes(total, SavableLength(a, nullptr));
            continue;
        }
        int64_t written = 0;
        if (a->AttributeName().empty()) {
            const fs::path done = SaveStream(a, destination, hostName, ctx, written);
            if (mainName.empty() && !done.empty()) mainName = done.filename().string();
            total = AddBytes(total, written);
            continue;
        }
        const std::u16string base = mainName.empty() ? std::u16string(name) : ToUtf16(mainName);
        const std::u16string stream(a->AttributeName());
        std::string streamName = SafeHostName(base + u":" + stream);
        {
            // A destination that cannot hold the colon gets "name_stream".  File systems refuse
            // it in their own words (EINVAL from vfat, ENOENT from exfat-fuse, EACCES from some
            // network shares): any failure counts, and a real fault shows again on the fallback.
            std::string err;
            PartFile probe = PartFile::Create(destination, streamName, &err);
            if (!probe.Valid()) streamName = SafeHostName(base + u"_" + stream);
            probe.Abandon();
        }
        // The stream is reported as "path:stream", so a host finds its own record and quality.
        currentData_ = ctx.path + u":" + stream;
        SaveStream(a, destination, streamName, ctx, written);
        currentData_ = ctx.path;
        total = AddBytes(total, written);
    }
    return total;
}

}  // namespace undelix
