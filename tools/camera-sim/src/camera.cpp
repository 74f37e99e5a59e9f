/*
 * Answers HTTP requests in the way a camera's control API would, with a folder tree standing in
 * for the memory card. The constructor fills a table of endpoints per API version; Camera::handle
 * splits the target, finds the matching row, checks the method and passes the request to the
 * function that builds the Reply. A Reply's body is a list of pieces, held in memory or cut from
 * an open file, so pictures need not be loaded to be sent. Event polling compares a new card scan
 * with the last reported one under events_mutex_, and the settable clock has its own lock. A poll
 * that finds nothing new returns a reply marked with hold_version, and pending_events asks the
 * same question again later.
 */
#include "camera.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "http_text.hpp"

namespace camsim {

namespace json = boost::json;

namespace {

// Both the page slicing in page_of and the page count in Camera::contents use this, so the two
// stay in step.
constexpr std::size_t kPageSize = 100;

// The body is one piece with a null file pointer, which is how flatten knows to take the text from
// memory.
Reply json_reply(unsigned status, const json::value& v) {
  Reply r;
  r.status = status;
  r.content_type = "application/json";
  r.body.push_back({json::serialize(v), nullptr, 0, 0});
  return r;
}

Reply message(unsigned status, const char* text) { return json_reply(status, json::object{{"message", text}}); }
Reply not_found() { return message(404, "Not found"); }
Reply bad_parameter() { return message(400, "Invalid parameter"); }
Reply not_allowed() { return message(405, "Method not allowed"); }

// The pieces share one open File, so it lives as long as the reply's body does. The status is left
// at Reply's default, and the range branch of file_get sets 206 itself.
Reply file_reply(std::shared_ptr<File> f, std::vector<Slice> slices, std::string type) {
  Reply r;
  r.content_type = std::move(type);
  for (auto s : slices) r.body.push_back({{}, f, s.offset, s.length});
  return r;
}

enum class Media { Jpeg, Heif, Cr3, Movie, Other };

// Upper-cased so that "img_1.jpg" and "IMG_1.JPG" are treated alike. A name without a dot, or
// ending in one, gives an empty string.
std::string extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : upper(name.substr(dot + 1));
}

// Goes by the name alone and opens nothing, so a file with a misleading extension is handed to the
// wrong reader later on.
Media media_of(const std::string& name) {
  const std::string e = extension(name);
  if (e == "JPG" || e == "JPEG") return Media::Jpeg;
  if (e == "HIF" || e == "HEIF" || e == "HEIC") return Media::Heif;
  if (e == "CR3") return Media::Cr3;
  if (e == "MP4" || e == "MOV" || e == "M4V") return Media::Movie;
  return Media::Other;
}

std::string mime_of(const std::string& name) {
  const std::string e = extension(name);
  switch (media_of(name)) {
    case Media::Jpeg: return "image/jpeg";
    case Media::Heif: return "image/heif";
    case Media::Cr3: return "image/x-canon-cr3";
    case Media::Movie: return e == "MOV" ? "video/quicktime" : "video/mp4";
    case Media::Other: break;
  }
  return "application/octet-stream";
}

// Without a page the whole list is returned. With 250 refs, page 3 covers 200 to 249, and page 4
// gives an empty array, not an error. `bad` is set on a malformed page but not cleared on a good
// one, so the caller must start it at false.
json::object page_of(const std::vector<std::string>& refs, std::optional<std::string> page, const char* key, bool& bad) {
  json::array out;
  std::size_t from = 0, to = refs.size();
  if (page) {
    std::uint64_t p = 0;
    // At most nine digits are accepted, which keeps p below 1,000,000,000 and the product with
    // kPageSize well inside 64 bits.
    bool ok = !page->empty() && page->size() < 10;
    for (char c : *page) ok = ok && c >= '0' && c <= '9';
    // Once ok is false p stays 0, so a rejected text is not half converted.
    for (char c : *page) p = ok ? p * 10 + static_cast<std::uint64_t>(c - '0') : 0;
    if (!ok || p == 0) {
      bad = true;
      return {};
    }
    // Both ends are clamped to the list, so a page past the end has from equal to to and the loop
    // below does not run.
    from = std::min<std::size_t>(refs.size(), (p - 1) * kPageSize);
    to = std::min<std::size_t>(refs.size(), from + kPageSize);
  }
  for (std::size_t i = from; i < to; ++i) out.emplace_back(refs[i]);
  return json::object{{key, std::move(out)}};
}

}  // namespace

