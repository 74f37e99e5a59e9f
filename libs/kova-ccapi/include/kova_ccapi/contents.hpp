#pragma once
// Camera content paths (absolute paths such as /ccapi/ver110/contents/sd/100PHOTO)
// and the directory listing answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova_ccapi/error.hpp"

namespace kova::ccapi {

// The text as a camera path ("/ccapi" or "/ccapi/..."), absent when it is not one.
std::optional<std::string> normalize_ccapi_path(std::string_view text);

// base + "/" + rest without its leading and trailing slashes; the base alone
// when nothing of the rest remains.
std::string join_path(std::string base, std::string_view rest);

// The segment right after prefix + "/", absent when there is none.
std::optional<std::string> segment_after_prefix(std::string_view path, std::string_view prefix);

// Bounds of a content path that a real camera gives: its longest paths run
// to a few hundred bytes and under a dozen segments. A listing entry past
// either is not a file of a card (and would cost the page dearly to draw).
inline constexpr std::size_t kMaxContentPathBytes = 1024;
inline constexpr std::size_t kMaxContentPathSegments = 32;

// Whether a listed path stays within those bounds.
bool plausible_content_path(std::string_view path) noexcept;

// A path segment as the camera means it: a camera that escapes its names
// ("caf%C3%A9.JPG") names the file "café.JPG". The segment is returned
// unchanged when an escape is malformed or the decoded bytes are not UTF-8.
// Requests keep the camera's own path; only the name shown and written is
// decoded.
std::string decoded_segment(std::string_view segment);

// The content paths of a listing reply, in order, texts unchanged.
CameraResult<std::vector<std::string>> parse_contents_list(std::string_view text);

}  // namespace kova::ccapi
