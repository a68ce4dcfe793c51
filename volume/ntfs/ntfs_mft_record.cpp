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
        // NtfsNonResidentAttribute: sizes only in the first extent.
        if (a.size() < 0x40 || ClampSize(LE<uint64_t>(a, 0x10)) != 0) return 0;
        return std::min(ntfs_internal::NonResidentSize(a, 0x30, volumeBytes),
                        ntfs_internal::NonResidentSize(a, 0x28, volumeBytes));
    }
    // NtfsResidentAttribute: a value inside the attribute, reachable from the record start.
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

// One per MFT record, a million on a large volume: every 8 bytes here are 8 MB there.
static_assert(sizeof(NtfsMftRecord) <= 48);

NtfsMftRecord::NtfsMftRecord(NtfsVolume* volume, const std::byte* Buf, size_t size, int64_t refnr,
                                   bool savedata, bool summary)
    : volume_(volume), refNr_(uint64_t(refnr) & 0xFFFFFFFFFFFFull), inArena_(ArenaIsCurrent()) {
    if (!Buf) {
        isPlaceholder_ = true;
        return;
    }
    const Bytes r(Buf, size);
    const uint64_t baseRef = LE<uint64_t>(r, 0x20);
    baseRef_ = baseRef;
    FisBaseRecord = baseRef == 0;
    const uint16_t flags = LE<uint16_t>(r, 0x16);
    deleted_ = (flags & 1) == 0;
    FisDir = (flags & 2) != 0;
    uint16_t seq = LE<uint16_t>(r, 0x10);
    if (deleted_) {
        seq = uint16_t(seq - 1);
        if (seq == 0) seq = 0xFFFF;
    }
    seqNr_ = seq;
    const bool undelete = volume ? volume->UndeleteSupport() : true;
    if (summary && volume && !deleted_ && FisBaseRecord && !FisDir && refnr >= kFirstUserRecord) {
        SummaryFacts f;
        if (ReadSummary(r, f, ntfs_internal::VolumeBytes(volume))) {
            summary_ = true;
            summaryParentRef_ = f.parent;
            summaryDataLen_ = f.dataLen;
            fileNameCount_ = 1;
            dataCount_ = uint8_t(f.data);
            return;
        }
    }
    thread_local std::vector<std::unique_ptr<NtfsAttribute>> kept;
    kept.clear();
    auto keep = [&](std::unique_ptr<NtfsAttribute> a) { kept.push_back(std::move(a)); };
    ForEachAttribute(r, [&](Bytes a, size_t off, uint32_t type) {
        const bool nonres = LE<uint8_t>(a, 8) != 0;
        switch (type) {
            case kNtfsAttrStandardInformation:
                if (!nonres) {
                    auto si = std::make_unique<NtfsInformationAttribute>(volume, this, a);
                    if (si->ValueValid()) keep(std::move(si));
                }
                break;
            case kNtfsAttrFileName:
                if (!nonres && FileNameKept(a)) {
                    auto fn = std::make_unique<NtfsFileNameAttribute>(volume, this, a);
                    if (fn->Valid() && fn->NameSpace() != 2) keep(std::move(fn));
                }
                break;
            case kNtfsAttrData:
                if (nonres)
                    keep(std::make_unique<NtfsNonResidentAttribute>(volume, this, a, undelete));
                else
                    keep(std::make_unique<NtfsResidentAttribute>(volume, this, a, savedata, refnr, uint32_t(off)));
                break;
            default: break;
        }
        return true;
    });
    if (!kept.empty()) {
        attrs_ = static_cast<NtfsAttribute**>(ArenaOf(volume).Allocate(sizeof(NtfsAttribute*) * kept.size()));
        attrCapacity_ = uint16_t(kept.size());
    }
    for (auto& a : kept) Keep(std::move(a));
    kept.clear();
}

NtfsMftRecord::~NtfsMftRecord() {
    for (uint16_t i = 0; i < attrCount_; ++i) delete attrs_[i];
    if (extra_) {
        for (ItemNode* n = extra_->items; n; n = n->next) FreeRecordText(&n->item);
        extra_->items = nullptr;
        extra_->~Extra();  // its memory belongs to the arena
    }
}