std::uint64_t Reply::length() const {
  std::uint64_t n = 0;
  for (const auto& s : body) n += s.size();
  return n;
}

// Reads file pieces fully into memory, in body order, so the cost grows with the size of the file
// sent.
std::string Reply::flatten() const {
  std::string out;
  for (const auto& s : body) out += s.file ? s.file->read(s.offset, static_cast<std::size_t>(s.length)) : s.memory;
  return out;
}

// Chooses between two API layouts and takes the first snapshot. Names must match the strings
// tested in handle: a row added here without a branch there ends in a 404.
Camera::Camera(std::shared_ptr<Card> card, CameraOptions options) : card_(std::move(card)), options_(std::move(options)) {
  // The four flags are get, post, put and delete, in that order.
  auto add = [&](std::string v, std::string name, bool get, bool post, bool put, bool del) {
    endpoints_.push_back({std::move(v), std::move(name), get, post, put, del});
  };
  // In this layout four endpoints exist under ver100 only, while storage, polling and contents are
  // repeated under ver110. Each version therefore has contents of its own.
  if (options_.api_v100) {
    for (const char* v : {"ver100", "ver110"}) {
      if (std::string(v) == "ver100") {
        add(v, "deviceinformation", true, false, false, false);
        add(v, "devicestatus/battery", true, false, false, false);
        add(v, "functions/datetime", true, false, true, false);
        add(v, "shooting/control/shutterbutton", false, true, false, false);
      }
      add(v, "devicestatus/storage", true, false, false, false);
      add(v, "devicestatus/currentstorage", true, false, false, false);
      add(v, "event/polling", true, false, false, true);
      add(v, "contents", true, false, false, true);
    }
  } else {
    // Here contents exists under ver120 only, so replies from ver110 endpoints must point to
    // another version, which contents_version works out.
    add("ver100", "deviceinformation", true, false, false, false);
    add("ver100", "devicestatus/battery", true, false, false, false);
    add("ver100", "functions/datetime", true, false, true, false);
    add("ver100", "shooting/control/shutterbutton", false, true, false, false);
    add("ver110", "devicestatus/storage", true, false, false, false);
    add("ver110", "devicestatus/currentstorage", true, false, false, false);
    add("ver110", "event/polling", true, false, false, true);
    add("ver120", "contents", true, false, false, true);
  }
  // Baseline for the event comparison: files already on the card at this point are not reported as
  // added by the first poll.
  last_ = card_->scan();
}

// Tells whether references of this version are full URLs under the key "url" or bare paths under
// "path". Callers that describe contents must pass the result of contents_version, not the version
// of the request.
bool Camera::url_form(const std::string& version) const { return options_.api_v100 && version == "ver100"; }

// Keeps the caller's version if it has contents, otherwise takes the highest one that does. In the
// second layout ver110 becomes ver120. Comparing as text works because the versions are all "ver"
// and three digits.
std::string Camera::contents_version(const std::string& version) const {
  std::string latest;
  for (const auto& e : endpoints_) {
    if (e.name != "contents") continue;
    if (e.version == version) return version;
    latest = std::max(latest, e.version);
  }
  return latest;
}

// Builds the address under which handle will find the item again. In the second layout, version
// ver110 and "card1/100/A.JPG" give "/ccapi/ver120/contents/card1/100/A.JPG"; an empty relative
// part gives the contents root.
std::string Camera::content_ref(const std::string& version, const std::string& host, const std::string& relative) const {
  const std::string cv = contents_version(version);
  std::string path = "/ccapi/" + cv + "/contents" + (relative.empty() ? "" : "/" + relative);
  if (url_form(cv)) return "http://" + (host.empty() ? options_.base_url.substr(7) : host) + path;
  return path;
}

