/*
 * Answers questions about the card straight from the disk: listings, lookups and scans walk the
 * folders anew on each call, so changes made while the program runs show up without any notice.
 * Only the parsed manifest is cached, guarded by a mutex and checked against the file's time and
 * size. Lookups narrow step by step, from storage to folder to file, and each step validates its
 * name before joining it to a path. A card is obtained through open(), which refuses a manifest
 * that does not parse.
 */
#include "card.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace camsim {

namespace json = boost::json;

namespace {

// Binary mode keeps the bytes as they are on disk; nullopt means the file could not be opened,
// which differs from an empty text.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class Kind { Dir, File };

// Names of one kind directly inside a folder, sorted because directory iteration has no defined
// order. A folder that is missing or cannot be read gives an empty list rather than an exception.
std::vector<std::string> entries(const fs::path& dir, Kind kind) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!Card::valid_name(name)) continue;
    // A separate error code, so an entry whose type cannot be read is skipped while ec goes on
    // telling whether the walk itself may continue.
    std::error_code e2;
    const bool ok = kind == Kind::Dir ? it->is_directory(e2) : it->is_regular_file(e2);
    if (ok && !e2) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Strict by design of the chain: a known name with a wrong type falls through to the last branch,
// so one bad member rejects the entry and, through parse_manifest, the whole manifest.
kova::Result<FileMeta, std::string> parse_file_meta(const std::string& key, const json::value& v) {
  if (!v.is_object()) return kova::fail("files." + key + " is not an object");
  FileMeta m;
  for (const auto& [k, val] : v.as_object()) {
    if (k == "protected" && val.is_bool()) {
      m.protect = val.as_bool();
    } else if (k == "rotate" && val.is_int64()) {
      const auto r = val.as_int64();
      if (r != 0 && r != 90 && r != 180 && r != 270) return kova::fail("files." + key + ".rotate must be 0, 90, 180 or 270");
      m.rotate = static_cast<int>(r);
    } else if (k == "lastmodifieddate" && val.is_string()) {
      m.lastmodified = std::string(val.as_string());
    } else if (k == "thumbnail" && val.is_bool() && !val.as_bool()) {
      // The same member has two forms: false marks the thumbnail as missing, a string names a file
      // to serve instead. The value true matches neither and is an error.
      m.no_thumbnail = true;
    } else if (k == "thumbnail" && val.is_string()) {
      m.thumbnail = std::string(val.as_string());
    } else if (k == "display" && val.is_string()) {
      m.display = std::string(val.as_string());
    } else if (k == "playtime" && (val.is_uint64() || (val.is_int64() && val.as_int64() >= 0))) {
      // The parser stores an integer as int64 when it fits and as uint64 only above that, so both
      // are accepted. A playtime of -1 fails the test and ends in the error branch.
      m.playtime = val.is_uint64() ? val.as_uint64() : static_cast<std::uint64_t>(val.as_int64());
    } else {
      return kova::fail("files." + key + "." + std::string(k) + " has an unknown name or a wrong type");
    }
  }
  return m;
}

}  // namespace

// All or nothing: the first problem returns an error that names the member, and no partly filled
// manifest gets out. Every member is optional, so {} is valid.
kova::Result<Manifest, std::string> parse_manifest(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return kova::fail("not JSON: " + ec.message());
  if (!doc.is_object()) return kova::fail("not a JSON object");
  Manifest m;
  for (const auto& [k, v] : doc.as_object()) {
    if (k == "device" || k == "battery" || k == "clock") {
      // The three objects share a type, so the conditional yields a reference to the chosen field
      // and the assignment lands there.
      if (!v.is_object()) return kova::fail(std::string(k) + " is not an object");
      (k == "device" ? m.device : k == "battery" ? m.battery : m.clock) = v.as_object();
    } else if (k == "currentstorage") {
      if (!v.is_string()) return kova::fail("currentstorage is not a string");
      m.currentstorage = std::string(v.as_string());
    } else if (k == "storages") {
      if (!v.is_object()) return kova::fail("storages is not an object");
      for (const auto& [name, s] : v.as_object()) {
        if (!s.is_object()) return kova::fail("storages." + std::string(name) + " is not an object");
        m.storages[std::string(name)] = s.as_object();
      }
    } else if (k == "files") {
      if (!v.is_object()) return kova::fail("files is not an object");
      for (const auto& [key, f] : v.as_object()) {
        auto meta = parse_file_meta(std::string(key), f);
        if (!meta) return kova::fail(meta.error());
        m.files[std::string(key)] = std::move(*meta);
      }
    } else {
      return kova::fail("unknown member " + std::string(k));
    }
  }
  return m;
}

// The leading dot test hides the manifest and also refuses "." and "..", so a name that passes
// cannot climb out of the folder it is joined to.
bool Card::valid_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

kova::Result<std::shared_ptr<Card>, std::string> Card::open(fs::path root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return kova::fail("card folder not found: " + root.string());
  // The constructor is private, which rules out make_shared. The absolute root keeps later lookups
  // independent of the working directory.
  auto card = std::shared_ptr<Card>(new Card(fs::absolute(root, ec)));
  const fs::path mp = card->root_ / kManifestName;
  if (fs::exists(mp, ec)) {
    auto text = read_text(mp);
    if (!text) return kova::fail("cannot read " + mp.string());
    // This parse serves only to turn a bad manifest into a failed open; manifest() would merely
    // print the error and carry on with an empty one.
    auto m = parse_manifest(*text);
    if (!m) return kova::fail(std::string(kManifestName) + ": " + m.error());
  }
  card->manifest();
  return card;
}