void NtfsMftRecord::Keep(std::unique_ptr<NtfsAttribute> a) {
    a->SetRecord(this);
    switch (a->AttributeType()) {
        case kNtfsAttrFileName:
            if (fileNameCount_ == 255) return;  // more names than any sound record has
            ++fileNameCount_;
            break;
        case kNtfsAttrData:
            if (dataCount_ == 255) return;
            ++dataCount_;
            break;
        default: break;
    }
    if (attrCount_ == UINT16_MAX) return;
    if (attrCount_ == attrCapacity_) {
        const uint32_t cap = std::min<uint32_t>(UINT16_MAX, std::max<uint32_t>(4, uint32_t(attrCapacity_) * 2));
        auto** grown = static_cast<NtfsAttribute**>(ArenaOf(volume_).Allocate(sizeof(NtfsAttribute*) * cap));
        std::copy(attrs_, attrs_ + attrCount_, grown);
        attrs_ = grown;
        attrCapacity_ = uint16_t(cap);
    }
    attrs_[attrCount_++] = a.release();
}

void NtfsMftRecord::ChildList::push_back(NtfsMftRecord* r, NtfsArena& arena) {
    const uint32_t n = uint32_t(size());
    if (n == capacity()) {
        if (n == UINT32_MAX) throw std::length_error("NTFS: too many children");
        const uint32_t cap = n < 4 ? 4 : uint32_t(std::min<uint64_t>(uint64_t(n) * 2, UINT32_MAX));
        auto* b = static_cast<Block*>(arena.Allocate(sizeof(Block) + sizeof(NtfsMftRecord*) * size_t(cap)));
        if (n != 0) std::memcpy(b + 1, Items(), sizeof(NtfsMftRecord*) * n);
        b->size = n;
        b->cap = cap;
        block_ = b;
    }
    Items()[n] = r;
    block_->size = n + 1;
}

void NtfsMftRecord::BuildAttributes() {
    // The summary's facts share their places with the attribute array and the base reference.
    const uint64_t summaryParent = summaryParentRef_;
    attrs_ = nullptr;
    baseRef_ = 0;
    summary_ = false;  // first: a record that cannot be read again is not tried on every call
    fileNameCount_ = 0;
    dataCount_ = 0;
    NtfsArenaObject::Scope arena(inArena_ && volume_ ? &volume_->Arena() : nullptr);
    std::vector<std::byte> buf;
    bool ok = volume_ && volume_->ReadMftRecord(refnr(), buf);
    if (ok) {
        // The record must still be what the summary was made from.
        NtfsMftRecord now(volume_, buf.data(), buf.size(), refnr(), volume_->UndeleteSupport());
        ok = !now.deleted_ && now.FisBaseRecord && !now.FisDir && now.seqNr_ == seqNr_ && now.fileNameCount_ == 1 &&
             now.FileName(0)->ParentRef() == summaryParent;
        if (ok)
            for (auto& a : now.TakeAttributes()) Keep(std::move(a));
    }
    if (ok) return;
    Log("NTFS: MFT record " + std::to_string(refnr()) + " cannot be read again; listed under a placeholder name");
    for (uint16_t i = 0; i < attrCount_; ++i) delete attrs_[i];
    attrCount_ = 0;
    fileNameCount_ = 0;
    dataCount_ = 0;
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
    put(0x18, summaryParent, 8);
    put(0x18 + 0x40, name.size(), 1);
    put(0x18 + 0x41, 1, 1);
    for (size_t i = 0; i < name.size(); ++i) put(0x18 + 0x42 + 2 * i, name[i], 2);
    auto fn = std::make_unique<NtfsFileNameAttribute>(volume_, this, Bytes(attr.data(), attr.size()));
    Keep(std::move(fn));
}

uint64_t NtfsMftRecord::ParentRefOf(int k) const {
    if (summary_) return summaryParentRef_;
    const NtfsFileNameAttribute* fn = FileName(k);
    return fn ? fn->ParentRef() : 0;
}

NtfsInformationAttribute* NtfsMftRecord::InformationAttribute() const {
    NtfsInformationAttribute* si = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrStandardInformation) si = static_cast<NtfsInformationAttribute*>(a);
    return si;
}

