#pragma once
// Thumbnails and full images, each replied as one image frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app_error.hpp"
#include "kova_ccapi/error.hpp"
#include "kova_ccapi/http.hpp"
#include "image_frame.hpp"
#include "kova_base/result.hpp"
#include "imaging/heic_display.hpp"
#include "imaging/hevc_check.hpp"

namespace kova::app {

struct AppState;

using FrameResult = kova::Result<FrameBytes, AppError>;

// The outcome of one thumbnail attempt.
struct Thumbnail {
  enum class Kind : std::uint8_t { Jpeg = 0, Heic = 1, Missing = 2 };
  Kind kind = Kind::Missing;
  ccapi::Bytes bytes;
  unsigned rotation = 0;  // counter-clockwise quarter turns
  // For Heic: the bare picture it was wrapped from, for the decoder's check.
  std::optional<BareHevc> bare;
};

// One attempt: the camera's thumbnail; for a bare HEVC picture also the head
// of the file, from which the picture is wrapped into a HEIC image.
// `cached_degrees` is the rotation cache's entry for the path.
boost::asio::awaitable<ccapi::CameraResult<Thumbnail>> thumbnail_attempt(const ccapi::CameraClient& client,
                                                                         const std::string& path,
                                                                         std::optional<std::uint16_t> cached_degrees);

boost::asio::awaitable<FrameResult> get_thumbnail(std::shared_ptr<AppState> state, std::string path);

// A full image is refused past this many bytes.
inline constexpr std::uint64_t kFullImageCap = 32ull * 1024 * 1024;

// `kind` is "main" or "display". The body is read chunk by chunk under the
// client's chunk and total deadlines and never held beyond `cap` bytes.
boost::asio::awaitable<FrameResult> get_full_image(std::shared_ptr<AppState> state, std::string path, std::string kind,
                                                   std::uint64_t cap = kFullImageCap);

// The frame the web view gets for an image. The web view of this platform
// cannot decode HEIC, so a HEIC image is decoded here, for `use`, and sent as
// a JPEG (same rotation); a JPEG larger than `use` allows is scaled down the
// same way, and one whose header cannot be read is refused. Both on the
// runtime's blocking pool, since one full image keeps a thread busy for a
// second or more. `bare`, for a HEIC image wrapped here, is the picture it
// was wrapped from: decoded pixels of a damaged picture are refused. Error:
// the decoder's complaint, or the refusal of a picture too large for its use.
boost::asio::awaitable<kova::Result<FrameBytes, std::string>> frame_for_web_view(
    std::string_view mime, unsigned rotation, ccapi::Bytes image, HeicUse use,
    std::optional<BareHevc> bare = std::nullopt);

}  // namespace kova::app
