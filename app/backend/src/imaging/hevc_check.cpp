#include "imaging/hevc_check.hpp"

#include <libde265/de265.h>

#include <memory>

namespace kova::app {
namespace {

// Reads the configuration box and the picture within the bytes it was
// given; a read past them sets a sticky failure that the caller checks once.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
  std::uint64_t be(unsigned width) {
    std::uint64_t v = 0;
    for (const std::uint8_t byte : take(width)) v = (v << 8) | byte;
    return v;
  }
  std::span<const std::uint8_t> take(std::uint64_t n) {
    if (failed_ || n > b_.size() - pos_) {
      failed_ = true, pos_ = b_.size();
      return {};
    }
    pos_ += n;
    return b_.subspan(pos_ - n, n);
  }
  bool at_end() const { return pos_ == b_.size(); }
  bool failed() const { return failed_; }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

struct DecoderFree {
  void operator()(de265_decoder_context* d) const { de265_free_decoder(d); }
};

// Reports that say nothing about the picture itself.
bool harmless(de265_error warning) {
  return warning == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING || warning == DE265_WARNING_WARNING_BUFFER_FULL ||
         warning == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM ||
         warning == DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI;
}

std::string damaged(const char* why) { return std::string("HEVC 图像已损坏：") + why; }

}  // namespace

std::optional<std::string> hevc_damage(const BareHevc& bare) {
  std::unique_ptr<de265_decoder_context, DecoderFree> decoder(de265_new_decoder());
  if (!decoder) return std::string("HEVC 解码器不可用");
  auto push = [&](std::span<const std::uint8_t> nal) {
    return de265_push_NAL(decoder.get(), nal.data(), static_cast<int>(nal.size()), 0, nullptr);
  };

  // The box header, 21 bytes of profile and format, the size of the
  // picture's NAL lengths, then arrays of parameter-set NAL units.
  Cursor config(bare.hvcc);
  config.take(8 + 21);
  const unsigned length_size = (config.be(1) & 3) + 1;
  const std::uint64_t arrays = config.be(1);
  std::uint64_t units = 0;
  for (std::uint64_t a = 0; a < arrays && !config.failed(); ++a) {
    config.take(1);  // completeness and NAL type
    const std::uint64_t count = config.be(2);
    for (std::uint64_t u = 0; u < count && !config.failed(); ++u, ++units) {
      const auto nal = config.take(config.be(2));
      if (!config.failed() && !de265_isOK(push(nal))) return damaged("解码配置无法读取");
    }
  }
  if (config.failed()) return damaged("解码配置不完整");

  Cursor picture(bare.picture);
  for (; !picture.at_end(); ++units) {
    const auto nal = picture.take(picture.be(length_size));
    if (picture.failed()) return damaged("数据被截断");
    if (nal.empty()) return damaged("有空的数据单元");
    if (!de265_isOK(push(nal))) return damaged("数据无法读取");
  }
  de265_flush_data(decoder.get());

  // Each call decodes one unit; the pictures are taken out as they come, so
  // that the decoder never waits for room. A decoder still asking for more
  // calls long after its last unit is taken as stuck on the data.
  int pictures = 0;
  std::uint64_t steps = 0;
  for (int more = 1; more; ++steps) {
    if (steps > 2 * units + 16) return damaged("解码不能结束");
    const de265_error e = de265_decode(decoder.get(), &more);
    if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    if (!de265_isOK(e)) return damaged(de265_get_error_text(e));
    while (de265_get_next_picture(decoder.get())) ++pictures;
  }
  for (de265_error w; (w = de265_get_warning(decoder.get())) != DE265_OK;) {
    if (!harmless(w)) return damaged(de265_get_error_text(w));
  }
  if (pictures == 0) return damaged("没有解出图像");
  return std::nullopt;
}

}  // namespace kova::app
