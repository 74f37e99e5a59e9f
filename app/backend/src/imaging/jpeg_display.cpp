#include "imaging/jpeg_display.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>

#include "imaging/rgb_scale.hpp"

namespace kova::app {
namespace {

constexpr int kJpegQuality = 90;
// What one decoding may allocate inside libjpeg (a progressive picture keeps
// all its coefficients): past it the decoding fails instead of growing.
constexpr long kDecodeMemory = 512L * 1024 * 1024;

// Reads marker segments within the bytes it was given; a read past them sets
// a sticky failure that the caller checks once.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint8_t u8() {
    if (pos_ >= b_.size()) return fail(), 0;
    return b_[pos_++];
  }
  unsigned u16() {
    const unsigned hi = u8();
    return (hi << 8) | u8();
  }
  std::uint8_t peek() const { return pos_ < b_.size() ? b_[pos_] : 0; }
  void skip(std::size_t n) {
    if (n > b_.size() - pos_) fail();
    else pos_ += n;
  }
  bool failed() const { return failed_; }

 private:
  void fail() { failed_ = true, pos_ = b_.size(); }
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

bool is_frame_header(unsigned code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }

// libjpeg reports errors through a callback that must not return; it jumps
// back into the function that set the jump. Everything that outlives the jump
// lives here, outside the jumping function's frame.
struct ErrorJump {
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX]{};
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* e = static_cast<ErrorJump*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

void on_jpeg_message(j_common_ptr) {}  // warnings (a truncated picture, say) are not printed

void arm(ErrorJump& e, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&e.err);
  e.err.error_exit = on_jpeg_error;
  e.err.output_message = on_jpeg_message;
  cinfo->client_data = &e;
}

struct EncodeJob {
  jpeg_compress_struct cinfo{};
  ErrorJump e;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

// Plain data only in this frame: nothing here needs a destructor when
// libjpeg jumps back.
bool encode(EncodeJob& job, const std::uint8_t* rgb, int width, int height, int stride,
            const std::vector<JpegMarker>& markers) {
  arm(job.e, reinterpret_cast<j_common_ptr>(&job.cinfo));
  if (setjmp(job.e.jump)) {
    jpeg_destroy_compress(&job.cinfo);
    return false;
  }
  jpeg_create_compress(&job.cinfo);
  jpeg_mem_dest(&job.cinfo, &job.out, &job.out_size);
  job.cinfo.image_width = static_cast<JDIMENSION>(width);
  job.cinfo.image_height = static_cast<JDIMENSION>(height);
  job.cinfo.input_components = 3;
  job.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.cinfo);
  jpeg_set_quality(&job.cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&job.cinfo, TRUE);
  for (const auto& m : markers)
    jpeg_write_marker(&job.cinfo, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  while (job.cinfo.next_scanline < job.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(job.cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_compress(&job.cinfo);
  jpeg_destroy_compress(&job.cinfo);
  return true;
}

struct DecodeJob {
  jpeg_decompress_struct cinfo{};
  ErrorJump e;
  std::vector<std::uint8_t> rgb;
  std::vector<JpegMarker> markers;
  int width = 0, height = 0;
};

// Decodes at `scale`/8 of the coded size into RGB, keeping the Exif (APP1)
// and colour-profile (APP2) segments.
bool decode(DecodeJob& job, std::span<const std::uint8_t> jpeg, unsigned scale) {
  arm(job.e, reinterpret_cast<j_common_ptr>(&job.cinfo));
  if (setjmp(job.e.jump)) {
    jpeg_destroy_decompress(&job.cinfo);
    return false;
  }
  jpeg_create_decompress(&job.cinfo);
  job.cinfo.mem->max_memory_to_use = kDecodeMemory;
  jpeg_mem_src(&job.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&job.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&job.cinfo, TRUE);
  for (auto* m = job.cinfo.marker_list; m; m = m->next)
    job.markers.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
  job.cinfo.scale_num = scale;
  job.cinfo.scale_denom = 8;
  job.cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&job.cinfo);
  job.width = static_cast<int>(job.cinfo.output_width);
  job.height = static_cast<int>(job.cinfo.output_height);
  const std::size_t row_bytes = static_cast<std::size_t>(job.width) * 3;
  job.rgb.resize(row_bytes * static_cast<std::size_t>(job.height));
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    JSAMPROW row = job.rgb.data() + static_cast<std::size_t>(job.cinfo.output_scanline) * row_bytes;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&job.cinfo);
  jpeg_destroy_decompress(&job.cinfo);
  return true;
}

std::uint64_t scaled(std::uint32_t v, unsigned scale) { return (static_cast<std::uint64_t>(v) * scale + 7) / 8; }

}  // namespace

