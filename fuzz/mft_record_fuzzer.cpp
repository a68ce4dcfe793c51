// One MFT record: the update-sequence check and repair, then the record and its attributes
// built from whatever survived.  Inputs up to 1024 bytes are 1 KiB records, longer ones 4 KiB
// records (zero-padded).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_types.h"
#include "ntfs/ntfs_volume.h"

namespace {

using namespace undelix;

void BuildAndAsk(NtfsVolume& volume, const uint8_t* data, size_t size) {
    const size_t recSize = size <= 1024 ? 1024 : 4096;
    std::vector<std::byte> rec(recSize, std::byte{0});
    std::copy_n(reinterpret_cast<const std::byte*>(data), std::min(size, recSize), rec.begin());
    volume.DoFixUp(rec);

    NtfsMftRecord r(&volume, rec.data(), rec.size(), 64, true);
    for (size_t i = 0; i < r.AttributeCount(); ++i) {
        NtfsAttribute* a = r.GetAttribute(i);
        if (!a) __builtin_trap();
        (void)a->AttributeName().size();
        if (a->DataLen() < 0) __builtin_trap();
        if (a->NonResident()) {
            auto* nr = static_cast<NtfsNonResidentAttribute*>(a);
            for (const auto& part : nr->DataRunParts())
                for (const auto& run : part.DataRuns())
                    if (run.Length <= 0) __builtin_trap();
        }
    }
    for (int n = 0; n < r.FileNameCount(); ++n) {
        NtfsFileNameAttribute* fn = r.FileName(n);
        if (!fn) __builtin_trap();
        if (fn->Filename().size() > 255) __builtin_trap();
        (void)fn->ParentRefNr();
        (void)fn->CreateTime();
    }
    for (uint32_t type : {kNtfsAttrStandardInformation, kNtfsAttrFileName, kNtfsAttrData})
        for (int n = 0; n < r.CountAttributesOfType(type); ++n)
            if (!r.GetAttributeOfType(type, n)) __builtin_trap();
    r.FindAttribute(kNtfsAttrData, u"");
    (void)r.TotalMainDataSize();
    (void)r.DummyFilename();
    if (auto* si = r.InformationAttribute()) (void)si->AlteredTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NtfsVolume volume;  // never opened: the record may not need it while being built
    BuildAndAsk(volume, data, size);
    // Names and runs of the record went to the volume's arena: give them back now and then, or
    // millions of inputs add up to gigabytes (not after every input: a fresh block each time
    // would cost more than the record).
    if (volume.Arena().BytesUsed() > (size_t(64) << 20)) volume.Arena().Reset();
    return 0;
}
