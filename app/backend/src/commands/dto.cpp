/*
 * Builds the records that the browsing commands reply with and writes them as JSON. Camera data
 * enters through camera_info_of, and bare path lists through content_entries_from_paths, which
 * leans on media_type_of to sort each path. The to_json overloads then write the records, nesting
 * one inside another and turning empty optionals into null through opt. Nothing here keeps state,
 * so the functions can be called in any order.
 */
#include "commands/dto.hpp"

#include <array>

#include <boost/json.hpp>

#include "kova_ccapi/text.hpp"

namespace kova::app {

namespace json = boost::json;

namespace {

// Both arms are spelled as json::value because the conditional needs one common type; the key
// stays in the object with null rather than going missing.
json::value opt(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value opt(const std::optional<std::uint64_t>& v) { return v ? json::value(*v) : json::value(nullptr); }

json::value texts(const std::vector<std::string>& v) {
  json::array a;
  a.reserve(v.size());
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

}  // namespace

// The values match the record's fields by position, and the first five are plain strings, so
// reordering the struct would swap them without a compile error.
CameraInfoDto camera_info_of(const ccapi::DiscoveredCamera& c) {
  return {c.udn, c.friendly_name, c.model_name, c.serial_number, c.access_url, c.nickname};
}

CameraInfoDto camera_info_of(const SessionCamera& c) {
  // This is a copy, so moving it into the record leaves c.model_name and c.access_url intact for
  // the later fields.
  std::string friendly = c.nickname ? *c.nickname : !c.model_name.empty() ? c.model_name : c.access_url;
  return {c.udn, std::move(friendly), c.model_name, c.serial_number, c.access_url, c.nickname};
}

std::string_view media_type_name(MediaType type) noexcept {
  switch (type) {
    case MediaType::Photo: return "Photo";
    case MediaType::Video: return "Video";
    case MediaType::Audio: return "Audio";
    case MediaType::Other: return "Other";
    case MediaType::Directory: return "Directory";
  }
  // Reached only by a value outside the enumerators; with no default label, the compiler can still
  // warn when a new enumerator lacks a case.
  return "Other";
}

// "/card/100/IMG_1.CR3" is cut to "IMG_1.CR3", then to "cr3", which is in the photo list. An
// extension found in no list gives Other, not Directory.
MediaType media_type_of(std::string_view path) noexcept {
  const auto slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/a.b/c" is a directory although its parent
  // has a dot. A path ending in a slash leaves an empty name and is a directory too.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Without the npos test, dot + 1 would wrap to 0 and a folder called "jpg" would pass as a
  // photo. A name that ends in its dot also has no extension.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return MediaType::Directory;
  const std::string ext = ccapi::ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::string_view, 9> photo = {"jpg", "jpeg", "cr2", "cr3", "hif", "heif", "tif", "tiff", "png"};
  static constexpr std::array<std::string_view, 3> video = {"mp4", "mov", "m4v"};
  for (auto e : photo)
    if (ext == e) return MediaType::Photo;
  for (auto e : video)
    if (ext == e) return MediaType::Video;
  if (ext == "wav") return MediaType::Audio;
  return MediaType::Other;
}

std::vector<ContentEntryDto> content_entries_from_paths(std::vector<std::string> paths) {
  std::vector<ContentEntryDto> out;
  out.reserve(paths.size());
  for (auto& p : paths) {
    // Must be worked out before the next line moves the path away. A bare path carries no size or
    // date, so both stay empty.
    const MediaType type = media_type_of(p);
    out.push_back({std::move(p), type, type == MediaType::Directory, std::nullopt, std::nullopt});
  }
  return out;
}

unsigned quarter_turns(unsigned degrees) noexcept {
  // Turning 90 degrees one way equals 270 the other way, hence 3. 450 is reduced to 90 and gives 3
  // as well, while 45 matches no case and gives 0.
  switch (degrees % 360) {
    case 90: return 3;
    case 180: return 2;
    case 270: return 1;
    default: return 0;
  }
}

json::value to_json(const CameraInfoDto& v) {
  json::object o;
  // The reserved number matches the keys added below; it is a capacity hint, so a mismatch costs
  // memory or a reallocation but not correctness.
  o.reserve(6);
  o.emplace("udn", v.udn);
  o.emplace("friendlyName", v.friendly_name);
  o.emplace("modelName", v.model_name);
  o.emplace("serialNumber", v.serial_number);
  o.emplace("nickname", opt(v.nickname));
  o.emplace("accessUrl", v.access_url);
  return o;
}

json::value to_json(const BatteryDto& v) {
  json::object o;
  o.reserve(3);
  o.emplace("name", opt(v.name));
  o.emplace("level", opt(v.level));
  o.emplace("quality", opt(v.quality));
  return o;
}

json::value to_json(const StorageInfoDto& v) {
  json::object o;
  o.reserve(8);
  o.emplace("name", v.name);
  o.emplace("path", v.path);
  o.emplace("readWrite", v.read_write);
  o.emplace("maxSize", opt(v.max_size));
  o.emplace("spaceSize", opt(v.space_size));
  o.emplace("contentsNumber", opt(v.contents_number));
  o.emplace("isCameraCurrent", v.is_camera_current);
  o.emplace("isSelected", v.is_selected);
  return o;
}

json::value to_json(const DeviceStatusDto& v) {
  json::object o;
  o.reserve(7);
  o.emplace("camera", to_json(v.camera));
  o.emplace("firmwareVersion", opt(v.firmware_version));
  o.emplace("serialNumber", v.serial_number);
  o.emplace("battery", v.battery ? to_json(*v.battery) : json::value(nullptr));
  o.emplace("storages", to_json_array(v.storages));
  o.emplace("currentStorage", opt(v.current_storage));
  o.emplace("selectedStorage", opt(v.selected_storage));
  o.emplace("storagesRead", v.storages_read);
  return o;
}

json::value to_json(const CameraEventDto& v) {
  json::object o;
  o.reserve(7);
  o.emplace("supported", v.supported);
  o.emplace("battery", v.battery ? to_json(*v.battery) : json::value(nullptr));
  // Null means the event brought no storage list, whereas an empty array means it brought a list
  // without entries.
  o.emplace("storages", v.storages ? to_json_array(*v.storages) : json::value(nullptr));
  o.emplace("currentStorage", opt(v.current_storage));
  o.emplace("added", texts(v.added));
  o.emplace("deleted", texts(v.deleted));
  o.emplace("updated", texts(v.updated));
  return o;
}

json::value to_json(const ContentEntryDto& v) {
  json::object o;
  o.reserve(5);
  o.emplace("path", v.path);
  o.emplace("mediaType", media_type_name(v.media_type));
  o.emplace("isDirectory", v.is_directory);
  o.emplace("size", opt(v.size));
  o.emplace("lastModified", opt(v.last_modified));
  return o;
}

json::value to_json(const ContentsNumberDto& v) {
  json::object o;
  o.reserve(2);
  o.emplace("contentsNumber", v.contents_number);
  o.emplace("pageNumber", v.page_number);
  return o;
}

json::value to_json(const ContentInfoDto& v) {
  json::object o;
  o.reserve(4);
  o.emplace("path", v.path);
  o.emplace("size", opt(v.size));
  o.emplace("lastModified", opt(v.last_modified));
  o.emplace("playtime", opt(v.playtime));
  return o;
}

// The overload of to_json is chosen by the element type. As the body is visible only here, other
// sources can link only against the instantiations below.
template <class T>
json::value to_json_array(const std::vector<T>& items) {
  json::array a;
  a.reserve(items.size());
  for (const auto& item : items) a.push_back(to_json(item));
  return a;
}

// These lines pair with the extern template declarations in the header; a new element type used
// elsewhere needs both, or linking fails.
template json::value to_json_array(const std::vector<CameraInfoDto>&);
template json::value to_json_array(const std::vector<StorageInfoDto>&);
template json::value to_json_array(const std::vector<ContentEntryDto>&);
template json::value to_json_array(const std::vector<ContentInfoDto>&);

}  // namespace kova::app