std::optional<JpegSize> read_jpeg_size(std::span<const std::uint8_t> jpeg) {
  Cursor c(jpeg);
  if (c.u8() != 0xFF || c.u8() != 0xD8) return std::nullopt;
  for (;;) {
    if (c.u8() != 0xFF || c.failed()) return std::nullopt;
    while (c.peek() == 0xFF) c.u8();  // fill bytes
    const unsigned code = c.u8();
    if (c.failed()) return std::nullopt;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // segments without a length
    if (code == 0xD9 || code == 0xDA) return std::nullopt;         // the end, or a scan before any frame
    const unsigned length = c.u16();
    if (length < 2) return std::nullopt;
    if (is_frame_header(code)) {
      c.u8();  // precision
      const unsigned height = c.u16();
      const unsigned width = c.u16();
      if (c.failed() || length < 8 || width == 0 || height == 0) return std::nullopt;
      return JpegSize{width, height};
    }
    c.skip(length - 2);
  }
}

bool encode_rgb_jpeg(const std::uint8_t* rgb, int width, int height, int stride, const std::vector<JpegMarker>& markers,
                     std::vector<std::uint8_t>& out, std::string& error) {
  auto job = std::make_unique<EncodeJob>();
  const bool ok = encode(*job, rgb, width, height, stride, markers);
  std::unique_ptr<unsigned char, decltype(&std::free)> bytes(job->out, &std::free);
  if (!ok) {
    error = job->e.message;
    return false;
  }
  out.assign(bytes.get(), bytes.get() + job->out_size);
  return true;
}

namespace {

bool fits_use(std::uint64_t w, std::uint64_t h, HeicUse use, int full_long_side) {
  return use == HeicUse::Thumbnail ? w * h <= kThumbnailPixelLimit
                                   : std::max(w, h) <= static_cast<std::uint64_t>(full_long_side);
}

}  // namespace

bool jpeg_fits_display(std::span<const std::uint8_t> jpeg, HeicUse use, int full_long_side) {
  const auto size = read_jpeg_size(jpeg);
  return !size || fits_use(size->width, size->height, use, full_long_side);
}

kova::Result<std::optional<std::vector<std::uint8_t>>, std::string> jpeg_for_display(std::span<const std::uint8_t> jpeg,
                                                                                    HeicUse use, int full_long_side) {
  const auto size = read_jpeg_size(jpeg);
  if (!size) return std::optional<std::vector<std::uint8_t>>{};
  const std::uint64_t pixels = static_cast<std::uint64_t>(size->width) * size->height;
  if (fits_use(size->width, size->height, use, full_long_side)) return std::optional<std::vector<std::uint8_t>>{};
  // What the picture is scaled to: a thumbnail to a tile's needs, a full
  // image to the long side.
  const int long_side = use == HeicUse::Thumbnail ? kThumbnailLongSide : full_long_side;
  auto fits = [&](std::uint64_t w, std::uint64_t h) { return std::max(w, h) <= static_cast<std::uint64_t>(long_side); };
  // Decoding even a reduced picture costs in proportion to the coded one.
  if (pixels > kFullImagePixelLimit) {
    return kova::fail(fmt::format("JPEG 图像过大：{}×{}，超过 {} 万像素的上限", size->width, size->height,
                                  kFullImagePixelLimit / 10'000));
  }

  // The largest DCT scale (in eighths) whose picture fits; the smallest one
  // when none does, the rest then done by shrinking.
  unsigned scale = 7;
  while (scale > 1 && !fits(scaled(size->width, scale), scaled(size->height, scale))) --scale;

  auto job = std::make_unique<DecodeJob>();
  if (!decode(*job, jpeg, scale)) return kova::fail(fmt::format("JPEG 图像无法解码：{}", job->e.message));
  if (job->width <= 0 || job->height <= 0) return kova::fail(std::string("JPEG 图像无法解码：没有像素"));

  const std::uint8_t* rgb = job->rgb.data();
  int width = job->width, height = job->height;
  std::vector<std::uint8_t> shrunk;
  if (!fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    const Size to = fit_within(width, height, long_side);
    shrunk = shrink_rgb(rgb, width, height, width * 3, to, picture_threads());
    std::vector<std::uint8_t>().swap(job->rgb);
    rgb = shrunk.data(), width = to.width, height = to.height;
  }
  std::vector<std::uint8_t> out;
  std::string error;
  if (!encode_rgb_jpeg(rgb, width, height, width * 3, job->markers, out, error))
    return kova::fail("JPEG 编码失败：" + error);
  return std::optional<std::vector<std::uint8_t>>{std::move(out)};
}

}  // namespace kova::app
