// The bins of the three recycle fixtures read through the real library: every item of a
// manifest's "recycle" list with its fields and record, recovered byte-exact under its
// original name; then the search's test of a bin item.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "fixtures.h"
#include "text.h"
#include "undelfs_loader.h"
#include "recycle_bin_reader.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace undelix::recycle;
using undelix::ToUtf16;
using undelix::ToUtf8;

constexpr int64_t kSec = 10000000;
constexpr int64_t kHour = 3600 * kSec;

// Central European time with its daylight-saving rule: summer and winter differ by an hour.
void UseBerlinTime() {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
}

int64_t OffsetNow() {
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return tm.tm_gmtoff * kSec;
}

// "YYYY-MM-DDThh:mm:ss" as a FILETIME of the same wall-clock reading.
int64_t WallClock(const std::string& s) {
    using namespace std::chrono;
    const int y = std::stoi(s.substr(0, 4));
    const unsigned mo = std::stoul(s.substr(5, 2)), d = std::stoul(s.substr(8, 2));
    const int64_t days =
        sys_days{std::chrono::year{y} / std::chrono::month{mo} / std::chrono::day{d}}.time_since_epoch().count();
    const int64_t secs = days * 86400 + std::stoi(s.substr(11, 2)) * 3600 + std::stoi(s.substr(14, 2)) * 60 +
                         std::stoi(s.substr(17, 2));
    return 116444736000000000LL + secs * kSec;
}

// Summer time in Berlin: the last Sunday of March to the last Sunday of October (the
// fixtures' times are far from the switch hours).
bool BerlinSummer(int64_t utc) {
    const time_t t = static_cast<time_t>((utc - 116444736000000000LL) / kSec);
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_isdst > 0;
}

json RecycleList(const Manifest& m) {
    std::ifstream in(undelix::test::FixtureDir() / (fs::path(m.image).stem().string() + ".json"));
    return json::parse(in).at("recycle");
}

struct Volume {
    const UndelfsApi* api = nullptr;
    UndelfsHandle handle = UNDELFS_NO_VOLUME;
    std::u16string root;
    Volume(const UndelfsApi* a, const fs::path& image) : api(a) {
        _EnumResult r{};
        r.cbSize = sizeof r;
        api->OpenVolumeByPath(&r, image.c_str(), -1, &handle, 0, 1, 0, nullptr, nullptr);
        PItemData root_item = nullptr, lost = nullptr;
        if (handle != UNDELFS_NO_VOLUME) api->GetBaseEntries(handle, &root_item, &lost);
        if (root_item) root = root_item->strFullPath;
        if (!root.empty() && root.back() != u'\\') root += u'\\';
    }
    ~Volume() {
        if (handle != UNDELFS_NO_VOLUME) api->CloseVolume(handle);
    }
};

// A field of a packed record, copied: gtest binds its arguments to references.
template <typename T>
T V(T value) {
    return value;
}

// The host name the library's rules give a volume name.
std::string SafeName(const std::u16string& name);

class Recycler : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        UseBerlinTime();
        std::string error;
        api_ = undelix::cli::LoadUndelfs(&error, UNDELFS_LIBRARY);
        ASSERT_NE(api_, nullptr) << error;
    }
    static const UndelfsApi* api_;

public:
    static const UndelfsApi* Api() { return api_; }
};
const UndelfsApi* Recycler::api_ = nullptr;

std::string SafeName(const std::u16string& name) {
    char buf[1024];
    Recycler::Api()->GetSafeFileName(name.c_str(), buf, sizeof buf);
    return buf;
}

// The entry listed for an original path, anywhere in the top level.
const RecycleEntry* FindOriginal(const RecycleBinReader& r, const std::u16string& original) {
    for (const auto& e : r.Files())
        if (e->Origfilename() == original) return e.get();
    return nullptr;
}

std::u16string ExpectedOriginal(const std::string& manifest_path, const Volume& v, BinKind kind) {
    std::u16string p = ToUtf16(manifest_path);
    // A relative .trashinfo path is relative to the volume's root.
    if (kind == BinKind::Trash && !p.empty() && p.front() != u'\\') p = v.root + p;
    return p;
}

