#include "ntfs/ntfs_types.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "commonfs_funcs.h"
#include "log.h"
#include "ntfs/ntfs_internal.h"
#include "ntfs/ntfs_volume.h"

namespace undelix {

using ntfs_internal::ArenaOf;
using ntfs_internal::ClampSize;

namespace {

// Whether a file-name attribute (`buf` is exactly the attribute) would be kept: a valid value
// in a namespace other than DOS.  Checked before the object is built, so that the DOS aliases
// of long names take no arena space.  The same checks as the constructors make.
bool FileNameKept(Bytes buf) {
    if (buf.size() < 0x18) return false;
    const uint32_t vlen = LE<uint32_t>(buf, 0x10);
    const uint16_t voff = LE<uint16_t>(buf, 0x14);
    if (voff > buf.size() || vlen > buf.size() - voff) return false;
    const Bytes v = buf.subspan(voff, vlen);
    if (v.size() < 0x42) return false;
    const uint8_t len = LE<uint8_t>(v, 0x40);
    if (size_t{0x42} + size_t{len} * 2 > v.size()) return false;
    return LE<uint8_t>(v, 0x41) != 2;
}

// What a live file's summary holds, read straight from its record with the checks the attribute
// constructors make, without building them: the parent of its one kept name, how many data
// attributes it has, and the length of the first unnamed one.  False when the record is not
// summarised (no kept name or more than one, or more data attributes than a record counts).
struct SummaryFacts {
    uint64_t parent = 0;
    int64_t dataLen = 0;
    int data = 0;
};

int64_t DataLenOf(Bytes a, bool nonres, size_t attrOffset, int64_t volumeBytes) {
    if (nonres) {
        // TNTFS_NONRESIDENT_ATTRIBUTE: sizes only in the first extent.
        if (a.size() < 0x40 || ClampSize(LE<uint64_t>(a, 0x10)) != 0) return 0;
        return std::min(ntfs_internal::NonResidentSize(a, 0x30, volumeBytes),
                        ntfs_internal::NonResidentSize(a, 0x28, volumeBytes));
    }
    // TNTFS_RESIDENT_ATTRIBUTE: a value inside the attribute, reachable from the record start.
    const uint32_t vlen = LE<uint32_t>(a, 0x10);
    const uint16_t voff = LE<uint16_t>(a, 0x14);
    const bool valid = a.size() >= 0x18 && voff <= a.size() && vlen <= a.size() - voff && attrOffset + voff <= UINT16_MAX;
    return valid ? int64_t{vlen} : 0;
}

bool ReadSummary(Bytes r, SummaryFacts& f, int64_t volumeBytes) {
    int names = 0;
    bool mainSeen = false;
    bool summarised = true;
    ForEachAttribute(r, [&](Bytes a, size_t off, uint32_t type) {
        const bool nonres = LE<uint8_t>(a, 8) != 0;
        if (type == kNtfsAttrFileName && !nonres && FileNameKept(a)) {
            if (++names > 1) return summarised = false;
            f.parent = LE<uint64_t>(a, LE<uint16_t>(a, 0x14));
        } else if (type == kNtfsAttrData) {
            if (++f.data > 255) return summarised = false;
            const uint8_t nameLen = LE<uint8_t>(a, 9);
            const uint16_t nameOff = LE<uint16_t>(a, 0x0A);
            const bool named = nameLen != 0 && size_t{nameOff} + size_t{nameLen} * 2 <= a.size();
            if (!named && !mainSeen) {
                mainSeen = true;
                f.dataLen = DataLenOf(a, nonres, off, volumeBytes);
            }
        }
        return true;
    });
    return summarised && names == 1;
}

// Sums of non-negative sizes.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MFT record

TNTFS_MFT_Record::TNTFS_MFT_Record(TNTFSVolume* volume, const std::byte* Buf, size_t size, int64_t refnr,
                                   bool savedata, bool summary)
    : FVolume(volume), FRefNr(refnr), FInArena(ArenaIsCurrent()) {
    if (!Buf) {
        FIsPlaceholder = true;
        return;
    }
    const Bytes r(Buf, size);
    const uint64_t baseRef = LE<uint64_t>(r, 0x20);
    FBaseRef = baseRef;
    FisBaseRecord = baseRef == 0;
    const uint16_t flags = LE<uint16_t>(r, 0x16);
    FDeleted = (flags & 1) == 0;
    FisDir = (flags & 2) != 0;
    uint16_t seq = LE<uint16_t>(r, 0x10);
    if (FDeleted) {
        seq = uint16_t(seq - 1);
        if (seq == 0) seq = 0xFFFF;
    }
    FSeqNr = seq;
    const bool undelete = volume ? volume->UndeleteSupport() : true;
    if (summary && volume && !FDeleted && FisBaseRecord && !FisDir && refnr >= kFirstUserRecord) {
        SummaryFacts f;
        if (ReadSummary(r, f, ntfs_internal::VolumeBytes(volume))) {
            FSummary = true;
            FSummaryParentRef = f.parent;
            FSummaryDataLen = f.dataLen;
            FFileNameCount = 1;
            FDataCount = uint8_t(f.data);
            return;
        }
    }
    thread_local std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> kept;
    kept.clear();
    auto keep = [&](std::unique_ptr<TNTFS_ATTRIBUTE> a) { kept.push_back(std::move(a)); };
    ForEachAttribute(r, [&](Bytes a, size_t off, uint32_t type) {
        const bool nonres = LE<uint8_t>(a, 8) != 0;
        switch (type) {
            case kNtfsAttrStandardInformation:
                if (!nonres) {
                    auto si = std::make_unique<TNTFS_Information_Attribute>(volume, this, a);
                    if (si->ValueValid()) keep(std::move(si));
                }
                break;
            case kNtfsAttrFileName:
                if (!nonres && FileNameKept(a)) {
                    auto fn = std::make_unique<TNTFS_FILENAME_ATTRIBUTE>(volume, this, a);
                    if (fn->Valid() && fn->NameSpace() != 2) keep(std::move(fn));
                }
                break;
            case kNtfsAttrData:
                if (nonres)
                    keep(std::make_unique<TNTFS_NONRESIDENT_ATTRIBUTE>(volume, this, a, undelete));
                else
                    keep(std::make_unique<TNTFS_RESIDENT_ATTRIBUTE>(volume, this, a, savedata, refnr, uint32_t(off)));
                break;
            default: break;
        }
        return true;
    });
    if (!kept.empty()) {
        FAttrs = static_cast<TNTFS_ATTRIBUTE**>(ArenaOf(volume).Allocate(sizeof(TNTFS_ATTRIBUTE*) * kept.size()));
        FAttrCapacity = uint16_t(kept.size());
    }
    for (auto& a : kept) Keep(std::move(a));
    kept.clear();
}

TNTFS_MFT_Record::~TNTFS_MFT_Record() {
    for (uint16_t i = 0; i < FAttrCount; ++i) delete FAttrs[i];
    if (FExtra) {
        for (ItemNode* n = FExtra->items; n; n = n->next) FreeRecordText(&n->item);
        FExtra->items = nullptr;
    }
}

void TNTFS_MFT_Record::Keep(std::unique_ptr<TNTFS_ATTRIBUTE> a) {
    a->SetRecord(this);
    switch (a->AttributeType()) {
        case kNtfsAttrFileName:
            if (FFileNameCount == 255) return;  // more names than any sound record has
            ++FFileNameCount;
            break;
        case kNtfsAttrData:
            if (FDataCount == 255) return;
            ++FDataCount;
            break;
        default: break;
    }
    if (FAttrCount == UINT16_MAX) return;
    if (FAttrCount == FAttrCapacity) {
        const uint32_t cap = std::min<uint32_t>(UINT16_MAX, std::max<uint32_t>(4, uint32_t(FAttrCapacity) * 2));
        auto** grown = static_cast<TNTFS_ATTRIBUTE**>(ArenaOf(FVolume).Allocate(sizeof(TNTFS_ATTRIBUTE*) * cap));
        std::copy(FAttrs, FAttrs + FAttrCount, grown);
        FAttrs = grown;
        FAttrCapacity = uint16_t(cap);
    }
    FAttrs[FAttrCount++] = a.release();
}

void TNTFS_MFT_Record::ChildList::Resize(uint32_t cap) {
    const uint32_t n = size();
    auto* b = static_cast<Block*>(std::realloc(FBlock, sizeof(Block) + sizeof(TNTFS_MFT_Record*) * size_t(cap)));
    if (!b) throw std::bad_alloc();
    FBlock = b;
    FBlock->size = n;
    FBlock->cap = cap;
}

void TNTFS_MFT_Record::ChildList::push_back(TNTFS_MFT_Record* r) {
    const uint32_t n = uint32_t(size());
    if (n == capacity()) {
        if (n == UINT32_MAX) throw std::length_error("NTFS: too many children");
        Resize(n < 4 ? 4 : uint32_t(std::min<uint64_t>(uint64_t(n) * 2, UINT32_MAX)));
    }
    Items()[n] = r;
    FBlock->size = n + 1;
}

void TNTFS_MFT_Record::ChildList::shrink_to_fit() {
    if (FBlock && FBlock->cap > FBlock->size) Resize(FBlock->size);
}

void TNTFS_MFT_Record::BuildAttributes() {
    FSummary = false;  // first: a record that cannot be read again is not tried on every call
    FFileNameCount = 0;
    FDataCount = 0;
    TNTFSArenaObject::Scope arena(FInArena && FVolume ? &FVolume->Arena() : nullptr);
    std::vector<std::byte> buf;
    bool ok = FVolume && FVolume->ReadMftRecord(FRefNr, buf);
    if (ok) {
        // The record must still be what the summary was made from.
        TNTFS_MFT_Record now(FVolume, buf.data(), buf.size(), FRefNr, FVolume->UndeleteSupport());
        ok = !now.FDeleted && now.FisBaseRecord && !now.FisDir && now.FSeqNr == FSeqNr && now.FFileNameCount == 1 &&
             now.FileName(0)->ParentRef() == FSummaryParentRef;
        if (ok)
            for (auto& a : now.TakeAttributes()) Keep(std::move(a));
    }
    if (ok) return;
    Log("NTFS: MFT record " + std::to_string(FRefNr) + " cannot be read again; listed under a placeholder name");
    for (uint16_t i = 0; i < FAttrCount; ++i) delete FAttrs[i];
    FAttrCount = 0;
    FFileNameCount = 0;
    FDataCount = 0;
    // A file-name attribute with the placeholder name keeps the record where it was in the tree.
    const std::u16string_view name = DummyFilename();
    const size_t valueLen = 0x42 + name.size() * 2;
    std::vector<std::byte> attr(0x18 + valueLen, std::byte{0});
    auto put = [&](size_t off, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) attr[off + size_t(i)] = std::byte(uint8_t(v >> (8 * i)));
    };
    put(0, kNtfsAttrFileName, 4);
    put(4, attr.size(), 4);
    put(0x10, valueLen, 4);
    put(0x14, 0x18, 2);
    put(0x18, FSummaryParentRef, 8);
    put(0x18 + 0x40, name.size(), 1);
    put(0x18 + 0x41, 1, 1);
    for (size_t i = 0; i < name.size(); ++i) put(0x18 + 0x42 + 2 * i, name[i], 2);
    auto fn = std::make_unique<TNTFS_FILENAME_ATTRIBUTE>(FVolume, this, Bytes(attr.data(), attr.size()));
    Keep(std::move(fn));
}

uint64_t TNTFS_MFT_Record::ParentRefOf(int k) const {
    if (FSummary) return FSummaryParentRef;
    const TNTFS_FILENAME_ATTRIBUTE* fn = FileName(k);
    return fn ? fn->ParentRef() : 0;
}

TNTFS_Information_Attribute* TNTFS_MFT_Record::InformationAttribute() const {
    TNTFS_Information_Attribute* si = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrStandardInformation) si = static_cast<TNTFS_Information_Attribute*>(a);
    return si;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::DefaultDataAttribute() const {
    TNTFS_ATTRIBUTE* d = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrData && a->AttributeName().empty()) d = a;
    return d;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::GetAttribute(size_t index) const {
    Materialize();
    return index < FAttrCount ? FAttrs[index] : nullptr;
}

int TNTFS_MFT_Record::CountAttributesOfType(uint32_t type) const {
    int n = 0;
    for (auto* a : Attributes()) n += a->AttributeType() == type;
    return n;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::GetAttributeOfType(uint32_t type, int n) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && n-- == 0) return a;
    return nullptr;
}

