#pragma once
// Shared pieces of the camera reply parsers (this library only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "kova_ccapi/battery.hpp"
#include "kova_ccapi/device.hpp"
#include "kova_ccapi/error.hpp"

namespace kova::ccapi::detail {

// Parses a whole reply (white space allowed around the value). A text that is
// not JSON fails as Protocol 0 with `not_json` followed by the reader's error.
CameraResult<boost::json::value> parse_reply(std::string_view text, std::string_view not_json);
// The same for replies that must be objects; anything else fails with `not_object`.
CameraResult<boost::json::object> parse_object_reply(std::string_view text, std::string_view not_json,
                                                     std::string_view not_object);

// A member holding a JSON integer from 0 to 2^64 - 1; anything else is absent.
std::optional<std::uint64_t> u64_member(const boost::json::object& object, std::string_view key);

// The string value of a member, unchanged; absent when missing or not a string.
std::optional<std::string> string_member(const boost::json::object& object, std::string_view key);

// Where a record keeps its camera path. Later API versions write an absolute
// path under "path"; the first version writes a full URL under "url". "url" is
// read only when "path" is missing altogether.
struct PathMember {
  const boost::json::value* value = nullptr;
  bool from_url = false;
};
PathMember path_member(const boost::json::object& object);

// A string as a camera path: a text taken from "url" is cut to start at its
// first "/ccapi"; a text taken from "path" stays as sent.
std::optional<std::string> path_text(const boost::json::value& value, bool from_url);

// One element of a path list: a string (cut when the list came from "url"),
// or an object whose path member is a string.
std::optional<std::string> element_path(const boost::json::value& element, bool list_from_url);

// Value-level forms of the record parsers, shared with the event parser.
CameraResult<BatteryStatus> battery_from_json(const boost::json::value& doc);
std::vector<StorageEntry> storage_entries_from_array(const boost::json::array& list, bool from_url);
CameraResult<std::vector<StorageEntry>> storage_list_from_json(const boost::json::value& doc);
CameraResult<CurrentStorage> current_storage_from_json(const boost::json::value& doc);

}  // namespace kova::ccapi::detail