void CheckChildren(const RecycleEntry& folder, const json& want, const fs::path& saved) {
    ASSERT_EQ(folder.Files().size(), want.size()) << ToUtf8(folder.BinFilename());
    for (const json& w : want) {
        const std::u16string name = ToUtf16(w.at("name").get<std::string>());
        const RecycleEntry* c = nullptr;
        for (const auto& f : folder.Files())
            if (f->OriginalName() == name) c = f.get();
        ASSERT_NE(c, nullptr) << w.dump();
        SCOPED_TRACE(ToUtf8(c->Origfilename()));
        EXPECT_EQ(c->isDirectory(), w.at("dir").get<bool>());
        // Contents of a recycled folder carry no size and no time of their own.
        EXPECT_EQ(c->FileSize(), 0);
        EXPECT_EQ(c->DeleteTime(), 0);
        EXPECT_EQ(c->Origfilename(), folder.Origfilename() + (folder.Origfilename().ends_with(u'\\') ? u"" : u"\\") +
                                         name + (c->isDirectory() ? u"\\" : u""));
        EXPECT_EQ(V(c->ItemData()->Reserved3), c);
        if (c->isDirectory()) {
            CheckChildren(*c, w.at("children"), saved / fs::path(SafeName(name)));
        } else {
            // ... but the list shows their data's size.
            EXPECT_EQ(V(c->ItemData()->lStreamDataSize), w.at("size").get<int64_t>());
            ASSERT_TRUE(fs::is_regular_file(saved / SafeName(name))) << saved / SafeName(name);
            EXPECT_EQ(Sha256File(saved / SafeName(name)), w.at("sha256").get<std::string>());
        }
    }
}