NtfsAttribute* NtfsMftRecord::DefaultDataAttribute() const {
    NtfsAttribute* d = nullptr;
    for (auto* a : Attributes())
        if (a->AttributeType() == kNtfsAttrData && a->AttributeName().empty()) d = a;
    return d;
}

NtfsAttribute* NtfsMftRecord::GetAttribute(size_t index) const {
    Materialize();
    return index < attrCount_ ? attrs_[index] : nullptr;
}

int NtfsMftRecord::CountAttributesOfType(uint32_t type) const {
    int n = 0;
    for (auto* a : Attributes()) n += a->AttributeType() == type;
    return n;
}

NtfsAttribute* NtfsMftRecord::GetAttributeOfType(uint32_t type, int n) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && n-- == 0) return a;
    return nullptr;
}

NtfsAttribute* NtfsMftRecord::FindAttribute(uint32_t type, std::u16string_view name) const {
    for (auto* a : Attributes())
        if (a->AttributeType() == type && a->AttributeName() == name) return a;
    return nullptr;
}

NtfsFileNameAttribute* NtfsMftRecord::FileName(int n) const {
    return static_cast<NtfsFileNameAttribute*>(GetAttributeOfType(kNtfsAttrFileName, n));
}

void NtfsMftRecord::AddAttribute(std::unique_ptr<NtfsAttribute> attribute) {
    if (attribute->AttributeType() == kNtfsAttrData) {
        if (auto* same = FindAttribute(kNtfsAttrData, attribute->AttributeName())) {
            same->Append(attribute.get());
            return;
        }
    }
    Keep(std::move(attribute));
}

std::vector<std::unique_ptr<NtfsAttribute>> NtfsMftRecord::TakeAttributes() {
    Materialize();
    std::vector<std::unique_ptr<NtfsAttribute>> out;
    for (uint16_t i = 0; i < attrCount_; ++i) out.emplace_back(attrs_[i]);
    attrCount_ = 0;
    fileNameCount_ = 0;
    dataCount_ = 0;
    return out;
}

NtfsMftRecord* NtfsMftRecord::ResolveParent(const NtfsFileNameAttribute* fn) const {
    return FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
}

NtfsMftRecord* NtfsMftRecord::ResolveParentRef(uint64_t ref) const {
    return FindParentRecord(int64_t(ref & 0xFFFFFFFFFFFFull), int64_t(ref >> 48));
}

size_t NtfsMftRecord::FetchParentRecords() {
    return ForEachParent([this](NtfsMftRecord* p) { p->MutableChildren().push_back(this, ArenaOf(volume_)); });
}

size_t NtfsMftRecord::ParentRecordsCount() const {
    size_t n = 0;
    while (GetParentRecord(n)) ++n;
    return n;
}