// A string in the manifest wins; a value of another type is ignored in favour of the built-in one.
// An unknown key gives an empty string.
std::string Camera::device(const char* key) const {
  auto m = card_->manifest();
  if (auto* v = m->device.if_contains(key); v && v->is_string()) return std::string(v->as_string());
  const std::string k = key;
  if (k == "manufacturer") return "Canon Inc.";
  if (k == "productname") return "Camera Sim";
  if (k == "serialnumber") return "000000000001";
  if (k == "firmwareversion") return "1.0.0";
  if (k == "macaddress") return "02:00:00:00:00:01";
  if (k == "guid") return "00000000-0000-4000-8000-000000000001";
  if (k == "nickname") return "camera-sim";
  // Looked up through device again, so a product name set in the manifest also becomes the
  // friendly name.
  if (k == "friendlyname") return device("productname");
  return {};
}

// A manifest udn is used as it stands, so it must bring its own "uuid:" prefix; only the fallback
// from guid adds one.
std::string Camera::udn() const {
  auto m = card_->manifest();
  if (auto* v = m->device.if_contains("udn"); v && v->is_string()) return std::string(v->as_string());
  return "uuid:" + device("guid");
}

Reply Camera::empty_events() { return json_reply(200, json::object{}); }

// An unknown path gives 404 and a known path with the wrong method gives 405. HEAD is treated as
// GET throughout, so its Reply carries the same body.
Reply Camera::handle(const Request& r) {
  const auto q = r.target.find('?');
  // When there is no '?', q is npos and substr returns the whole target.
  const std::string path = r.target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
  const bool read = r.method == "GET" || r.method == "HEAD";

  if (path == "/upnp/CameraDevDesc.xml") {
    if (!read) return not_allowed();
    Reply x;
    x.content_type = "text/xml; charset=\"utf-8\"";
    x.body.push_back({description_xml(r.host), nullptr, 0, 0});
    return x;
  }
  const auto seg = split_path(path);
  if (seg.empty() || seg[0] != "ccapi") return not_found();
  if (seg.size() == 1) return read ? api_list(r.host) : not_allowed();

  const std::string& version = seg[1];
  std::string rest;
  // Joins the segments after the version again, so "/ccapi/ver100/devicestatus/battery" yields
  // "devicestatus/battery", the form used in the table.
  for (std::size_t i = 2; i < seg.size(); ++i) rest += (i > 2 ? "/" : "") + seg[i];
  for (const auto& e : endpoints_) {
    if (e.version != version) continue;
    // Contents is matched by its first segment because storage, folder and file names may follow.
    // This has to come before the exact comparison below, which would skip such a longer path.
    if (e.name == "contents" && seg.size() >= 3 && seg[2] == "contents") {
      if ((read && !e.get) || (r.method == "DELETE" && !e.del) || (!read && r.method != "DELETE")) return not_allowed();
      return contents(r, version, std::vector<std::string>(seg.begin() + 3, seg.end()), query);
    }
    if (e.name != rest) continue;
    const bool allowed = (read && e.get) || (r.method == "POST" && e.post) || (r.method == "PUT" && e.put) ||
                         (r.method == "DELETE" && e.del);
    if (!allowed) return not_allowed();
    if (rest == "deviceinformation") return device_information();
    if (rest == "devicestatus/battery") return battery();
    if (rest == "devicestatus/storage") return storage_list(version, r.host);
    if (rest == "devicestatus/currentstorage") return current_storage(version, r.host);
    if (rest == "functions/datetime") return datetime(r);
    // The press is accepted and nothing else happens: no picture is added to the card.
    if (rest == "shooting/control/shutterbutton") return json_reply(200, json::object{});
    if (rest == "event/polling") {
      // Ending a poll only counts release_ up. The snapshot stays, so changes not yet reported are
      // still reported by the next poll.
      if (r.method == "DELETE") {
        ++release_;
        return json_reply(200, json::object{});
      }
      // With continue=on a change is answered at once. Otherwise the empty reply is marked with
      // the version, which pending_events needs to build its references.
      if (query_value(query, "continue") == std::optional<std::string>("on")) {
        bool changed = false;
        Reply now = events(version, r.host, true, &changed);
        if (changed) return now;
        Reply hold = empty_events();
        hold.hold_version = version;
        return hold;
      }
      return events(version, r.host, false, nullptr);
    }
  }
  return not_found();
}

