// undelix-cli list: the entries of a folder, a selection or the whole volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text.h"
#include "cli_format.h"
#include "cli_shared.h"
#include "commands.h"
#include "host_checks.h"
#include "listing_order.h"
#include "session.h"
#include "source_checks.h"
#include "text.h"

namespace fs = std::filesystem;

namespace undelix::cli {

// Opens the session, lists the selection, then prints either a table with a header and a closing
// count, or one JSON object per line with neither; a failing Open or List returns its code at
// once.
int CmdList(const CliOptions& o) {
    CheckSourceLength(o);
    Session s(o);
    if (const int rc = s.Open(); rc != kOk) return rc;
    std::vector<PItemData> items;
    std::u16string base;
    if (const int rc = s.List(o.sel, items, base); rc != kOk) return rc;
    // The flag SortForListing returns is passed on to every JSON line.
    const bool pathsJoined = SortForListing(items);
    const RowStyle style{o.sel.date_type, o.human};
    if (!o.json) std::printf("%s\n", TableHeader(style).c_str());
    int64_t deleted = 0;
    std::string out;  // written a block of lines at a time
    for (PItemData i : items) {
        deleted += i->bisDeleted ? 1 : 0;
        if (o.json) {
            AppendItemJson(out, *i, pathsJoined);
        } else {
            AppendItemRow(out, *i, style);
        }
        out += '\n';
        // Output is flushed once the buffer reaches 65536 bytes, so memory stays bounded on large
        // listings while writes stay batched.
        if (out.size() >= (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!o.json) {
        std::printf("%s, %lld deleted\n", Count(static_cast<int64_t>(items.size()), "entry", "entries").c_str(),
                    static_cast<long long>(deleted));
        // Nothing deleted shown: say where deleted entries are, or that a deep scan may find some.
        if (deleted == 0 && !o.sel.existing && !g_interrupted) {
            // With -r or --all-deleted the listing already reached everything below, so the count
            // below is taken as 0; otherwise CountDeleted is asked with false, e.g. 3 found prints
            // the first hint.
            const int64_t below =
                o.sel.parent == ParentKind::AllDeleted || o.sel.recursive ? 0 : s.CountDeleted(o.sel, false);
            // A positive count below is reused; with --all-deleted 0 stands; otherwise
            // CountDeleted is asked with true, e.g. 0 below but 5 there prints the second hint.
            const int64_t anywhere = below > 0 || o.sel.parent == ParentKind::AllDeleted ? below : s.CountDeleted(o.sel, true);
            if (below > 0) {
                std::printf("%s below this folder: add -r, or use --all-deleted\n",
                            Count(below, "deleted entry", "deleted entries").c_str());
            } else if (anywhere > 0) {
                std::printf("%s elsewhere on the volume: use --all-deleted\n",
                            Count(anywhere, "deleted entry", "deleted entries").c_str());
            } else if (!o.deep) {
                const _VolumeFacts* f = s.Facts();
                // Only non-NTFS volumes with a known, non-zero size are checked for a fresh
                // format.
                if (f && f->eFileSystem != UNDELFS_FS_NTFS && f->lTotalSize > 0) {
                    Selection root;
                    const std::u16string none;
                    _EnumOptions eo = BuildEnumOptions(root, none, none, s.Root()->lEntryID, s.Root()->lEntryIDEx);
                    std::vector<PItemData> top;
                    s.Enumerate(eo, top);
                    // A root without a single entry on a volume that is nearly all free.
                    if (top.empty() && f->lFreeSize >= f->lTotalSize / 100 * 95)
                        std::printf("The volume looks freshly formatted: --deep searches its data area for the folders "
                                    "of an earlier file system\n");
                }
            }
        }
    }
    // The exit code comes from the final flush, so a write to stdout that fails at the end reports
    // kFailed.
    const int rc = std::fflush(stdout) == 0 ? kOk : kFailed;
    s.progress().Finish();  // what the session's end would write
    ExitWithoutTeardown(rc);
    return rc;
}

}  // namespace undelix::cli
