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
// A picture coded in several scans (progressive) is decoded from all its
// coefficients at once, two bytes a sample of each component. Within the
// pixel bound, four full-resolution components (CMYK) and the blocks that pad
// the edges are the most one decoding holds; a picture that needs more is
// refused before decoding.
constexpr std::uint64_t kCoefficientLimit = kFullImagePixelLimit * 4 * sizeof(JCOEF) + (16ull << 20);
// What one decoding may allocate inside libjpeg: those coefficients, the rows
// it works on and the segments it keeps (at most a body's bytes). Past it the
// decoding fails instead of growing.
constexpr long kDecodeMemory = static_cast<long>(kCoefficientLimit) + (128L << 20);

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

// Warnings (a truncated picture, stray bytes between segments) are not
// printed: the decoder goes on as the web view's would.
void on_jpeg_message(j_common_ptr) {}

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

std::uint64_t round_up(std::uint64_t v, std::uint64_t step) { return (v + step - 1) / step * step; }

// What jpeg_read_header has learnt, in the terms of the callers.
JpegHeader header_of(j_decompress_ptr c) {
  JpegHeader h{c->image_width, c->image_height, 0, c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK};
  // The whole-picture coefficient buffer libjpeg allocates for a picture in
  // several scans: each component's blocks, padded to its sampling factors.
  if (jpeg_has_multiple_scans(c)) {
    for (int i = 0; i < c->num_components; ++i) {
      const jpeg_component_info& comp = c->comp_info[i];
      h.coefficient_bytes += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                             round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                             sizeof(JBLOCK);
    }
  }
  return h;
}

struct HeaderJob {
  jpeg_decompress_struct cinfo{};
  ErrorJump e;
  JpegHeader header;
};

// Plain data only in this frame, as in encode().
bool read_header(HeaderJob& job, std::span<const std::uint8_t> jpeg) {
  arm(job.e, reinterpret_cast<j_common_ptr>(&job.cinfo));
  if (setjmp(job.e.jump)) {
    jpeg_destroy_decompress(&job.cinfo);
    return false;
  }
  jpeg_create_decompress(&job.cinfo);
  jpeg_mem_src(&job.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&job.cinfo, TRUE);
  job.header = header_of(&job.cinfo);
  jpeg_destroy_decompress(&job.cinfo);
  return true;
}

// Inks as libjpeg gives them, four bytes a pixel, as RGB. A file with an
// Adobe segment (the only way to say YCCK, and what writers of CMYK add)
// stores them inverted, 255 meaning no ink.
void inks_to_rgb(const std::uint8_t* inks, std::uint8_t* rgb, int width, bool inverted) {
  for (int x = 0; x < width; ++x, inks += 4, rgb += 3) {
    const unsigned k = inverted ? inks[3] : 255u - inks[3];
    for (int i = 0; i < 3; ++i) {
      const unsigned ink = inverted ? inks[i] : 255u - inks[i];
      rgb[i] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

struct DecodeJob {
  jpeg_decompress_struct cinfo{};
  ErrorJump e;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> inks_row;
  std::vector<JpegMarker> markers;
  int width = 0, height = 0;
};

// Decodes at `scale`/8 of the coded size into RGB, keeping the Exif (APP1)
// and colour-profile (APP2) segments; a picture in inks is decoded as such
// and turned into RGB, without its profile (which describes the inks).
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
  const bool inks = header_of(&job.cinfo).inks;
  for (auto* m = job.cinfo.marker_list; m; m = m->next) {
    if (inks && m->marker == JPEG_APP0 + 2) continue;
    job.markers.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
  }
  job.cinfo.scale_num = scale;
  job.cinfo.scale_denom = 8;
  job.cinfo.out_color_space = inks ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&job.cinfo);
  job.width = static_cast<int>(job.cinfo.output_width);
  job.height = static_cast<int>(job.cinfo.output_height);
  const std::size_t row_bytes = static_cast<std::size_t>(job.width) * 3;
  job.rgb.resize(row_bytes * static_cast<std::size_t>(job.height));
  if (inks) job.inks_row.resize(static_cast<std::size_t>(job.width) * 4);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    std::uint8_t* out = job.rgb.data() + static_cast<std::size_t>(job.cinfo.output_scanline) * row_bytes;
    JSAMPROW row = inks ? job.inks_row.data() : out;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
    if (inks) inks_to_rgb(job.inks_row.data(), out, job.width, job.cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&job.cinfo);
  jpeg_destroy_decompress(&job.cinfo);
  return true;
}

std::uint64_t scaled(std::uint32_t v, unsigned scale) { return (static_cast<std::uint64_t>(v) * scale + 7) / 8; }

bool fits_use(std::uint64_t w, std::uint64_t h, HeicUse use, int full_long_side) {
  return use == HeicUse::Thumbnail ? w * h <= kThumbnailPixelLimit
                                   : std::max(w, h) <= static_cast<std::uint64_t>(full_long_side);
}

}  // namespace

kova::Result<JpegHeader, std::string> read_jpeg_header(std::span<const std::uint8_t> jpeg) {
  auto job = std::make_unique<HeaderJob>();
  if (!read_header(*job, jpeg)) return kova::fail(fmt::format("JPEG 图像无法读取：{}", job->e.message));
  return job->header;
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

bool jpeg_fits_display(std::span<const std::uint8_t> jpeg, HeicUse use, int full_long_side) {
  const auto header = read_jpeg_header(jpeg);
  return header && fits_use(header->width, header->height, use, full_long_side);
}

kova::Result<std::optional<std::vector<std::uint8_t>>, std::string> jpeg_for_display(std::span<const std::uint8_t> jpeg,
                                                                                    HeicUse use, int full_long_side) {
  auto header = read_jpeg_header(jpeg);
  if (!header) return kova::fail(std::move(header).error());
  const JpegHeader size = *header;
  if (fits_use(size.width, size.height, use, full_long_side)) return std::optional<std::vector<std::uint8_t>>{};
  // What the picture is scaled to: a thumbnail to a tile's needs, a full
  // image to the long side.
  const int long_side = use == HeicUse::Thumbnail ? kThumbnailLongSide : full_long_side;
  auto fits = [&](std::uint64_t w, std::uint64_t h) { return std::max(w, h) <= static_cast<std::uint64_t>(long_side); };
  // Decoding even a reduced picture costs in proportion to the coded one.
  if (static_cast<std::uint64_t>(size.width) * size.height > kFullImagePixelLimit) {
    return kova::fail(fmt::format("JPEG 图像过大：{}×{}，超过 {} 万像素的上限", size.width, size.height,
                                  kFullImagePixelLimit / 10'000));
  }
  if (size.coefficient_bytes > kCoefficientLimit) {
    return kova::fail(fmt::format("JPEG 图像过大：{}×{}，逐层解码要 {} MB，超过 {} MB 的上限", size.width, size.height,
                                  size.coefficient_bytes >> 20, kCoefficientLimit >> 20));
  }

  // The largest DCT scale (in eighths) whose picture fits; the smallest one
  // when none does, the rest then done by shrinking.
  unsigned scale = 7;
  while (scale > 1 && !fits(scaled(size.width, scale), scaled(size.height, scale))) --scale;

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
