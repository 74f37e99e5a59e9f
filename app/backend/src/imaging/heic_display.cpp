/*
 * Decodes the primary image of a HEIC held in memory with libheif and encodes it again as JPEG.
 * The steps run from container to image handle, size check, decoding to interleaved RGB, optional
 * shrinking and encoding, and the first one that fails ends the call with a text. `use` decides
 * the pixel limit, whether the file's own transformations are applied, and whether the result may
 * be shrunk.
 */
#include "imaging/heic_display.hpp"
#include "imaging/jpeg_display.hpp"
#include "imaging/rgb_scale.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace kova::app {
namespace {

// These deleters hand libheif's C objects to `unique_ptr`, so every early return below releases
// what was obtained so far.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// libheif's message may be null or empty, and a fixed text then takes its place.
std::string heif_text(const char* what, const heif_error& e) {
  return std::string(what) + "：" + (e.message && *e.message ? e.message : "未知错误");
}

}  // namespace

kova::Result<std::vector<std::uint8_t>, std::string> heic_to_jpeg(std::span<const std::uint8_t> heic, HeicUse use,
                                                                  int full_long_side) {
  if (heic.empty()) return kova::fail(std::string("HEIC 数据为空"));

  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return kova::fail(std::string("HEIC 解码器不可用"));
  // A camera's large pictures are grids of tiles, which libheif decodes on
  // threads of its own.
  heif_context_set_max_decoding_threads(ctx.get(), picture_threads());
  // The context refers to the caller's bytes instead of copying them, so `heic` must stay valid
  // and unchanged until `ctx` is gone.
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), heic.data(), heic.size(), nullptr);
  if (e.code != heif_error_Ok) return kova::fail(heif_text("HEIC 文件无法读取", e));

  heif_image_handle* raw_handle = nullptr;
  e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
  // Owned before the error is checked; after a failure the pointer may still be null, which
  // `unique_ptr` accepts.
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  if (e.code != heif_error_Ok) return kova::fail(heif_text("HEIC 文件没有主图", e));

  // The coded size decides what decoding costs (a crop is applied after it).
  std::uint64_t width = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_width(handle.get())));
  std::uint64_t height = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_ispe_height(handle.get())));
  // Without a usable coded size, the handle's ordinary width and height are used for the check.
  if (width == 0 || height == 0) {
    width = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle.get())));
    height = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle.get())));
  }
  const std::uint64_t limit = use == HeicUse::FullImage ? kFullImagePixelLimit : kThumbnailPixelLimit;
  // Tested before decoding, so an oversized picture costs no pixel memory. Both factors come from
  // non-negative ints, so the 64-bit product cannot overflow: 6000×4000 gives 24,000,000, which
  // the message's unit would show as 2400.
  if (width * height > limit) {
    return kova::fail(fmt::format("HEIC 图像过大：{}×{}，超过 {} 万像素的上限", width, height, limit / 10'000));
  }

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return kova::fail(std::string("HEIC 解码器不可用"));
  // A thumbnail keeps the coded orientation and framing; a full image gets the rotation, mirroring
  // and crop stored in the file, so its size can differ from the one checked above.
  options->ignore_transformations = use == HeicUse::Thumbnail ? 1 : 0;
  // The code below counts three bytes per pixel, which holds only for 8-bit samples.
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  if (e.code != heif_error_Ok) return kova::fail(heif_text("HEIC 图像无法解码", e));

  int stride = 0;
  const std::uint8_t* rgb = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int out_width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int out_height = heif_image_get_height(image.get(), heif_channel_interleaved);
  // Rows may be padded, so `stride` can exceed the pixel bytes but must not fall short: a row 100
  // pixels wide needs at least 300.
  if (!rgb || out_width <= 0 || out_height <= 0 || stride < out_width * 3) {
    return kova::fail(std::string("HEIC 图像无法解码：没有像素"));
  }

  // A full image larger than a window can show is shrunk for the web view:
  // half the pixels of a 24 MP picture to encode, and a frame the lightbox
  // draws at once. A thumbnail is sent as decoded.
  std::vector<std::uint8_t> shrunk;
  int jpeg_width = out_width, jpeg_height = out_height, jpeg_stride = stride;
  if (use == HeicUse::FullImage) {
    const Size fit = fit_within(out_width, out_height, full_long_side);
    if (fit.width != out_width || fit.height != out_height) {
      shrunk = shrink_rgb(rgb, out_width, out_height, stride, fit, picture_threads());
      // `rgb` points into `image`, so the order matters: shrink first, then release, then point
      // `rgb` at the new buffer, whose rows have no padding.
      image.reset();  // the full-size pixels are no longer needed
      rgb = shrunk.data();
      jpeg_width = fit.width, jpeg_height = fit.height, jpeg_stride = fit.width * 3;
    }
  }

  std::vector<std::uint8_t> out;
  std::string error;
  // Without shrinking, `rgb` still points into `image`, which therefore has to live until the
  // encoder is done.
  if (!encode_rgb_jpeg(rgb, jpeg_width, jpeg_height, jpeg_stride, {}, out, error))
    return kova::fail("JPEG 编码失败：" + error);
  return out;
}

}  // namespace kova::app
