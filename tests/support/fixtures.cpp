/*
 * Loads the JSON manifests that describe each decompressed fixture image, resolves paths under the
 * build-time fixture folder, and provides self-deleting temporary folders. LoadManifest maps a
 * name to a manifest path, parses it with nlohmann::json and builds each ManifestEntry through
 * ParseEntry. Optional keys go through Optional and Or, while required keys use at() and throw
 * when missing. Every json::exception raised while parsing is rethrown as std::runtime_error
 * naming the file, so callers catch a single type. Find and WithTrait hand out pointers into the
 * manifest's own entry vectors.
 */
#include "fixtures.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#ifndef UNDELIX_FIXTURE_DIR
#error "UNDELIX_FIXTURE_DIR must name the folder of the decompressed fixtures"
#endif

namespace undelix::test {
namespace {

using nlohmann::json;

template <typename T>
std::optional<T> Optional(const json& j, const char* key) {
  // A missing key and a key set to null both read as absent. A value of the wrong type still
  // throws from get<T>(), and LoadManifest reports that as a malformed manifest.
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

template <typename T>
T Or(const json& j, const char* key, T fallback) {
  return Optional<T>(j, key).value_or(std::move(fallback));
}

// path, dir, size and deleted are required. Every other key falls back to empty or false, or stays
// unset.
ManifestEntry ParseEntry(const json& j) {
  ManifestEntry e;
  e.path = j.at("path").get<std::string>();
  e.name = Or<std::string>(j, "name", "");
  e.short_name = Or<std::string>(j, "short_name", "");
  e.dir = j.at("dir").get<bool>();
  e.size = j.at("size").get<std::uint64_t>();
  e.sha256 = Or<std::string>(j, "sha256", "");
  e.deleted = j.at("deleted").get<bool>();
  e.traits = Or<std::vector<std::string>>(j, "traits", {});
  e.first_cluster = Optional<std::uint64_t>(j, "first_cluster");
  e.clusters = Optional<std::uint64_t>(j, "clusters");
  e.clusters_reused = Optional<std::uint64_t>(j, "clusters_reused");
  e.mft_record = Optional<std::uint64_t>(j, "mft_record");
  e.stream = Or<std::string>(j, "stream", "");
  e.resident = Or(j, "resident", false);
  e.sparse = Or(j, "sparse", false);
  e.compressed = Or(j, "compressed", false);
  // Files must carry a 64-character digest and folders need none. This runtime_error is not a
  // json::exception, so it passes out of LoadManifest with its own message.
  if (!e.dir && e.sha256.size() != 64) {
    throw std::runtime_error("manifest entry " + e.path + " has no valid sha256");
  }
  return e;
}

std::vector<ManifestEntry> ParseEntries(const json& j) {
  std::vector<ManifestEntry> out;
  for (const json& e : j) out.push_back(ParseEntry(e));
  return out;
}

std::filesystem::path ManifestPath(std::string_view name) {
  std::string stem(name);
  // Strips ".json" first and then ".img", so "fat16.img", "fat16.json" and "fat16" all become
  // "fat16.json". The length check keeps a bare ".img" from shrinking to an empty stem.
  for (std::string_view suffix : {".json", ".img"}) {
    if (stem.size() > suffix.size() && stem.ends_with(suffix)) stem.resize(stem.size() - suffix.size());
  }
  return FixtureDir() / (stem + ".json");
}

}  // namespace

std::filesystem::path FixtureDir() { return std::filesystem::path(UNDELIX_FIXTURE_DIR); }

std::filesystem::path FixtureImage(std::string_view name) { return FixtureDir() / std::string(name); }

bool ManifestEntry::HasTrait(std::string_view trait) const {
  return std::find(traits.begin(), traits.end(), trait) != traits.end();
}

std::string ManifestEntry::LeafName() const {
  // An explicit name wins. Otherwise the result is the text after the last backslash, so
  // DOCS\A.TXT gives A.TXT, and a path with no backslash comes back whole.
  if (!name.empty()) return name;
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A linear scan that returns the first exact match. The pointer stays valid only while this
// manifest's entries vector is neither modified nor destroyed.
const ManifestEntry* Manifest::Find(std::string_view path, std::string_view stream) const {
  for (const ManifestEntry& e : entries) {
    if (e.path == path && e.stream == stream) return &e;
  }
  return nullptr;
}

std::vector<const ManifestEntry*> Manifest::WithTrait(std::string_view trait) const {
  std::vector<const ManifestEntry*> out;
  for (const ManifestEntry& e : entries) {
    if (e.HasTrait(trait)) out.push_back(&e);
  }
  return out;
}

std::filesystem::path Manifest::ImagePath() const { return FixtureImage(image); }

Manifest LoadManifest(std::string_view name) {
  const std::filesystem::path file = ManifestPath(name);
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open manifest " + file.string());
  try {
    const json j = json::parse(in);
    Manifest m;
    m.image = j.at("image").get<std::string>();
    m.fs = j.at("fs").get<std::string>();
    m.image_size = j.at("image_size").get<std::uint64_t>();
    m.bytes_per_sector = Or<std::uint32_t>(j, "bytes_per_sector", 0);
    m.cluster_size = Or<std::uint32_t>(j, "cluster_size", 0);
    m.cluster_count = Or<std::uint64_t>(j, "cluster_count", 0);
    m.label = Or<std::string>(j, "label", "");
    m.serial = Optional<std::uint32_t>(j, "serial");
    m.pathology = Or<std::string>(j, "pathology", "");
    // partitions is optional, but each listed partition needs index, start, size, type and its own
    // entries array.
    if (j.contains("partitions")) {
      for (const json& p : j.at("partitions")) {
        Partition part;
        part.index = p.at("index").get<int>();
        part.start = p.at("start").get<std::uint64_t>();
        part.size = p.at("size").get<std::uint64_t>();
        part.type = p.at("type").get<std::string>();
        part.fs = Or<std::string>(p, "fs", "");
        part.label = Or<std::string>(p, "label", "");
        part.entries = ParseEntries(p.at("entries"));
        m.partitions.push_back(std::move(part));
      }
    }
    m.entries = ParseEntries(j.at("entries"));
    return m;
  } catch (const json::exception& e) {
    throw std::runtime_error("malformed manifest " + file.string() + ": " + e.what());
  }
}

std::vector<std::string> AllManifestNames() {
  std::vector<std::string> out;
  // Only names with a .json extension are kept. The sort gives callers the same order whatever
  // order the directory iterator yields.
  for (const auto& f : std::filesystem::directory_iterator(FixtureDir())) {
    if (f.path().extension() == ".json") out.push_back(f.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  // The process-wide atomic counter keeps names apart between instances in one process, and the
  // random_device value separates processes. create_directory returns false when the name exists,
  // so a clash retries, up to 100 times.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("undelix-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace undelix::test
