#pragma once
// Camera content paths (absolute paths such as /ccapi/ver110/contents/sd/100PHOTO)
// and the directory listing answer.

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

// The content paths of a listing reply, in order, texts unchanged.
CameraResult<std::vector<std::string>> parse_contents_list(std::string_view text);

}  // namespace kova::ccapi
