#include "commands/content_info.hpp"

#include <utility>

#include <boost/json.hpp>

#include "commands/reply_with.hpp"
#include "commands/registry.hpp"
#include "kova_ccapi/info.hpp"
#include "router.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
using ccapi::CameraError;

asio::awaitable<kova::Result<std::vector<ContentInfoDto>, AppError>> load_content_info(std::shared_ptr<AppState> state,
                                                                                      std::vector<std::string> paths) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());

  std::vector<ContentInfoDto> records;
  records.reserve(paths.size());
  std::vector<std::pair<std::string, std::uint16_t>> rotations;
  std::optional<std::string> first_lost;
  std::size_t successes = 0;

  for (auto& path : paths) {
    // Only a starting value; both branches below replace it.
    ccapi::CameraResult<ccapi::ContentInfo> info = kova::fail(CameraError::protocol(0, {}));
    // A path that would not stay one plain request target fails like any
    // other unreadable file: that record stays empty.
    if (auto checked = ccapi::check_request_path(path, false); !checked) info = kova::fail(checked.error());
    else info = co_await ccapi::fetch_content_info(sc->client, path);

    if (!info) {
      if (info.error().is(CameraError::Kind::ConnectionLost) && !first_lost) first_lost = info.error().display();
      records.push_back({std::move(path), std::nullopt, std::nullopt, std::nullopt});
      continue;
    }
    ++successes;
    // The path is copied here because the next line moves it into the record.
    if (info->rotate) rotations.emplace_back(path, *info->rotate);
    records.push_back({std::move(path), info->filesize, std::move(info->lastmodifieddate), info->playtime});
  }

  // One readable file is enough to return the whole batch. An empty list of paths has no lost
  // connection either, so it gives an empty list of records, not an error.
  if (successes == 0 && first_lost)
    co_return kova::fail(app_error(AppErrorKind::ConnectionFailed, std::move(*first_lost)));

  // Hand-off to get_thumbnail (images.cpp): a JPEG thumbnail takes its rotation
  // from here instead of asking the camera for the file's info once more.
  if (!rotations.empty()) {
    state->rotation_cache.with([&](RotationCache& cache) {
      // A rotation already cached for the same path is overwritten by the new one.
      for (auto& [p, degrees] : rotations) cache.insert_or_assign(std::move(p), degrees);
    });
  }
  co_return records;
}

asio::awaitable<void> load_content_info_command(Call call) {
  ArgReader args(call);
  auto paths = args.texts("paths");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await load_content_info(call.state, std::move(paths)));
}

}  // namespace kova::app
