#pragma once
// Size, date and play time of a batch of camera files; their rotations go
// into the rotation cache for the thumbnails.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "commands/dto.hpp"
#include "kova_base/result.hpp"

namespace kova::app {

struct AppState;

// One record per path, in order; a path whose information cannot be read
// gets empty values. Fails only when no path succeeded and the connection
// was lost on one of them.
boost::asio::awaitable<kova::Result<std::vector<ContentInfoDto>, AppError>> load_content_info(
    std::shared_ptr<AppState> state, std::vector<std::string> paths);

}  // namespace kova::app