NtfsMftRecord* NtfsMftRecord::GetParentRecord(size_t index) const {
    std::vector<NtfsMftRecord*> distinct;
    for (int k = 0; k < fileNameCount_; ++k) {
        NtfsMftRecord* p = ResolveParentRef(ParentRefOf(k));
        if (p && std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
    }
    return index < distinct.size() ? distinct[index] : nullptr;
}

NtfsMftRecord* NtfsMftRecord::FindParentRecord(int64_t number, int64_t seq) const {
    if (number == refnr() || !volume_) return nullptr;
    NtfsMftRecord* p = volume_->FindRecord(number, seq);
    return p == this ? nullptr : p;
}

NtfsMftRecord* NtfsMftRecord::GetChild(size_t index) const {
    return index < Children().size() ? Children()[index] : nullptr;
}

bool NtfsMftRecord::IsIndirectChildOf(NtfsFileNameAttribute* fn, int64_t parentId, int64_t parentIdEx) const {
    const NtfsMftRecord* rec = this;
    std::unordered_set<const NtfsMftRecord*> seen;
    while (fn) {
        if (fn->ParentRefNr() == parentId && (parentIdEx == -1 || fn->ParentSeqNr() == parentIdEx)) return true;
        if (!seen.insert(rec).second) return false;  // the chain loops
        const NtfsMftRecord* parent = rec->FindParentRecord(fn->ParentRefNr(), fn->ParentSeqNr());
        if (!parent || parent->fileNameCount_ == 0) return false;
        fn = parent->FileName(0);
        rec = parent;
    }
    return false;
}

int64_t NtfsMftRecord::TotalMainDataSize() const {
    if (summary_) return summaryDataLen_;
    const auto* a = FindAttribute(kNtfsAttrData, u"");
    return a ? a->DataLen() : 0;
}

void NtfsMftRecord::UpdateFolderStats() {
    if (statsUpdated_) return;
    // Children first, iteratively (deep trees, and loops, must not exhaust the stack): a record
    // is marked when it is entered, so a loop ends with the partial values of the loop's start.
    // Each child is looked at once: a child without children of its own is settled on the spot,
    // one with children adds its sums to its folder's when it is left.
    struct Sums {
        int64_t total = 0, base = 0;
        int32_t subFolders = 0;
        bool hasFiles = false, hasDeleted = false;
    };
    struct Frame {
        NtfsMftRecord* record;
        size_t next;
        Sums sums;
    };
    auto add = [](const NtfsMftRecord* folder, const NtfsMftRecord* c, Sums& s) {
        if (!c->FisDir || c->hasFiles_) s.hasFiles = true;
        if (c->deleted_ || c->hasDeletedChilds_) s.hasDeleted = true;
        if (c->FisDir) ++s.subFolders;
        // A live folder sums what still exists; a deleted one what it held, all deleted.
        if (c->deleted_ && !folder->deleted_) return;
        // Sizes come from disk: the sums saturate rather than wrap.
        if (c->FisDir) {
            s.total = SaturatingAdd(s.total, c->Totalfolderize());
        } else {
            const int64_t size = c->TotalMainDataSize();
            s.total = SaturatingAdd(s.total, size);
            s.base = SaturatingAdd(s.base, size);
        }
    };
    auto settle = [](NtfsMftRecord* r, const Sums& s) {
        r->hasFiles_ = s.hasFiles;
        r->hasDeletedChilds_ = s.hasDeleted;
        if (s.total != 0 || s.base != 0 || s.subFolders != 0 || r->extra_) {
            Extra& e = r->Ext();
            e.totalFolderSize = s.total;
            e.folderBaseSize = s.base;
            e.subFolders = s.subFolders;
        }
    };
    std::vector<Frame> stack;
    statsUpdated_ = true;
    stack.push_back({this, 0, {}});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const ChildList& children = f.record->Children();
        if (f.next < children.size()) {
            // Children lie anywhere in memory: ask for a few ahead, so their misses overlap.
            constexpr size_t kAhead = 8;
            if (f.next + kAhead < children.size()) __builtin_prefetch(children[f.next + kAhead]);
            NtfsMftRecord* c = children[f.next++];
            if (!c->statsUpdated_) {
                c->statsUpdated_ = true;
                if (c->Children().size() != 0) {
                    stack.push_back({c, 0, {}});  // `f` is gone from here on
                    continue;
                }
                settle(c, Sums{});
            }
            add(f.record, c, f.sums);
            continue;
        }
        NtfsMftRecord* const done = f.record;
        settle(done, f.sums);
        stack.pop_back();
        if (!stack.empty()) add(stack.back().record, done, stack.back().sums);
    }
}

const NtfsMftRecord::ChildList NtfsMftRecord::kNoChildren;

NtfsMftRecord::Extra& NtfsMftRecord::Ext() {
    if (!extra_) extra_ = new (ArenaOf(volume_).Allocate(sizeof(Extra))) Extra;
    return *extra_;
}

std::u16string_view NtfsMftRecord::DummyFilename() {
    Extra& e = Ext();
    if (!e.dummy) {
        const std::string id = std::to_string(refnr()) + "_" + std::to_string(SeqNr());
        const std::string text = FisDir ? "Unknown Folder (" + id + ") " : "Unknown File (" + id + ")";
        const std::u16string t(text.begin(), text.end());
        e.dummy = ArenaOf(volume_).Store(t);
        e.dummyLen = uint32_t(t.size());
    }
    return std::u16string_view(e.dummy, e.dummyLen);
}

}  // namespace undelix