// Callers get a shared pointer to a const manifest, so one they already hold stays whole and
// unchanged when a later call replaces the cached one.
std::shared_ptr<const Manifest> Card::manifest() const {
  const fs::path mp = root_ / kManifestName;
  std::error_code ec;
  auto t = fs::last_write_time(mp, ec);
  std::optional<fs::file_time_type> now;
  std::uintmax_t size = 0;
  if (!ec) {
    now = t;
    size = fs::file_size(mp, ec);
  }
  std::lock_guard lock(manifest_mutex_);
  // An absent file is cached too: now and manifest_time_ are then both empty and both sizes 0.
  // Comparing the size as well catches an edit that leaves the time unchanged.
  if (manifest_ && now == manifest_time_ && size == manifest_size_) return manifest_;
  // Recorded before parsing, so a broken manifest is reported once per change of the file and not
  // on every call.
  manifest_time_ = now;
  manifest_size_ = size;
  // Removing the file drops its settings, unlike a broken file, which leaves the previous manifest
  // in force.
  if (!now) {
    manifest_ = std::make_shared<Manifest>();
    return manifest_;
  }
  auto text = read_text(mp);
  auto m = text ? parse_manifest(*text) : kova::Result<Manifest, std::string>(kova::fail(std::string("unreadable")));
  if (m) {
    manifest_ = std::make_shared<Manifest>(std::move(*m));
  } else {
    std::fprintf(stderr, "camera-sim: %s: %s (keeping the previous one)\n", kManifestName, m.error().c_str());
    if (!manifest_) manifest_ = std::make_shared<Manifest>();
  }
  return manifest_;
}

// Folders are looked up under DCIM when the storage has one, otherwise directly in the storage.
// With SD/DCIM/100 on disk, callers ask for storage SD and folder 100 and never see DCIM.
fs::path Card::storage_dir(const std::string& storage) const {
  const fs::path base = root_ / storage;
  std::error_code ec;
  if (fs::is_directory(base / "DCIM", ec)) return base / "DCIM";
  return base;
}

std::vector<std::string> Card::storages() const { return entries(root_, Kind::Dir); }

bool Card::has_storage(const std::string& storage) const {
  std::error_code ec;
  return valid_name(storage) && fs::is_directory(root_ / storage, ec);
}

std::vector<std::string> Card::folders(const std::string& storage) const {
  if (!has_storage(storage)) return {};
  return entries(storage_dir(storage), Kind::Dir);
}

bool Card::has_folder(const std::string& storage, const std::string& folder) const {
  std::error_code ec;
  return has_storage(storage) && valid_name(folder) && fs::is_directory(storage_dir(storage) / folder, ec);
}

std::vector<std::string> Card::files(const std::string& storage, const std::string& folder) const {
  if (!has_folder(storage, folder)) return {};
  return entries(storage_dir(storage) / folder, Kind::File);
}

std::optional<CardFile> Card::file(const std::string& storage, const std::string& folder, const std::string& name) const {
  if (!has_folder(storage, folder) || !valid_name(name)) return std::nullopt;
  CardFile f{storage, folder, name, storage_dir(storage) / folder / name, {}};
  std::error_code ec;
  if (!fs::is_regular_file(f.path, ec)) return std::nullopt;
  // The key follows the disk, DCIM included, with forward slashes on every platform:
  // SD/DCIM/100/A.JPG, where scan() would write SD/100/A.JPG. Manifest entries must use the first
  // form to be found by meta().
  f.key = f.path.lexically_relative(root_).generic_string();
  return f;
}

std::uint64_t Card::count_files(const std::string& storage) const {
  std::uint64_t n = 0;
  for (const auto& folder : folders(storage)) n += files(storage, folder).size();
  return n;
}

// A file without a manifest entry gets a default FileMeta, with its optional fields unset.
FileMeta Card::meta(const CardFile& f) const {
  auto m = manifest();
  auto it = m->files.find(f.key);
  return it == m->files.end() ? FileMeta{} : it->second;
}

// Normalising first exposes a path that climbs out: a/../../b becomes ../b and is refused, while
// a/../b becomes b and is accepted. Whether the file exists is left to the caller.
std::optional<fs::path> Card::resolve(const std::string& relative) const {
  const fs::path rel = fs::path(relative).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return root_ / rel;
}

Snapshot Card::scan() const {
  Snapshot s;
  for (const auto& storage : storages()) {
    // Recorded before its folders are walked, so a storage without files still appears in the
    // snapshot.
    s.storages.insert(storage);
    const fs::path sdir = storage_dir(storage);
    for (const auto& folder : entries(sdir, Kind::Dir)) {
      std::error_code ec;
      fs::directory_iterator it(sdir / folder, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!valid_name(name)) continue;
        std::error_code e2;
        if (!it->is_regular_file(e2) || e2) continue;
        const auto size = it->file_size(e2);
        const auto t = it->last_write_time(e2);
        // The time is the file clock's raw tick count, whose epoch the standard leaves open: fit
        // for comparing two snapshots, not for showing as a date.
        s.files[storage + "/" + folder + "/" + name] = {
            static_cast<std::uint64_t>(size), static_cast<std::int64_t>(t.time_since_epoch().count())};
      }
    }
  }
  return s;
}

}  // namespace camsim
