// The camera clock of the diagnostic report: one plain read, any failure
// leaves the clock out.

#include "kova_export/diagnostics.hpp"

namespace kova::exporter {

boost::asio::awaitable<std::optional<CameraClockReading>> read_camera_clock(ccapi::ApiListSlot& api_list,
                                                                            ccapi::CameraClient client) {
  auto list = co_await ccapi::fetch_api_list(api_list, client);
  if (!list) co_return std::nullopt;
  const auto path = ccapi::lookup_endpoint(*list, "functions/datetime");
  if (!path) co_return std::nullopt;
  auto reply = co_await ccapi::get(client, *path);
  if (!reply) co_return std::nullopt;
  co_return parse_camera_clock(ccapi::utf8_lossy(reply->body));
}

}  // namespace kova::exporter