TNTFS_ATTRIBUTE* TNTFS_MFT_Record::FindAttribute(uint32_t type, std::u16string_view name) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && a->AttributeName() == name) return a;
    return nullptr;
}

TNTFS_FILENAME_ATTRIBUTE* TNTFS_MFT_Record::FileName(int n) const {
    return static_cast<TNTFS_FILENAME_ATTRIBUTE*>(GetAttributeOfType(kNtfsAttrFileName, n));
}

void TNTFS_MFT_Record::AddAttribute(std::unique_ptr<TNTFS_ATTRIBUTE> attribute) {
    if (attribute->AttributeType() == kNtfsAttrData) {
        if (auto* same = FindAttribute(kNtfsAttrData, attribute->AttributeName())) {
            same->Append(attribute.get());
            return;
        }
    }
    Keep(std::move(attribute));
}

std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> TNTFS_MFT_Record::TakeAttributes() {
    Materialize();
    std::vector<std::unique_ptr<TNTFS_ATTRIBUTE>> out;
    for (uint16_t i = 0; i < FAttrCount; ++i) out.emplace_back(FAttrs[i]);
    FAttrCount = 0;
    FFileNameCount = 0;
    FDataCount = 0;
    return out;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::ResolveParent(const TNTFS_FILENAME_ATTRIBUTE* fn) const {
    return FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
}

TNTFS_MFT_Record* TNTFS_MFT_Record::ResolveParentRef(uint64_t ref) const {
    return FindParentRecord(int64_t(ref & 0xFFFFFFFFFFFFull), int64_t(ref >> 48));
}

size_t TNTFS_MFT_Record::FetchParentRecords() {
    // The distinct parents, in name order; this record joins each parent's children once.
    TNTFS_MFT_Record* seen[8];
    size_t nSeen = 0, found = 0;
    for (int k = 0; k < FFileNameCount; ++k) {
        TNTFS_MFT_Record* p = ResolveParentRef(ParentRefOf(k));
        if (!p) continue;
        bool dup = false;
        for (size_t i = 0; i < nSeen && !dup; ++i) dup = seen[i] == p;
        if (!dup && nSeen == 8) dup = std::find(p->FChilds.begin(), p->FChilds.end(), this) != p->FChilds.end();
        if (dup) continue;
        if (nSeen < 8) seen[nSeen++] = p;
        p->FChilds.push_back(this);
        ++found;
    }
    return found;
}

size_t TNTFS_MFT_Record::ParentRecordsCount() const {
    size_t n = 0;
    while (GetParentRecord(n)) ++n;
    return n;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::GetParentRecord(size_t index) const {
    std::vector<TNTFS_MFT_Record*> distinct;
    for (int k = 0; k < FFileNameCount; ++k) {
        TNTFS_MFT_Record* p = ResolveParentRef(ParentRefOf(k));
        if (p && std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
    }
    return index < distinct.size() ? distinct[index] : nullptr;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::FindParentRecord(int64_t number, int64_t seq) const {
    if (number == FRefNr || !FVolume) return nullptr;
    TNTFS_MFT_Record* p = FVolume->FindRecord(number, seq);
    return p == this ? nullptr : p;
}

TNTFS_MFT_Record* TNTFS_MFT_Record::GetChild(size_t index) const {
    return index < FChilds.size() ? FChilds[index] : nullptr;
}

bool TNTFS_MFT_Record::IsIndirectChildOf(TNTFS_FILENAME_ATTRIBUTE* fn, int64_t parentId, int64_t parentIdEx) const {
    const TNTFS_MFT_Record* rec = this;
    std::unordered_set<const TNTFS_MFT_Record*> seen;
    while (fn) {
        if (fn->ParentRefNr() == parentId && (parentIdEx == -1 || fn->ParentSeqNr() == parentIdEx)) return true;
        if (!seen.insert(rec).second) return false;  // the chain loops
        const TNTFS_MFT_Record* parent = rec->FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
        if (!parent || parent->FFileNameCount == 0) return false;
        fn = parent->FileName(0);
        rec = parent;
    }
    return false;
}

int64_t TNTFS_MFT_Record::TotalMainDataSize() const {
    if (FSummary) return FSummaryDataLen;
    const auto* a = FindAttribute(kNtfsAttrData, u"");
    return a ? a->DataLen() : 0;
}

void TNTFS_MFT_Record::UpdateFolderStats() {
    if (FStatsUpdated) return;
    // Children first, iteratively (deep trees, and loops, must not exhaust the stack): a record
    // is marked when it is entered, so a loop ends with the partial values of the loop's start.
    std::vector<std::pair<TNTFS_MFT_Record*, size_t>> stack;
    FStatsUpdated = true;
    stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [r, i] = stack.back();
        if (i < r->FChilds.size()) {
            TNTFS_MFT_Record* c = r->FChilds[i++];
            if (!c->FStatsUpdated) {
                c->FStatsUpdated = true;
                stack.emplace_back(c, 0);
            }
            continue;
        }
        r->FHasFiles = false;
        r->FHasDeletedChilds = false;
        int64_t total = 0, base = 0;
        int32_t subFolders = 0;
        for (auto* c : r->FChilds) {
            if (!c->FisDir || c->FHasFiles) r->FHasFiles = true;
            if (c->FDeleted || c->FHasDeletedChilds) r->FHasDeletedChilds = true;
            if (c->FisDir) ++subFolders;
            // A live folder sums what still exists; a deleted one what it held, all deleted.
            if (c->FDeleted && !r->FDeleted) continue;
            // Sizes come from disk: the sums saturate rather than wrap.
            if (c->FisDir) {
                total = SaturatingAdd(total, c->Totalfolderize());
            } else {
                const int64_t s = c->TotalMainDataSize();
                total = SaturatingAdd(total, s);
                base = SaturatingAdd(base, s);
            }
        }
        if (total != 0 || base != 0 || subFolders != 0 || r->FExtra) {
            Extra& e = r->Ext();
            e.totalFolderSize = total;
            e.folderBaseSize = base;
            e.subFolders = subFolders;
        }
        stack.pop_back();
    }
}

TNTFS_MFT_Record::Extra& TNTFS_MFT_Record::Ext() {
    if (!FExtra) FExtra = new (ArenaOf(FVolume).Allocate(sizeof(Extra))) Extra;
    return *FExtra;
}

std::u16string_view TNTFS_MFT_Record::DummyFilename() {
    Extra& e = Ext();
    if (!e.dummy) {
        const std::string id = std::to_string(FRefNr) + "_" + std::to_string(FSeqNr);
        const std::string text = FisDir ? "Unknown Folder (" + id + ") " : "Unknown File (" + id + ")";
        const std::u16string t(text.begin(), text.end());
        e.dummy = ArenaOf(FVolume).Store(t);
        e.dummyLen = uint32_t(t.size());
    }
    return std::u16string_view(e.dummy, e.dummyLen);
}

}  // namespace undelix