Reply Camera::api_list(const std::string& host) const {
  json::object doc;
  for (const auto& e : endpoints_) {
    json::object item;
    const std::string p = "/ccapi/" + e.version + "/" + e.name;
    if (url_form(e.version)) item["url"] = "http://" + (host.empty() ? options_.base_url.substr(7) : host) + p;
    else item["path"] = p;
    item["get"] = e.get;
    item["post"] = e.post;
    item["put"] = e.put;
    item["delete"] = e.del;
    // Indexing a missing key inserts a null, so the first endpoint of a version turns it into an
    // array and later ones append to it.
    auto& group = doc[e.version];
    if (!group.is_array()) group = json::array();
    group.as_array().push_back(std::move(item));
  }
  return json_reply(200, doc);
}

Reply Camera::device_information() const {
  json::object o;
  for (const char* k : {"manufacturer", "productname", "guid", "serialnumber", "macaddress", "firmwareversion"})
    o[k] = device(k);
  return json_reply(200, o);
}

// Manifest entries are laid over the defaults and may add new keys. The serialized result is what
// events compares, so editing the manifest's battery shows up as a battery event.
json::object Camera::battery_json() const {
  json::object o{{"name", "LP-E6NH"}, {"kind", "battery"}, {"level", "full"}, {"quality", "good"}};
  auto m = card_->manifest();
  for (const auto& [k, v] : m->battery) o[k] = v;
  return o;
}

Reply Camera::battery() const { return json_reply(200, battery_json()); }

