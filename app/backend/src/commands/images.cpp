#include "commands/images.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/reply_with.hpp"
#include "commands/dto.hpp"
#include "commands/registry.hpp"
#include "imaging/heic_display.hpp"
#include "imaging/hevc_check.hpp"
#include "imaging/jpeg_display.hpp"
#include "kova_ccapi/cr3.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"
#include "kova_ccapi/info.hpp"
#include "kova_ccapi/retry.hpp"
#include "kova_ccapi/text.hpp"
#include "router.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace kova::app {

namespace asio = boost::asio;
using ccapi::CameraError;

namespace {

// Whether the system web view decodes HEIC itself. It does not on this platform.
constexpr bool kWebViewDecodesHeic = false;

constexpr std::string_view kJpeg = "image/jpeg";
constexpr std::string_view kHeif = "image/heif";

// Judges by the leading bytes, not by the file name. Fewer than four bytes, an empty body
// included, never count as JPEG, which also keeps the indexing in range.
bool is_jpeg(const ccapi::Bytes& b) { return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// The case of the extension doesn't matter: IMG_0001.HIF and img_0001.hif both match.
bool is_heif_path(std::string_view path) {
  const std::string lower = ccapi::ascii_lower(path);
  return lower.ends_with(".hif") || lower.ends_with(".heif");
}

// The status is compared only for protocol errors, so a lost connection is never taken for an
// answer from the camera.
bool is_status(const CameraError& e, std::uint16_t status) {
  return e.is(CameraError::Kind::Protocol) && e.status == status;
}

// A lost connection keeps its own kind, so the front end can tell it from a file whose thumbnail
// could not be had.
AppError thumbnail_error(const CameraError& e) {
  return app_error(e.is(CameraError::Kind::ConnectionLost) ? AppErrorKind::ConnectionFailed : AppErrorKind::ThumbnailFailed,
                   e.display());
}

AppError preview_error(const CameraError& e) {
  return app_error(e.is(CameraError::Kind::ConnectionLost) ? AppErrorKind::ConnectionFailed : AppErrorKind::PreviewFailed,
                   e.display());
}

AppError no_preview() {
  return app_error(AppErrorKind::NoPreview, "这个来源取不到大图（相机明确回答没有，或字节超过上限）");
}

}  // namespace

asio::awaitable<kova::Result<FrameBytes, std::string>> frame_for_web_view(std::string_view mime, unsigned rotation,
                                                                          ccapi::Bytes image, HeicUse use,
                                                                          std::optional<BareHevc> bare) {
  const bool heic = !kWebViewDecodesHeic && mime == kHeif;
  // A JPEG within its use's bounds goes out as it came, without decoding.
  if (!heic && (mime != kJpeg || jpeg_fits_display(image, use))) co_return encode_image_frame(mime, rotation, std::move(image));
  // (The optional only gives the spawned task a default-constructible value.)
  using Decoded = std::optional<kova::Result<std::vector<std::uint8_t>, std::string>>;
  auto decode = [image = std::move(image), use, heic, bare = std::move(bare)]() -> asio::awaitable<Decoded> {
    if (heic) {
      auto jpeg = heic_to_jpeg(image, use);
      // libheif makes a picture of damaged data without a word; the HEVC
      // decoder itself tells.
      if (jpeg && bare) {
        if (auto damage = hevc_damage(*bare)) co_return kova::fail(std::move(*damage));
      }
      co_return jpeg;
    }
    auto scaled = jpeg_for_display(image, use);
    if (!scaled) co_return kova::fail(std::move(scaled).error());
    co_return scaled->has_value() ? std::move(**scaled) : image;
  };
  const auto here = co_await asio::this_coro::executor;
  auto jpeg = co_await asio::co_spawn(hosted_blocking_executor().value_or(here), std::move(decode), asio::use_awaitable);
  if (!*jpeg) co_return kova::fail(std::move(*jpeg).error());
  co_return encode_image_frame(kJpeg, rotation, std::move(*jpeg).value());
}

asio::awaitable<ccapi::CameraResult<Thumbnail>> thumbnail_attempt(const ccapi::CameraClient& client,
                                                                  const std::string& path,
                                                                  std::optional<std::uint16_t> cached_degrees) {
  auto r = co_await ccapi::get(client, path, "kind=thumbnail");
  if (!r) {
    // The camera states that this content has no thumbnail.
    if (is_status(r.error(), 400)) co_return Thumbnail{};
    co_return kova::fail(std::move(r).error());
  }
  ccapi::Bytes picture = std::move(r->body);
  if (picture.empty()) co_return Thumbnail{};

  if (is_jpeg(picture)) {
    unsigned rotation = 0;
    if (cached_degrees) {
      rotation = quarter_turns(*cached_degrees);
    } else if (auto info = co_await ccapi::fetch_content_info(client, path); info && info->rotate) {
      rotation = quarter_turns(*info->rotate);
    }
    co_return Thumbnail{Thumbnail::Kind::Jpeg, std::move(picture), rotation};
  }

  // A bare HEVC picture: its decoder configuration, size and rotation are in
  // the head of the file itself.
  const std::uint64_t end = is_heif_path(path) ? 8191 : 65535;
  auto head = co_await ccapi::get_range(client, path, 0, end, "kind=main");
  if (!head) co_return kova::fail(std::move(head).error());
  if (!head->has_value()) co_return Thumbnail{};
  const auto& bytes = head->value().body;
  auto found = ccapi::read_heif_head(bytes, picture.size());
  if (!found) found = ccapi::read_cr3_head(bytes);
  if (!found) co_return Thumbnail{};
  auto heic = ccapi::build_heic(found->parts, picture);
  if (!heic) co_return Thumbnail{};
  Thumbnail t{Thumbnail::Kind::Heic, std::move(*heic), static_cast<unsigned>(found->rotation)};
  t.bare = BareHevc{std::move(found->parts.hvcc), std::move(picture)};
  co_return t;
}

asio::awaitable<FrameResult> get_thumbnail(std::shared_ptr<AppState> state, std::string path) {
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  if (auto checked = ccapi::check_request_path(path, false); !checked) co_return kova::fail(thumbnail_error(checked.error()));

  // Filled by load_content_info (content_info.cpp); without an entry the
  // attempt asks the camera for the file's info itself.
  auto cached = state->rotation_cache.with([&](RotationCache& c) -> std::optional<std::uint16_t> {
    auto it = c.find(path);
    if (it == c.end()) return std::nullopt;
    return it->second;
  });
  const auto& client = sc->client;
  const ccapi::RetryPolicy policy{"thumbnail", 2};
  auto outcome = co_await ccapi::with_retry(policy,
                                            [&] { return thumbnail_attempt(client, path, cached); });
  if (!outcome) co_return kova::fail(thumbnail_error(outcome.error()));
  auto& t = outcome.value();
  switch (t.kind) {
    case Thumbnail::Kind::Missing:
      co_return kova::fail(app_error(AppErrorKind::NoThumbnail, "该文件没有缩略图（相机明确回答这类内容取不到）"));
    case Thumbnail::Kind::Jpeg:
    case Thumbnail::Kind::Heic: {
      // A thumbnail of a huge picture would be drawn at full size in the web
      // view: past the thumbnail bound it is scaled down here, or refused.
      const std::string_view mime = t.kind == Thumbnail::Kind::Jpeg ? kJpeg : kHeif;
      auto frame = co_await frame_for_web_view(mime, t.rotation, std::move(t.bytes), HeicUse::Thumbnail, std::move(t.bare));
      if (!frame)
        co_return kova::fail(app_error(AppErrorKind::ThumbnailFailed, fmt::format("缩略图解码失败：{}", frame.error())));
      co_return std::move(frame).value();
    }
  }
  co_return kova::fail(app_error(AppErrorKind::NoThumbnail, "该文件没有缩略图（相机明确回答这类内容取不到）"));
}

asio::awaitable<FrameResult> get_full_image(std::shared_ptr<AppState> state, std::string path, std::string kind,
                                            std::uint64_t cap) {
  // The kind is pasted into the query below, so only these two exact words are let through.
  if (kind != "main" && kind != "display")
    co_return kova::fail(app_error(AppErrorKind::BadRequest, fmt::format("不认识的大图来源：{}", kind)));
  auto sc = session_client(*state);
  if (!sc) co_return kova::fail(std::move(sc).error());
  if (auto checked = ccapi::check_request_path(path, false); !checked) co_return kova::fail(preview_error(checked.error()));

  const auto& client = sc->client;
  const std::string query = fmt::format("kind={}", kind);
  const ccapi::RetryPolicy policy{"full_image", 2};
  // The retry covers opening the stream only; a failure while the body is read ends the command.
  auto stream = co_await ccapi::with_retry(policy,
                                           [&] { return ccapi::get_stream(client, path, CancelToken{}, query); });
  if (!stream) {
    if (is_status(stream.error(), 400)) co_return kova::fail(no_preview());
    co_return kova::fail(preview_error(stream.error()));
  }
  auto& s = stream.value();
  // A declared length over the cap is refused before any body is read. With the default cap,
  // 33554432 bytes pass and 33554433 do not. Without a declared length the bounded read below
  // decides.
  if (s.content_length && *s.content_length > cap) co_return kova::fail(no_preview());

  // Each chunk may take the client's chunk time, the whole body its total
  // time. The read stops as soon as the body passes the cap: such an image
  // would be refused anyway, so it is never held whole.
  auto read = co_await ccapi::read_all_within(s, client.timeouts().chunk, client.timeouts().total,
                                              static_cast<std::size_t>(cap));
  if (!read) {
    if (ccapi::is_body_too_large(read.error())) co_return kova::fail(no_preview());
    co_return kova::fail(preview_error(read.error()));
  }
  ccapi::Bytes body = std::move(read).value();
  if (body.empty()) co_return kova::fail(no_preview());

  // A HEIF main image is decoded with its own rotation applied, so the frame's
  // rotation stays 0 whatever the picture.
  const std::string_view mime = (kind == "display" || is_jpeg(body)) ? kJpeg : kHeif;
  auto frame = co_await frame_for_web_view(mime, 0, std::move(body), HeicUse::FullImage);
  if (!frame) co_return kova::fail(app_error(AppErrorKind::PreviewFailed, fmt::format("大图解码失败：{}", frame.error())));
  co_return std::move(frame).value();
}

asio::awaitable<void> get_thumbnail_command(Call call) {
  ArgReader args(call);
  auto path = args.text("path");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await get_thumbnail(call.state, std::move(path)));
}

asio::awaitable<void> get_full_image_command(Call call) {
  ArgReader args(call);
  auto path = args.text("path");
  auto kind = args.text("kind");
  if (args.reject_if_failed()) co_return;
  reply_with(call.reply, co_await get_full_image(call.state, std::move(path), std::move(kind)));
}

}  // namespace kova::app
