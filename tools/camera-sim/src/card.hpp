#pragma once
// The simulated card: a folder whose top-level folders are the storages, whose
// DCIM folders are the directories a camera lists, and whose files are the
// pictures and clips. An optional manifest (.camera-sim.json) adds what a
// file system cannot say: protection, rotation, dates, missing thumbnails,
// the camera's identity.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "kova_base/result.hpp"

namespace camsim {

namespace fs = std::filesystem;

inline constexpr const char* kManifestName = ".camera-sim.json";

struct FileMeta {
  std::optional<bool> protect;
  std::optional<int> rotate;  // degrees clockwise: 0, 90, 180, 270
  std::optional<std::string> lastmodified;
  bool no_thumbnail = false;
  std::optional<std::string> thumbnail;  // card-relative file served as the thumbnail
  std::optional<std::string> display;    // card-relative file served as the display image
  std::optional<std::uint64_t> playtime;
};

struct Manifest {
  boost::json::object device;   // overrides of the device information and description
  boost::json::object battery;  // overrides of the battery answer
  boost::json::object clock;    // a fixed camera clock {"datetime", "dst"}
  std::optional<std::string> currentstorage;
  std::map<std::string, boost::json::object> storages;  // per storage: accesscapability, maxsize, spacesize
  std::map<std::string, FileMeta> files;                // by card-relative path
};

kova::Result<Manifest, std::string> parse_manifest(std::string_view text);

// What one scan of the card saw: every file with its size and modification time.
struct Snapshot {
  std::set<std::string> storages;
  // "storage/folder/name" -> (size, modification time in ns)
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> files;
};

// A file of the card as the camera addresses it.
struct CardFile {
  std::string storage, folder, name;
  fs::path path;      // on disk
  std::string key;    // card-relative path on disk, the manifest's key
};

class Card {
 public:
  static kova::Result<std::shared_ptr<Card>, std::string> open(fs::path root);

  const fs::path& root() const { return root_; }

  std::vector<std::string> storages() const;
  std::vector<std::string> folders(const std::string& storage) const;      // empty when the storage is absent
  std::vector<std::string> files(const std::string& storage, const std::string& folder) const;
  bool has_storage(const std::string& storage) const;
  bool has_folder(const std::string& storage, const std::string& folder) const;
  std::optional<CardFile> file(const std::string& storage, const std::string& folder, const std::string& name) const;
  std::uint64_t count_files(const std::string& storage) const;

  // The current manifest; re-read when the file changed. A broken manifest
  // keeps the last good one (and says so on standard error).
  std::shared_ptr<const Manifest> manifest() const;
  FileMeta meta(const CardFile& f) const;
  // A card-relative file named by the manifest, only when it stays inside the card.
  std::optional<fs::path> resolve(const std::string& relative) const;

  Snapshot scan() const;

  // Names the camera would show: not empty, not hidden, no path separators.
  static bool valid_name(const std::string& name);

 private:
  explicit Card(fs::path root) : root_(std::move(root)) {}
  fs::path storage_dir(const std::string& storage) const;

  fs::path root_;
  mutable std::mutex manifest_mutex_;
  mutable std::shared_ptr<const Manifest> manifest_;
  mutable std::optional<fs::file_time_type> manifest_time_;
  mutable std::uintmax_t manifest_size_ = 0;
};

}  // namespace camsim
