#include "ntfs/ntfs_types.h"

#include "commonfs_funcs.h"

namespace undelix {

// ---------------------------------------------------------------------------------------------
// Data runs

bool DecodeDataRuns(Bytes runs, int64_t totalClusters, int64_t startVcn, int64_t endVcn, std::vector<DataRun>& out) {
    size_t pos = 0;
    int64_t lcn = 0;
    int64_t dropped = 0;
    int64_t vcns = 0;
    int64_t extentClusters;  // VCNs come from disk: a wrapping range counts as unbounded
    if (__builtin_sub_overflow(endVcn, startVcn, &extentClusters) ||
        __builtin_add_overflow(extentClusters, int64_t{1}, &extentClusters))
        extentClusters = INT64_MAX;
    while (pos < runs.size()) {
        const uint8_t header = std::to_integer<uint8_t>(runs[pos]);
        if (header == 0) return true;
        const unsigned L = header & 0x0F;
        const unsigned O = header >> 4;
        if (L == 0 || L > 8 || O > 8) return false;
        if (size_t{1} + L + O > runs.size() - pos) return false;  // would pass the attribute
        const auto len = ReadLEn(runs, pos + 1, L);
        if (!len || *len == 0 || *len > uint64_t(INT64_MAX)) return false;
        DataRun run;
        run.Length = int64_t(*len);
        if (__builtin_add_overflow(vcns, run.Length, &vcns)) return false;
        if (O == 0) {
            run.Kind = 1;
            run.FirstCluster = lcn;
        } else {
            const uint64_t raw = *ReadLEn(runs, pos + 1 + L, O);
            int64_t delta = int64_t(raw);
            if (O < 8 && ((raw >> (8 * O - 1)) & 1)) delta = int64_t(raw | (~uint64_t{0} << (8 * O)));
            int64_t next;
            if (__builtin_add_overflow(lcn, delta, &next)) return false;
            lcn = next;
            run.FirstCluster = lcn;
            int64_t end;
            // Keep a run that ends on the volume's last cluster; drop one that starts on the
            // boot cluster, below 0, or ends past the volume.
            if (lcn <= 0 || __builtin_add_overflow(lcn, run.Length, &end) || (totalClusters > 0 && end > totalClusters)) {
                run.Kind = 2;
                if (__builtin_add_overflow(dropped, run.Length, &dropped)) dropped = INT64_MAX;
            }
        }
        out.push_back(run);
        pos += 1 + L + O;
        if (dropped >= extentClusters && endVcn > 0) return true;
    }
    return false;  // no end marker inside the attribute
}

}  // namespace undelix