TEST_P(Recycler, ListsEveryItemOfTheManifestAndRecoversItByteExact) {
    const Manifest m = LoadManifest(GetParam());
    Volume v(api_, m.ImagePath());
    ASSERT_NE(v.handle, UNDELFS_NO_VOLUME);
    RecycleBinReader r(api_);
    r.EnumFiles(v.handle);
    const json want = RecycleList(m);
    ASSERT_EQ(r.Files().size(), want.size());
    if (m.pathology.empty())
        for (const auto& n : r.Notes()) ADD_FAILURE() << "note: " << n;

    TempDir out;
    size_t at = 0;
    for (const json& w : want) {
        const auto& listed = r.Files()[at++];
        const BinKind kind = listed->Kind();
        const std::u16string original = ExpectedOriginal(w.at("original").get<std::string>(), v, kind);
        SCOPED_TRACE(ToUtf8(original));
        const RecycleEntry* e = FindOriginal(r, original);
        ASSERT_NE(e, nullptr) << "not listed";
        // The bins are read in order: $Recycle.Bin, RECYCLER, RECYCLED, .Trash-<uid>.
        EXPECT_EQ(e, listed.get()) << "out of order";

        const bool dir = w.at("dir").get<bool>(), deleted = w.at("deleted").get<bool>(),
                   present = w.at("present").get<bool>();
        EXPECT_EQ(e->isDirectory(), dir);
        EXPECT_EQ(e->Deleted(), deleted);
        EXPECT_EQ(e->HasData(), present);
        EXPECT_EQ(e->BinFilename(), v.root + ToUtf16(w.at("data").get<std::string>()));
        const std::string index = w.at("index").get<std::string>();
        EXPECT_EQ(e->IndexFileName(), index.empty() ? u"" : v.root + ToUtf16(index));
        EXPECT_EQ(e->Version(), w.at("version").get<uint32_t>());
        EXPECT_EQ(e->FileSize(), w.at("size").get<int64_t>());

        // Deletion times: $I for the offset of their own date, INFO2 with today's offset, a
        // .trashinfo as the wall-clock reading it holds.
        int64_t local;
        if (kind == BinKind::Trash) {
            local = WallClock(w.at("time").get<std::string>());
        } else {
            const int64_t utc = w.at("time").get<int64_t>();
            local = kind == BinKind::RecycleBin ? utc + (BerlinSummer(utc) ? 2 : 1) * kHour : utc + OffsetNow();
        }
        EXPECT_EQ(e->DeleteFileTime(), local);
        EXPECT_NEAR(FileTimeToDateTime(local), e->DeleteTime(), 1e-9);
        EXPECT_NEAR(static_cast<double>(DateTimeToFileTime(e->DeleteTime())), static_cast<double>(local), 1e4);

        // The record the program's lists show.
        const _ItemData* d = e->ItemData();
        EXPECT_EQ(V(d->cbSize), sizeof(_ItemData));
        EXPECT_EQ(V(d->lEntryID), -1);
        EXPECT_EQ(V(d->lEntryIDEx), -1);
        EXPECT_EQ(V(d->Reserved3), e);
        EXPECT_EQ(RecycleEntry::FromItem(d), e);
        EXPECT_EQ(std::u16string(d->strFullPath), e->BinFilename());
        EXPECT_EQ(std::u16string(d->strFolder) + d->strFileName, e->Origfilename());
        EXPECT_EQ(V(d->lStreamDataSize), e->FileSize());
        EXPECT_EQ(V(d->lModifiedTime), local);
        EXPECT_EQ(V(d->bisDirectory), dir);
        EXPECT_EQ(V(d->bisDeleted), deleted);
        // An INFO2 folder's original path ends with a backslash: no file name of its own.
        if (dir) {
            EXPECT_EQ(std::u16string(d->strFileName).empty(), kind == BinKind::Info2);
        }
        if (!present) {
            EXPECT_EQ(V(d->wQuality), 0);
        } else if (!deleted) {
            EXPECT_EQ(V(d->wQuality), 100);
        } else {
            EXPECT_EQ(V(d->wQuality), V(e->DataEntry()->wQuality));
            EXPECT_GT(V(d->wQuality), 0);
        }
        EXPECT_EQ(e->Listed(), !dir && (present || deleted));

        // Recovery writes the item under the last element of its original path.
        RecycleSaver saver(api_, v.handle);
        std::vector<RecycleSaveEvent> events;
        saver.onFile = [&](const RecycleSaveEvent& ev) { events.push_back(ev); };
        // One folder per item: two items may have the same name (the second would get "(1)").
        const fs::path dest = out.path() / std::to_string(at);
        fs::create_directory(dest);
        const int64_t written = saver.Save(*e, dest);
        const fs::path target = dest / SafeName(e->OriginalName());
        // Whatever the volume names it, nothing lands outside the destination or carries a
        // control character in its name.
        for (const auto& ev : events) {
            const std::string rel = fs::relative(ev.target, dest).string();
            EXPECT_FALSE(rel.empty() || rel.starts_with("..")) << ev.target;
            for (size_t k = 0; k < rel.size(); ++k) {
                const auto b = static_cast<unsigned char>(rel[k]);
                EXPECT_FALSE(b < 0x20 || b == 0x7F) << ev.target;
                EXPECT_FALSE(b == 0xC2 && k + 1 < rel.size() && static_cast<unsigned char>(rel[k + 1]) < 0xA0)
                    << ev.target;
            }
        }
        if (!present) {
            EXPECT_EQ(written, -1);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_FALSE(events[0].ok);
            EXPECT_NE(events[0].reason.find("no longer"), std::string::npos) << events[0].reason;
            EXPECT_FALSE(fs::exists(target) && !dir);
            continue;
        }
        ASSERT_GE(written, 0) << (events.empty() ? "" : events.back().reason);
        for (const auto& ev : events) EXPECT_TRUE(ev.ok) << ev.target << ": " << ev.reason;
        if (dir) {
            ASSERT_TRUE(fs::is_directory(target)) << target;
            CheckChildren(*e, w.at("children"), target);
        } else {
            ASSERT_TRUE(fs::is_regular_file(target)) << target;
            EXPECT_EQ(Sha256File(target), w.at("sha256").get<std::string>());
            EXPECT_EQ(written, static_cast<int64_t>(fs::file_size(target)));
        }
    }

    // The file list's items: files whose data exists, and deleted files even without it.
    size_t listed = 0;
    for (const json& w : want)
        listed += !w.at("dir").get<bool>() && (w.at("present").get<bool>() || w.at("deleted").get<bool>());
    EXPECT_EQ(RecycleBinReader::ListedItems(r.Files()).size(), listed);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Recycler,
                         ::testing::Values("recycle-ntfs.img", "recycle-info2.img", "recycle-trash.img",
                                           "recycle-hostile.img"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_F(Recycler, ItemsSavedTwiceGetTwoNamesAndFoldersAreNeverMerged) {
    const Manifest m = LoadManifest("recycle-ntfs.img");
    Volume v(api_, m.ImagePath());
    RecycleBinReader r(api_);
    r.EnumFiles(v.handle);
    const RecycleEntry* file = FindOriginal(r, u"C:\\Users\\anna\\Documents\\report.txt");
    const RecycleEntry* folder = FindOriginal(r, u"C:\\Users\\anna\\Projects");
    ASSERT_TRUE(file && folder);
    TempDir out;
    RecycleSaver saver(api_, v.handle);
    std::vector<fs::path> targets;
    saver.onFile = [&](const RecycleSaveEvent& ev) { targets.push_back(ev.target); };
    ASSERT_GT(saver.Save(*file, out.path()), 0);
    ASSERT_GT(saver.Save(*file, out.path()), 0);
    ASSERT_GT(saver.Save(*folder, out.path()), 0);
    ASSERT_GT(saver.Save(*folder, out.path()), 0);
    EXPECT_TRUE(fs::is_regular_file(out.path() / "report.txt"));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "report(1).txt"));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "Projects" / "plan.txt"));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "Projects(1)" / "sub" / "data.bin"));
    for (const auto& t : targets) EXPECT_EQ(t.string().rfind(out.path().string(), 0), 0u) << t;
}

