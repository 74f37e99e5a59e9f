#pragma once
// The text pieces of HTTP that the camera reads and writes: percent-decoding
// of paths and queries, the one Range form it offers, dates as the camera
// writes them, and XML escaping for the device description.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media.hpp"

namespace camsim {

std::string upper(std::string s);
std::string percent_decode(std::string_view s);
// The decoded, non-empty segments of a path.
std::vector<std::string> split_path(std::string_view path);
// The decoded value of `key` in a query ("" for a key without '='), absent when missing.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The camera's clock as an HTTP date, with its zone.
std::string clock_text(std::time_t t);
// A file's date as cameras write it: the camera's own wall-clock time, with
// no zone (the day it names is the day on the camera's clock).
std::string file_date_text(std::time_t t);

// "bytes=a-b", "bytes=a-" or "bytes=-n"; several ranges are not offered.
enum class RangeKind { None, Ok, Unsatisfiable };
RangeKind parse_range(const std::optional<std::string>& header, std::uint64_t size, Slice& out);

std::string xml_escape(const std::string& s);

}  // namespace camsim
