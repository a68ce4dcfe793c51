/*
 * Checks the test-support helpers themselves. It covers SHA-256 against fixed vectors and across
 * the file reader's buffer size, TempDir creation and removal, and manifest lookup with its
 * optional fields and partitions. One parameterised instance per manifest in the fixture folder
 * confirms that the image exists, has the stated size and lists a self-consistent entry tree.
 * Those instances come from AllManifestNames when the test binary initialises, so a new manifest
 * is checked without editing this file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"

namespace undelix::test {
namespace {

// Byte i is i % 251, so Pattern(253) ends with the bytes 250, 0, 1. Since 251 is no multiple of
// 64, the cycle does not line up with hash blocks.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

struct ShaCase {
  std::string input;
  const char* hex;
};

// Published vectors plus lengths on both sides of the padding boundaries (55/56, 63/64/65).
std::vector<ShaCase> ShaCases() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Pattern(55), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
      {Pattern(56), "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
      {Pattern(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
      {Pattern(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
      {Pattern(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
  };
}

TEST(Sha256, KnownVectors) {
  for (const ShaCase& c : ShaCases()) {
    // The streamed length names the case that failed.
    EXPECT_EQ(Sha256Hex(c.input.data(), c.input.size()), c.hex) << "length " << c.input.size();
  }
}

TEST(Sha256, FileAcrossReadChunks) {
  // One byte more than the file reader's 1 MiB buffer, plus two.
  const std::string data = Pattern((1u << 20) + 3);
  TempDir dir;
  const auto file = dir.path() / "blob.bin";
  // The temporary ofstream is flushed and closed at the end of this statement, before Sha256File
  // opens the file.
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  EXPECT_EQ(Sha256File(file), "aca6f4d81a88030dc3e4b99988449ba2943885a56a5ebda5be275f64149677fe");
  EXPECT_THROW(Sha256File(dir.path() / "missing"), std::runtime_error);
}

TEST(TempDirTest, CreatesFreshFolderAndRemovesIt) {
  std::filesystem::path kept;
  {
    // Two instances made back to back must differ, which the counter in the name ensures within
    // one process.
    TempDir a;
    TempDir b;
    ASSERT_TRUE(std::filesystem::is_directory(a.path()));
    EXPECT_NE(a.path(), b.path());
    std::filesystem::create_directories(a.path() / "x" / "y");
    std::ofstream(a.path() / "x" / "y" / "f") << "data";
    // The path is copied out so it can be checked after both destructors have run. The nested file
    // shows that removal is recursive.
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Manifest, LookupByImageOrManifestName) {
  const Manifest by_image = LoadManifest("fat16.img");
  const Manifest by_json = LoadManifest("fat16.json");
  EXPECT_EQ(by_image.image, "fat16.img");
  EXPECT_EQ(by_image.fs, "FAT16");
  EXPECT_EQ(by_json.entries.size(), by_image.entries.size());
  EXPECT_EQ(by_image.ImagePath(), FixtureImage("fat16.img"));
  // A missing manifest fails at the open check, before any JSON is parsed.
  EXPECT_THROW(LoadManifest("no-such-image.img"), std::runtime_error);
}

TEST(Manifest, OptionalFieldsAndPartitions) {
  const Manifest fat32 = LoadManifest("fat32");
  const ManifestEntry* high = fat32.Find("HIGH.BIN");
  ASSERT_NE(high, nullptr);
  EXPECT_TRUE(high->deleted);
  EXPECT_TRUE(high->HasTrait("high_cluster"));
  ASSERT_TRUE(high->first_cluster.has_value());
  EXPECT_GT(*high->first_cluster, 0xFFFFu);
  const ManifestEntry* reused = fat32.Find("REUSED.BIN");
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->clusters_reused.value_or(0), 1u);
  EXPECT_EQ(reused->clusters.value_or(0), 4u);
  EXPECT_FALSE(fat32.Find("DOCS")->first_cluster == std::nullopt);
  EXPECT_EQ(fat32.Find("readme.txt")->short_name, "README.TXT");

  const Manifest disk = LoadManifest("part-mbr-ext.img");
  EXPECT_EQ(disk.fs, "none");
  std::vector<int> indexes;
  for (const auto& p : disk.partitions) indexes.push_back(p.index);
  // Partitions keep manifest order, so partitions[1] below is the one with index 2.
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 5, 6}));
  EXPECT_EQ(disk.partitions[1].type, "0x05");
  EXPECT_TRUE(disk.partitions[1].entries.empty());
  EXPECT_FALSE(disk.partitions[2].entries.empty());
}

// Checks one entry list: unique (path, stream) pairs, every parent listed as a folder, a
// deleted parent implies deleted children, files carry a digest.
// `parents_listed` is false where only part of the tree is listed (deep nesting).
void CheckEntries(const std::string& where, const std::vector<ManifestEntry>& entries,
                  bool parents_listed = true) {
  // Keys join path and stream with ':', so a file and its named stream stay distinct while a
  // repeated pair is reported.
  std::set<std::string> seen;
  for (const ManifestEntry& e : entries) {
    EXPECT_TRUE(seen.insert(e.path + ':' + e.stream).second)
        << where << ": duplicate " << e.path << ':' << e.stream;
  }
  for (const ManifestEntry& e : entries) {
    EXPECT_FALSE(e.path.empty()) << where;
    if (e.dir) {
      // A folder may carry a digest only when its size is zero.
      EXPECT_TRUE(e.sha256.empty() || e.size == 0) << where << ": " << e.path;
    } else {
      EXPECT_EQ(e.sha256.size(), 64u) << where << ": " << e.path;
    }
    const auto slash = e.path.rfind('\\');
    // The parent check is skipped for root entries, for entries with an explicit name, and for
    // lists that omit part of the tree. For DOCS\A.TXT, the parent DOCS must be listed as a
    // folder.
    if (!parents_listed || slash == std::string::npos || !e.name.empty()) continue;
    const std::string parent = e.path.substr(0, slash);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const ManifestEntry& p) { return p.path == parent; });
    // ASSERT_NE returns from CheckEntries only, so a missing parent stops checking this list while
    // the test goes on.
    ASSERT_NE(it, entries.end()) << where << ": parent of " << e.path << " not listed";
    EXPECT_TRUE(it->dir) << where << ": parent of " << e.path << " is not a folder";
    if (it->deleted) {
      EXPECT_TRUE(e.deleted) << where << ": " << e.path << " lives in a deleted folder";
    }
  }
}

TEST(Manifest, FolderListsTheMainFatImages) {
  const auto names = undelix::test::AllManifestNames();
  for (const char* want : {"fat12.json", "fat16.json", "fat32.json", "fat32-4k.json"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

class EveryManifest : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryManifest, LoadsAndMatchesItsImage) {
  const Manifest m = LoadManifest(GetParam());
  const auto image = m.ImagePath();
  ASSERT_TRUE(std::filesystem::is_regular_file(image)) << image;
  EXPECT_EQ(std::filesystem::file_size(image), m.image_size);
  static const std::set<std::string> kFs = {"FAT12", "FAT16", "FAT32", "NTFS", "exFAT", "none"};
  EXPECT_TRUE(kFs.count(m.fs)) << m.fs;
  // A reformatted image lists only what its content shows: its type folders are not entries.
  CheckEntries(m.image, m.entries, m.pathology != "deepnest" && m.pathology != "reformatted");
  // Each partition must fit inside the image, with start plus size at most image_size. Partition
  // lists are always checked with their parents required.
  for (const auto& p : m.partitions) {
    EXPECT_LE(p.start + p.size, m.image_size) << m.image << " partition " << p.index;
    CheckEntries(m.image + " partition " + std::to_string(p.index), p.entries);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryManifest, ::testing::ValuesIn(AllManifestNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // Drops the last five characters, the ".json" suffix, and turns
                           // everything non-alphanumeric into '_', since gtest names allow only
                           // letters, digits and underscores. So "fat32-4k.json" becomes
                           // "fat32_4k".
                           std::string n = info.param.substr(0, info.param.size() - 5);
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace undelix::test