TEST_F(Recycler, StopEndsTheReadingAndASaveStoppedMidwayReportsIt) {
    const Manifest m = LoadManifest("recycle-ntfs.img");
    Volume v(api_, m.ImagePath());
    RecycleBinReader r(api_);
    r.EnumFiles(v.handle, [] { return true; });
    EXPECT_TRUE(r.Files().empty());
    ASSERT_FALSE(r.Notes().empty());
    EXPECT_NE(r.Notes().back().find("stopped"), std::string::npos);

    r.EnumFiles(v.handle);
    const RecycleEntry* file = FindOriginal(r, u"C:\\Users\\anna\\Documents\\report.txt");
    ASSERT_NE(file, nullptr);
    TempDir out;
    RecycleSaver saver(api_, v.handle);
    saver.onProgress = [](int64_t, int64_t) { return true; };
    EXPECT_EQ(saver.Save(*file, out.path()), -1);
    EXPECT_TRUE(saver.Stopped());
    EXPECT_FALSE(fs::exists(out.path() / "report.txt"));
}

// The search's test of one bin item; every row on the same fixture item.
TEST_F(Recycler, MatchesRecycleEntryAppliesMaskDateAttributesAndSizeOnly) {
    const Manifest m = LoadManifest("recycle-ntfs.img");
    Volume v(api_, m.ImagePath());
    RecycleBinReader r(api_);
    r.EnumFiles(v.handle);
    const RecycleEntry* e = FindOriginal(r, u"C:\\Users\\anna\\Documents\\report.txt");
    const RecycleEntry* gone = FindOriginal(r, u"C:\\Users\\anna\\Desktop\\old-invoice.pdf");
    ASSERT_TRUE(e && gone);
    const int64_t t = e->ItemData()->lModifiedTime, size = e->FileSize();
    struct Case {
        const char* what;
        const char16_t* mask;
        uint8_t date_type;
        int64_t from, to, size_from, size_to;
        uint8_t check, flags;
        int32_t min_quality;
        uint8_t enum_type;
        bool match;
    };
    const Case cases[] = {
        {"everything", u"*", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, true},
        {"empty mask means all", u"", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, true},
        {"mask on the original name", u"*.txt", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, true},
        {"mask list, case-insensitive", u"*.doc;REP*", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, true},
        {"mask that misses", u"*.pdf", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, false},
        {"the data's name is not the item's", u"$R*", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 25, false},
        {"deletion time inside the range", u"*", dt_lastmodified, t - kHour, t + kHour, -1, -1, 0, 0, 0, 25, true},
        {"deletion time after the range", u"*", dt_lastmodified, 0, t - 1, -1, -1, 0, 0, 0, 25, false},
        {"bin items have no creation time", u"*", dt_created, t - kHour, t + kHour, -1, -1, 0, 0, 0, 25, false},
        {"size inside", u"*", dt_lastmodified, -1, -1, size, size, 0, 0, 0, 25, true},
        {"size below", u"*", dt_lastmodified, -1, -1, size + 1, size * 2, 0, 0, 0, 25, false},
        {"files only", u"*", dt_lastmodified, -1, -1, -1, -1, ff_directory, 0, 0, 25, true},
        {"folders only", u"*", dt_lastmodified, -1, -1, -1, -1, ff_directory, ff_directory, 0, 25, false},
        {"not hidden", u"*", dt_lastmodified, -1, -1, -1, -1, ff_hidden, 0, 0, 25, true},
        {"hidden only", u"*", dt_lastmodified, -1, -1, -1, -1, ff_hidden, ff_hidden, 0, 25, false},
        {"quality does not apply", u"*", dt_lastmodified, -1, -1, -1, -1, 0, 0, 101, 25, true},
        {"deleted choice does not apply", u"*", dt_lastmodified, -1, -1, -1, -1, 0, 0, 0, 9, true},
    };
    for (const Case& c : cases) {
        _EnumOptions o{};
        o.cbSize = UNDELFS_ENUMOPTIONS_SIZE;
        o.strWildMask = c.mask;
        o.eDateType = c.date_type;
        o.lDateFrom = c.from, o.lDateTo = c.to;
        o.lSizeFrom = c.size_from, o.lSizeTo = c.size_to;
        o.eCheckFlags = c.check, o.eFileFlags = c.flags;
        o.wMinQuality = c.min_quality;
        o.eEnumType = c.enum_type;
        EXPECT_EQ(MatchesRecycleEntry(*e, o), c.match) << c.what;
    }
    _EnumOptions o{};
    o.lDateFrom = o.lSizeFrom = -1;
    o.eEnumType = et_nondeleted;
    EXPECT_TRUE(MatchesRecycleEntry(*gone, o)) << "a deleted item is not filtered by the deleted choice";
}

