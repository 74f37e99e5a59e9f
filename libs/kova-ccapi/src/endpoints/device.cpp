/*
 * Turns camera replies about the device, its storage media and the medium in use into structs. The
 * parse functions take reply text, while the detail functions take JSON that is already parsed, so
 * both ways share the same rules. The from_url flag found by path_member must travel with its
 * value to path_text or element_path.
 */
#include "kova_ccapi/device.hpp"

#include "json_fields.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace json = boost::json;

namespace {

// The last segment of a path: the whole path without "/", empty after a trailing "/".
std::string last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Accepts a bare path string or an object with a path; anything else gives nothing, and the caller
// skips it.
std::optional<StorageEntry> storage_entry(const json::value& element, bool list_from_url) {
  StorageEntry e;
  if (element.is_string()) {
    // The dereference relies on path_text giving a value for a string element. Below, the member
    // can be of another type, so that result is checked.
    e.path = *detail::path_text(element, list_from_url);
    e.name = last_segment(e.path);
    return e;
  }
  if (!element.is_object()) return std::nullopt;
  const auto& o = element.get_object();
  const detail::PathMember pm = detail::path_member(o);
  if (pm.value == nullptr) return std::nullopt;
  auto path = detail::path_text(*pm.value, pm.from_url);
  if (!path) return std::nullopt;
  e.path = std::move(*path);
  // A name sent as a string is kept as sent, even when empty.
  if (auto name = detail::string_member(o, "name")) e.name = std::move(*name);
  else e.name = last_segment(e.path);
  // None of these details is required: an entry with only a path is kept.
  e.access_capability = detail::string_member(o, "accesscapability");
  e.max_size = detail::u64_member(o, "maxsize");
  e.space_size = detail::u64_member(o, "spacesize");
  e.contents_number = detail::u64_member(o, "contentsnumber");
  return e;
}

}  // namespace

CameraResult<DeviceInformation> parse_device_information(std::string_view text) {
  auto doc = detail::parse_object_reply(text, "设备信息不是合法 JSON：", "设备信息不是对象");
  if (!doc) return fail(std::move(doc).error());
  const auto& o = *doc;
  // No single field is required, so an empty object still succeeds.
  DeviceInformation d;
  d.manufacturer = optional_text_field(o, "manufacturer");
  d.productname = optional_text_field(o, "productname");
  d.serialnumber = optional_text_field(o, "serialnumber");
  d.firmwareversion = optional_text_field(o, "firmwareversion");
  d.macaddress = optional_text_field(o, "macaddress");
  d.guid = optional_text_field(o, "guid");
  return d;
}

std::vector<StorageEntry> detail::storage_entries_from_array(const json::array& list, bool from_url) {
  std::vector<StorageEntry> out;
  for (const json::value& element : list)
    if (auto e = storage_entry(element, from_url)) out.push_back(std::move(*e));
  return out;
}

CameraResult<std::vector<StorageEntry>> detail::storage_list_from_json(const json::value& doc) {
  if (doc.is_object()) {
    const auto& o = doc.get_object();
    // An array under "storagelist" wins, even an empty one. If it has another type, the path
    // member is tried instead. The flag is false because these elements do not come from
    // path_member.
    if (const json::value* list = o.if_contains("storagelist"); list != nullptr && list->is_array())
      return storage_entries_from_array(list->get_array(), false);
    const PathMember pm = path_member(o);
    if (pm.value != nullptr && pm.value->is_array()) return storage_entries_from_array(pm.value->get_array(), pm.from_url);
  }
  return fail(CameraError::protocol(0, "存储介质返回既无 storagelist 也无 path 数组"));
}

CameraResult<std::vector<StorageEntry>> parse_storage_list(std::string_view text) {
  auto doc = detail::parse_reply(text, "存储介质返回非法 JSON：");
  if (!doc) return fail(std::move(doc).error());
  return detail::storage_list_from_json(*doc);
}

CameraResult<CurrentStorage> detail::current_storage_from_json(const json::value& doc) {
  if (doc.is_object() && !doc.get_object().empty()) {
    const auto& o = doc.get_object();
    const PathMember pm = path_member(o);
    if (pm.value != nullptr && pm.value->is_string()) {
      CurrentStorage c;
      c.path = *path_text(*pm.value, pm.from_url);
      // Without a name the whole path stands in, unlike storage_entry, which takes the last
      // segment: for "/ccapi/x/sd" the name here is the full text, not "sd".
      if (auto name = string_member(o, "name")) c.name = std::move(*name);
      else c.name = c.path;
      return c;
    }
    if (pm.value != nullptr && pm.value->is_array()) {
      // The first element with a usable path decides and serves as both name and path. If none has
      // one, the reply ends in the error below.
      for (const json::value& element : pm.value->get_array())
        if (auto text = element_path(element, pm.from_url)) return CurrentStorage{*text, *text};
    }
  }
  return fail(CameraError::protocol(0, "当前介质返回缺少 name / path"));
}

CameraResult<CurrentStorage> parse_current_storage(std::string_view text) {
  auto doc = detail::parse_reply(text, "当前介质返回非法 JSON：");
  if (!doc) return fail(std::move(doc).error());
  return detail::current_storage_from_json(*doc);
}

bool is_read_write(const StorageEntry& entry) noexcept {
  // A medium that reports no capability counts as not writable; letter case does not matter.
  return entry.access_capability && iequals_ascii(*entry.access_capability, "readwrite");
}

}  // namespace kova::ccapi