// The manifest's fields go in last and so override even measured sizes and counts.
json::object Camera::storage_json(const std::string& version, const std::string& host, const std::string& storage) const {
  json::object o;
  o["name"] = storage;
  o[url_form(contents_version(version)) ? "url" : "path"] = content_ref(version, host, storage);
  o["accesscapability"] = "readwrite";
  struct statvfs st {};
  const auto dir = card_->root() / storage;
  // The sizes are those of the file system that holds the folder; if the call fails, both fields
  // are left out. The casts make the products 64 bits wide, whatever the width of the platform's
  // types.
  if (::statvfs(dir.c_str(), &st) == 0) {
    o["maxsize"] = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    o["spacesize"] = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  o["contentsnumber"] = card_->count_files(storage);
  auto m = card_->manifest();
  if (auto it = m->storages.find(storage); it != m->storages.end())
    for (const auto& [k, v] : it->second) o[k] = v;
  return o;
}

// The manifest's choice counts only if that storage is on the card, otherwise the first one listed
// is used. Null means there is no storage: current_storage turns it into a 503, while events
// passes it on as it is.
json::value Camera::current_storage_json(const std::string& version, const std::string& host) const {
  const auto all = card_->storages();
  if (all.empty()) return nullptr;
  std::string name = all.front();
  auto m = card_->manifest();
  if (m->currentstorage && std::find(all.begin(), all.end(), *m->currentstorage) != all.end()) name = *m->currentstorage;
  json::object o;
  o["name"] = name;
  o[url_form(contents_version(version)) ? "url" : "path"] = content_ref(version, host, name);
  return o;
}

Reply Camera::storage_list(const std::string& version, const std::string& host) const {
  json::array list;
  for (const auto& s : card_->storages()) list.push_back(storage_json(version, host, s));
  return json_reply(200, json::object{{"storagelist", std::move(list)}});
}

Reply Camera::current_storage(const std::string& version, const std::string& host) const {
  auto v = current_storage_json(version, host);
  if (v.is_null()) return message(503, "No storage");
  return json_reply(200, v);
}

// A clock set by PUT wins over the manifest's, and that over the system time. The stored object is
// returned just as it was sent and does not advance.
Reply Camera::datetime(const Request& r) {
  std::lock_guard lock(clock_mutex_);
  if (r.method == "PUT") {
    boost::system::error_code ec;
    auto v = json::parse(r.body, ec);
    // The order matters: at() would throw on a missing key, so contains is tested first. The date
    // text itself is not checked.
    if (ec || !v.is_object() || !v.as_object().contains("datetime") || !v.as_object().at("datetime").is_string())
      return bad_parameter();
    clock_ = v.as_object();
    return json_reply(200, json::object{});
  }
  if (clock_) return json_reply(200, *clock_);
  auto m = card_->manifest();
  if (!m->clock.empty()) return json_reply(200, m->clock);
  return json_reply(200, json::object{{"datetime", clock_text(std::time(nullptr))}, {"dst", false}});
}

// Reports what changed since the last report and then makes the new scan the baseline, so a change
// is told to one caller only. With only_changes set and nothing new, the baseline is left alone.
Reply Camera::events(const std::string& version, const std::string& host, bool only_changes, bool* changed) {
  // Held from the scan to the update of last_, so two polls at once cannot both report the same
  // change.
  std::lock_guard lock(events_mutex_);
  Snapshot now = card_->scan();
  const std::string battery_now = json::serialize(battery_json());
  json::array added, deleted, updated;
  for (const auto& [key, facts] : now.files) {
    auto it = last_.files.find(key);
    // Keys begin with the storage name: "card1/100/A.JPG" gives "card1".
    const std::string storage = key.substr(0, key.find('/'));
    if (it == last_.files.end()) {
      // Files on a storage that has just appeared are not listed one by one; the storage list in
      // the same reply announces them. The deletion loop does likewise for a storage that has
      // gone.
      if (last_.storages.count(storage)) added.emplace_back(content_ref(version, host, key));
    } else if (it->second != facts) {
      updated.emplace_back(content_ref(version, host, key));
    }
  }
  for (const auto& [key, facts] : last_.files) {
    const std::string storage = key.substr(0, key.find('/'));
    if (!now.files.count(key) && now.storages.count(storage)) deleted.emplace_back(content_ref(version, host, key));
  }
  const bool storages_changed = now.storages != last_.storages;
  const bool battery_changed = battery_now != last_battery_;
  // The first poll always counts as a change, so a client gets the storage and battery state even
  // when the card is untouched.
  const bool any = first_poll_ || storages_changed || battery_changed || !added.empty() || !deleted.empty() || !updated.empty();
  // Must be set before the early return, since handle and pending_events decide by it whether to
  // go on waiting.
  if (changed) *changed = any;
  if (only_changes && !any) return empty_events();

  json::object o;
  if (!added.empty()) o["addedcontents"] = std::move(added);
  if (!deleted.empty()) o["deletedcontents"] = std::move(deleted);
  if (!updated.empty()) o["updatedcontents"] = std::move(updated);
  if (first_poll_ || storages_changed) {
    json::array list;
    for (const auto& s : now.storages) list.push_back(storage_json(version, host, s));
    o["storage"] = std::move(list);
    o["currentstorage"] = current_storage_json(version, host);
  }
  if (first_poll_ || battery_changed) o["battery"] = battery_json();
  first_poll_ = false;
  last_battery_ = battery_now;
  // Moves the snapshot away, so this has to stay after the last use of now.
  last_ = std::move(now);
  return json_reply(200, o);
}

// An empty result means go on holding. A reply returned here has already moved the baseline, so
// dropping it would lose its changes.
std::optional<Reply> Camera::pending_events(const std::string& version, const std::string& host) {
  bool changed = false;
  Reply r = events(version, host, true, &changed);
  if (!changed) return std::nullopt;
  return r;
}

// The number of names after "contents" picks the level: none lists storages, one lists folders,
// two list files and three address a single file. Only a file can be deleted.
Reply Camera::contents(const Request& r, const std::string& version, const std::vector<std::string>& rest,
                       const std::string& query) {
  if (rest.size() > 3) return not_found();
  if (rest.size() == 3) {
    auto f = card_->file(rest[0], rest[1], rest[2]);
    if (!f) return not_found();
    if (r.method == "DELETE") return file_delete(*f);
    return file_get(r, *f, query_value(query, "kind").value_or(""));
  }
  if (r.method == "DELETE") return bad_parameter();
  std::vector<std::string> names;
  std::string prefix;
  if (rest.empty()) {
    names = card_->storages();
  } else if (rest.size() == 1) {
    if (!card_->has_storage(rest[0])) return not_found();
    names = card_->folders(rest[0]);
    prefix = rest[0] + "/";
  } else {
    if (!card_->has_folder(rest[0], rest[1])) return not_found();
    names = card_->files(rest[0], rest[1]);
    prefix = rest[0] + "/" + rest[1] + "/";
  }
  // A listing defaults to "list", while a file without a kind defaults to its main data, so the
  // two defaults are kept apart.
  const std::string kind = query_value(query, "kind").value_or("list");
  if (kind == "number") {
    const std::uint64_t n = names.size();
    // Rounds up: 250 names give 349 / 100 = 3 pages, 100 names give 1, and an empty folder gives
    // 0.
    return json_reply(200, json::object{{"contentsnumber", n}, {"pagenumber", (n + kPageSize - 1) / kPageSize}});
  }
  if (kind != "list") return bad_parameter();
  std::vector<std::string> refs;
  refs.reserve(names.size());
  for (const auto& n : names) refs.push_back(content_ref(version, r.host, prefix + n));
  bool bad = false;
  auto page = page_of(refs, query_value(query, "page"), url_form(contents_version(version)) ? "url" : "path", bad);
  if (bad) return bad_parameter();
  return json_reply(200, page);
}

// Serves one file by kind. Values from the manifest's meta come before what is read from the file
// itself, which lets a test set facts the file does not hold.
Reply Camera::file_get(const Request& r, const CardFile& f, const std::string& kind) {
  auto file = File::open(f.path);
  if (!file) return not_found();
  const FileMeta meta = card_->meta(f);
  const Media media = media_of(f.name);

  if (kind.empty() || kind == "main") {
    // Starts as the whole file, which is what goes out when no range applies.
    Slice s{0, file->size()};
    Reply out;
    switch (parse_range(r.range, file->size(), s)) {
      case RangeKind::Unsatisfiable:
        out = message(416, "Range not satisfiable");
        out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size()));
        return out;
      case RangeKind::Ok:
        out = file_reply(file, {s}, mime_of(f.name));
        out.status = 206;
        // The last position is inclusive, hence the minus one: offset 0 and length 100 of a
        // 5000-byte file give "bytes 0-99/5000".
        out.headers.emplace_back("Content-Range", "bytes " + std::to_string(s.offset) + "-" +
                                                      std::to_string(s.offset + s.length - 1) + "/" +
                                                      std::to_string(file->size()));
        break;
      case RangeKind::None:
        out = file_reply(file, {s}, mime_of(f.name));
        break;
    }
    out.headers.emplace_back("Accept-Ranges", "bytes");
    return out;
  }

  if (kind == "info") {
    // Degrees from the manifest or from the file's own orientation data. Movies and other types
    // stay at 0 unless the manifest says otherwise.
    int rotate = 0;
    if (meta.rotate) rotate = *meta.rotate;
    else if (media == Media::Jpeg) rotate = orientation_degrees(read_jpeg(*file).orientation);
    else if (media == Media::Cr3) rotate = orientation_degrees(read_cr3(*file).orientation);
    else if (media == Media::Heif) rotate = read_heif(*file).primary_degrees.value_or(0);
    std::string date;
    if (meta.lastmodified) {
      date = *meta.lastmodified;
    } else {
      struct stat st {};
      // Asks the open descriptor, not the path, so date and size describe the same file even if
      // the path is replaced meanwhile. On failure the date stays empty.
      if (::fstat(file->fd(), &st) == 0) date = file_date_text(st.st_mtime);
    }
    json::object o;
    o["filesize"] = file->size();
    o["protect"] = meta.protect.value_or(false) ? "enable" : "disable";
    o["archive"] = "disable";
    o["rotate"] = std::to_string(rotate);
    o["rating"] = "off";
    o["lastmodifieddate"] = date;
    if (media == Media::Movie) {
      auto seconds = meta.playtime ? meta.playtime : read_movie_seconds(*file);
      // Left out when neither the manifest nor the movie gives a length.
      if (seconds) o["playtime"] = *seconds;
    }
    return json_reply(200, o);
  }

  // Serves a separate file named in the manifest in place of the embedded picture. It gives no
  // value if the name does not resolve or the file does not open.
  auto sidecar = [&](const std::string& rel, const char* type) -> std::optional<Reply> {
    auto p = card_->resolve(rel);
    auto sf = p ? File::open(*p) : nullptr;
    if (!sf) return std::nullopt;
    return file_reply(sf, {{0, sf->size()}}, type);
  };

  if (kind == "thumbnail") {
    // Tested first, so it wins over a named thumbnail file and an embedded one.
    if (meta.no_thumbnail) return bad_parameter();
    if (meta.thumbnail) {
      if (auto s = sidecar(*meta.thumbnail, "image/jpeg")) return *s;
      // A named file that cannot be served is an error; the embedded thumbnail is not tried
      // instead.
      return bad_parameter();
    }
    switch (media) {
      case Media::Jpeg: {
        auto facts = read_jpeg(*file);
        // A JPEG without an embedded thumbnail is sent whole.
        return file_reply(file, {facts.thumbnail.value_or(Slice{0, file->size()})}, "image/jpeg");
      }
      case Media::Heif: {
        auto facts = read_heif(*file);
        if (facts.thumbnail.empty()) return bad_parameter();
        // The thumbnail may lie in several places in the file; the slices go out one after another
        // as one body.
        return file_reply(file, facts.thumbnail, "application/octet-stream");
      }
      case Media::Cr3: {
        auto facts = read_cr3(*file);
        if (!facts.thumbnail) return bad_parameter();
        const std::string head = file->read(facts.thumbnail->offset, 3);
        // A CR3 thumbnail may be a JPEG or a bare HEVC picture, so the type is told by the JPEG
        // start bytes.
        const bool jpeg = head == "\xFF\xD8\xFF";
        return file_reply(file, {*facts.thumbnail}, jpeg ? "image/jpeg" : "application/octet-stream");
      }
      default:
        return bad_parameter();
    }
  }

  // Only a JPEG, sent whole, and a CR3 with an embedded preview can answer without a file named in
  // the manifest; the rest get 400.
  if (kind == "display") {
    if (meta.display) {
      if (auto s = sidecar(*meta.display, "image/jpeg")) return *s;
      return bad_parameter();
    }
    if (media == Media::Jpeg) return file_reply(file, {{0, file->size()}}, "image/jpeg");
    if (media == Media::Cr3) {
      if (auto p = read_cr3(*file).preview) return file_reply(file, {*p}, "image/jpeg");
    }
    return bad_parameter();
  }
  return bad_parameter();
}