// Deletion times come from index files on the volume: any 64-bit value converts without
// overflow, and what lies outside the calendar is unknown (0) or the range's end.
TEST(RecyclerTimes, ConversionsHoldAtTheEndsOfTheRange) {
    EXPECT_EQ(FileTimeToDateTime(INT64_MIN), 0);
    EXPECT_EQ(FileTimeToDateTime(-1), 0);
    EXPECT_GT(FileTimeToDateTime(INT64_MAX), 0);
    EXPECT_EQ(DateTimeToFileTime(-1e300), 0);
    EXPECT_EQ(DateTimeToFileTime(1e300), INT64_MAX);
    const int64_t jan2024 = 133500000000000000LL;
    EXPECT_EQ(DateTimeToFileTime(FileTimeToDateTime(jan2024)), jan2024);
}

}  // namespace

namespace {

// An emptied trash item finds its data as "All deleted Files" names it: a short name whose
// first letter the deletion mark took.  Exact names first, the index's deletion state first;
// two candidates that fit equally are left alone.
TEST(FindTrashData, ExactNameThenTheNameThatLostItsFirstLetter) {
    struct Row {
        std::u16string name;
        bool deleted;
    };
    const std::vector<Row> rows = {{u"notes.txt", false}, {u"notes.txt", true}, {u"_HOTO.JPG", true},
                                   {u"_eport.odt", true}, {u"_eport.odt", false}, {u"_emo.txt", true}, {u"_emo.txt", true}};
    std::vector<_ItemData> items(rows.size());
    std::vector<PItemData> files;
    for (size_t i = 0; i < rows.size(); ++i) {
        items[i].strFileName = rows[i].name.c_str();
        items[i].bisDeleted = rows[i].deleted;
        files.push_back(&items[i]);
    }
    EXPECT_EQ(FindTrashData(files, u"notes.txt", false), &items[0]);
    EXPECT_EQ(FindTrashData(files, u"notes.txt", true), &items[1]);
    EXPECT_EQ(FindTrashData(files, u"photo.jpg", true), &items[2]);   // case ignored, as in short names
    EXPECT_EQ(FindTrashData(files, u"photo.jpg", false), nullptr);    // a live index needs its own name
    EXPECT_EQ(FindTrashData(files, u"report.odt", true), &items[3]);  // only deleted entries lost a letter
    EXPECT_EQ(FindTrashData(files, u"photo.jpeg", true), nullptr);    // the rest of the name must match
    EXPECT_EQ(FindTrashData(files, u"memo.txt", true), nullptr);      // two fit: neither is taken
}

}  // namespace
