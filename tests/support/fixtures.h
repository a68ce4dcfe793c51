// Test fixtures: decompressed disk images, their JSON manifests, SHA-256, temp dirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace undelix::test {

// Folder holding the decompressed images and manifests of the build tree.
std::filesystem::path FixtureDir();

// Path of a decompressed image, e.g. FixtureImage("fat16.img").
std::filesystem::path FixtureImage(std::string_view name);

struct ManifestEntry {
  std::string path;        // UTF-8, backslash separated, relative to the volume root
  std::string name;        // last path component as stored (empty unless the path is ambiguous)
  std::string short_name;  // FAT 8.3 name as originally stored (empty when not given)
  bool dir = false;
  std::uint64_t size = 0;
  std::string sha256;      // of the original content; empty for folders
  bool deleted = false;
  std::vector<std::string> traits;
  std::optional<std::uint64_t> first_cluster;
  std::optional<std::uint64_t> clusters;
  std::optional<std::uint64_t> clusters_reused;
  std::optional<std::uint64_t> mft_record;
  std::string stream;      // NTFS alternate data stream name; empty for the file itself
  bool resident = false;
  bool sparse = false;
  bool compressed = false;

  bool HasTrait(std::string_view trait) const;
  // Last component of the path (or `name` when given).
  std::string LeafName() const;
};

struct Partition {
  int index = 0;
  std::uint64_t start = 0;  // bytes from the start of the image
  std::uint64_t size = 0;   // bytes
  std::string type;         // "0x0c" or a GPT type GUID
  std::string fs;
  std::string label;
  std::vector<ManifestEntry> entries;
};

struct Manifest {
  std::string image;
  std::string fs;  // FAT12 | FAT16 | FAT32 | NTFS | exFAT | none
  std::uint64_t image_size = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t cluster_size = 0;
  std::uint64_t cluster_count = 0;
  std::string label;
  std::optional<std::uint32_t> serial;
  std::string pathology;  // empty for a sound image
  std::vector<Partition> partitions;
  std::vector<ManifestEntry> entries;

  // Entry by path and stream name (exact, case-sensitive; "" is the unnamed
  // stream or a FAT file); nullptr when absent.
  const ManifestEntry* Find(std::string_view path, std::string_view stream = {}) const;
  std::vector<const ManifestEntry*> WithTrait(std::string_view trait) const;
  std::filesystem::path ImagePath() const;
};

// Loads a manifest by image name ("fat16.img") or manifest name ("fat16.json",
// "fat16"). Throws std::runtime_error when it is missing or malformed.
Manifest LoadManifest(std::string_view name);

// Every manifest in the fixture folder, sorted by name.
std::vector<std::string> AllManifestNames();

std::string Sha256Hex(const void* data, std::size_t size);
// Throws std::runtime_error when the file cannot be read.
std::string Sha256File(const std::filesystem::path& path);

// A fresh directory under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace undelix::test

// Tests across the tree use these names unqualified.
using undelix::test::FixtureImage;
using undelix::test::LoadManifest;
using undelix::test::Manifest;
using undelix::test::ManifestEntry;
using undelix::test::Sha256File;
using undelix::test::Sha256Hex;
using undelix::test::TempDir;