Reply Camera::file_delete(const CardFile& f) {
  if (card_->meta(f).protect.value_or(false)) return message(409, "File protected");
  std::error_code ec;
  // remove returns false without an error code if the file is already gone, so both results are
  // tested. The snapshot is not touched, and the next poll reports the deletion.
  if (!fs::remove(f.path, ec) || ec) return message(503, "Cannot delete");
  return json_reply(200, json::object{});
}

// Values from the manifest and the request's host go through xml_escape, so a name with '&' or '<'
// cannot break the document.
std::string Camera::description_xml(const std::string& host) const {
  const std::string base = host.empty() ? options_.base_url : "http://" + host;
  std::string x;
  x += "<?xml version=\"1.0\"?>\n";
  x += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n";
  x += "  <specVersion><major>1</major><minor>0</minor></specVersion>\n";
  x += "  <URLBase>" + xml_escape(base) + "/</URLBase>\n";
  x += "  <device>\n";
  x += "    <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n";
  x += "    <friendlyName>" + xml_escape(device("friendlyname")) + "</friendlyName>\n";
  x += "    <manufacturer>" + xml_escape(device("manufacturer")) + "</manufacturer>\n";
  x += "    <modelName>" + xml_escape(device("productname")) + "</modelName>\n";
  x += "    <serialNumber>" + xml_escape(device("serialnumber")) + "</serialNumber>\n";
  x += "    <UDN>" + xml_escape(udn()) + "</UDN>\n";
  x += "    <serviceList>\n";
  x += "      <service>\n";
  x += "        <serviceType>urn:schemas-canon-com:service:ICPO-CameraControlAPIService:1</serviceType>\n";
  x += "        <serviceId>urn:schemas-canon-com:serviceId:ICPO-CameraControlAPIService</serviceId>\n";
  x += "        <SCPDURL>/upnp/CameraControlAPIService.xml</SCPDURL>\n";
  x += "        <controlURL></controlURL>\n";
  x += "        <eventSubURL></eventSubURL>\n";
  x += "        <ns:X_accessURL xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">" + xml_escape(base) +
       "/ccapi/</ns:X_accessURL>\n";
  x += "        <ns:X_onService xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">1</ns:X_onService>\n";
  x += "        <ns:X_deviceNickname xmlns:ns=\"urn:schemas-canon-com:schema-upnp\">" + xml_escape(device("nickname")) +
       "</ns:X_deviceNickname>\n";
  x += "      </service>\n";
  x += "    </serviceList>\n";
  x += "  </device>\n";
  x += "</root>\n";
  return x;
}

}  // namespace camsim
