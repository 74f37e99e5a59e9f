#pragma once
// Small image fixtures for the preview tests: a HEIF or JPEG file rewritten
// to claim another picture size, JPEGs made to order (in RGB, in inks, and a
// huge progressive one of a few hundred kilobytes), and the size a JPEG
// declares.

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <utility>

#include <jpeglib.h>

#include "imaging/jpeg_display.hpp"

namespace kova::test {

// Every "ispe" box of `file` (bytes in any contiguous container) rewritten
// to claim `width` x `height`: a small file that announces a huge picture.
template <class Container>
Container heif_claiming_size(Container file, std::uint32_t width, std::uint32_t height) {
  auto at = [&](std::size_t i) -> auto& { return file[i]; };
  for (std::size_t i = 4; i + 16 <= file.size(); ++i) {
    if (at(i) != 'i' || at(i + 1) != 's' || at(i + 2) != 'p' || at(i + 3) != 'e') continue;
    for (int k = 0; k < 4; ++k) {
      at(i + 8 + k) = static_cast<typename Container::value_type>(width >> (24 - 8 * k));
      at(i + 12 + k) = static_cast<typename Container::value_type>(height >> (24 - 8 * k));
    }
  }
  return file;
}

// Width and height from the first start-of-frame marker of a JPEG.
template <class Container>
std::optional<std::pair<int, int>> jpeg_size(const Container& jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[i])); };
  std::size_t i = 2;
  while (i + 9 < jpeg.size()) {
    if (byte(i) != 0xFF) return std::nullopt;
    const unsigned marker = byte(i + 1);
    const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return std::make_pair(static_cast<int>((byte(i + 7) << 8) | byte(i + 8)),
                            static_cast<int>((byte(i + 5) << 8) | byte(i + 6)));
    i += 2 + length;
  }
  return std::nullopt;
}

// The first start-of-frame segment of `jpeg` rewritten to claim `width` x
// `height`: a small file that announces a huge picture.
template <class Container>
Container jpeg_claiming_size(Container jpeg, std::uint16_t width, std::uint16_t height) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(jpeg[i])); };
  using V = typename Container::value_type;
  for (std::size_t i = 2; i + 9 < jpeg.size(); i += 2 + ((byte(i + 2) << 8) | byte(i + 3))) {
    const unsigned marker = byte(i + 1);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      jpeg[i + 5] = static_cast<V>(height >> 8), jpeg[i + 6] = static_cast<V>(height & 0xFF);
      jpeg[i + 7] = static_cast<V>(width >> 8), jpeg[i + 8] = static_cast<V>(width & 0xFF);
      break;
    }
  }
  return jpeg;
}

// A JPEG of `width` x `height` pixels in a left-to-right ramp, with the given
// APPn segments.
inline std::string jpeg_picture(int width, int height, const std::vector<kova::app::JpegMarker>& markers = {}) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(x * 255 / width);
  std::vector<std::uint8_t> out;
  std::string error;
  kova::app::encode_rgb_jpeg(rgb.data(), width, height, width * 3, markers, out, error);
  return std::string(out.begin(), out.end());
}

// `jpeg` with one 0x00 byte after its APP0 segment, between two segments:
// decoders skip it with a warning.
inline std::string with_stray_byte(std::string jpeg) {
  const std::size_t app0_end = 4 + ((static_cast<std::uint8_t>(jpeg[4]) << 8) | static_cast<std::uint8_t>(jpeg[5]));
  jpeg.insert(app0_end, 1, '\0');
  return jpeg;
}

// A flat JPEG in inks: every pixel `inks` as stored (Adobe's inverted
// values, 255 meaning no ink), coded as CMYK or as YCCK.
inline std::string jpeg_in_inks(int width, int height, std::array<std::uint8_t, 4> inks, bool ycck) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = inks[i % 4];
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(out, out + size);
  std::free(out);
  return bytes;
}

// A JPEG decoded to RGB by libjpeg, as the web view would; none when it
// does not decode.
struct Rgb {
  int width = 0, height = 0, components = 0;
  std::vector<std::uint8_t> pixels;
};

namespace detail {
struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] inline void jpeg_failed(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); }

inline bool decode_jpeg_into(std::span<const std::uint8_t> jpeg, jpeg_decompress_struct& c, JpegFailure& f, Rgb& out) {
  c.err = jpeg_std_error(&f.mgr);
  f.mgr.error_exit = jpeg_failed;
  if (setjmp(f.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  out.width = static_cast<int>(c.output_width);
  out.height = static_cast<int>(c.output_height);
  out.components = c.output_components;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.components);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(c.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}
}  // namespace detail

inline std::optional<Rgb> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  jpeg_decompress_struct c{};
  detail::JpegFailure f{};
  Rgb out;
  if (!detail::decode_jpeg_into(jpeg, c, f, out)) return std::nullopt;
  return out;
}

// A flat grey progressive JPEG of width x height with three full-resolution
// components (4:4:4), written by hand: its one scan holds only the DC
// coefficients, one bit a block, so a picture of 100 megapixels takes some
// 600 KB while its decoding holds every coefficient.
inline std::string progressive_grey_jpeg(std::uint16_t width, std::uint16_t height) {
  auto be16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  std::string j("\xFF\xD8", 2);
  j += std::string("\xFF\xDB", 2) + be16(67) + '\0' + std::string(64, '\1');  // quantisation: all 1
  j += std::string("\xFF\xC2", 2) + be16(17) + '\x08' + be16(height) + be16(width) + '\x03';
  for (char id : {'\1', '\2', '\3'}) j += std::string{id, '\x11', '\0'};
  // DC table 0: one code of one bit, for "no difference".
  j += std::string("\xFF\xC4", 2) + be16(20) + '\0' + '\1' + std::string(15, '\0') + '\0';
  j += std::string("\xFF\xDA", 2) + be16(12) + '\x03' + std::string("\1\0\2\0\3\0", 6) + std::string(3, '\0');
  const std::uint64_t bits = 3ull * ((width + 7) / 8) * ((height + 7) / 8);
  j += std::string(bits / 8, '\0');
  if (bits % 8) j += static_cast<char>(0xFF >> (bits % 8));  // padded with one bits
  j += std::string("\xFF\xD9", 2);
  return j;
}

}  // namespace kova::test
