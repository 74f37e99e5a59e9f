// JPEG pictures for the web view: the frame header read from the marker
// segments, and pictures past their use's bounds scaled down or refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/jpeg_display.hpp"
#include "support/image_fixtures.hpp"

namespace kova::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kova::test::jpeg_claiming_size;
using kova::test::jpeg_picture;
using kova::test::jpeg_size;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A start-of-frame segment (baseline or progressive) of width x height.
std::string sof(unsigned char code, unsigned width, unsigned height) {
  return std::string{'\xFF', static_cast<char>(code), 0, 11, 8, static_cast<char>(height >> 8),
                     static_cast<char>(height & 0xFF), static_cast<char>(width >> 8), static_cast<char>(width & 0xFF),
                     1, 1, 0x11, 0};
}
const std::string kSoi("\xFF\xD8", 2);
const std::string kApp0 = std::string("\xFF\xE0\x00\x06", 4) + "JFIF";
const std::string kSos("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);

TEST(JpegSize, FrameHeaderIsFoundByWalkingTheSegments) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"baseline after an APP0", kSoi + kApp0 + sof(0xC0, 8000, 6000), {{8000, 6000}}},
      {"progressive", kSoi + sof(0xC2, 640, 480), {{640, 480}}},
      {"fill bytes before a marker", kSoi + std::string("\xFF\xFF", 2) + sof(0xC0, 10, 20), {{10, 20}}},
      // A segment holding frame-header-like bytes is skipped whole.
      {"frame bytes inside an APP1", kSoi + std::string("\xFF\xE1\x00\x0F", 4) + sof(0xC0, 9, 9).substr(0, 13) +
                                         sof(0xC0, 30, 40),
       {{30, 40}}},
      {"a scan before any frame", kSoi + kSos + sof(0xC0, 10, 10), std::nullopt},
      {"cut inside the frame header", kSoi + sof(0xC0, 8000, 8000).substr(0, 7), std::nullopt},
      {"a segment longer than the bytes", kSoi + std::string("\xFF\xE0\xFF\xFF", 4) + sof(0xC0, 1, 1), std::nullopt},
      {"no start of image", sof(0xC0, 10, 10), std::nullopt},
      {"zero height", kSoi + sof(0xC0, 10, 0), std::nullopt},
      {"only a start of image and a tag", std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_jpeg_size(span_of(c.bytes));
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(std::make_pair(got->width, got->height), *c.size) << c.what;
    }
  }
  // The encoder's own output.
  auto made = read_jpeg_size(span_of(jpeg_picture(33, 17)));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width, 33u);
  EXPECT_EQ(made->height, 17u);
}

TEST(JpegForDisplay, PicturesWithinTheirBoundsGoAsTheyAre) {
  const std::string small = jpeg_picture(640, 480);
  for (HeicUse use : {HeicUse::Thumbnail, HeicUse::FullImage}) {
    auto r = jpeg_for_display(span_of(small), use);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(jpeg_fits_display(span_of(small), use));
  }
  // Bytes without a readable frame header are left to the web view.
  const std::string odd = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
  EXPECT_TRUE(jpeg_fits_display(span_of(odd), HeicUse::Thumbnail));
  EXPECT_FALSE(jpeg_for_display(span_of(odd), HeicUse::Thumbnail)->has_value());
}

TEST(JpegForDisplay, AThumbnailPastTheBoundIsScaledToATilesNeedsKeepingItsExif) {
  // 2100 x 2100 is 4.41 MP, just past the thumbnail bound.
  const JpegMarker exif{0xE1, bytes(std::string("Exif\0\0MM\0\x2A\0\0\0\x08", 14))};
  const std::string big = jpeg_picture(2100, 2100, {exif});
  EXPECT_FALSE(jpeg_fits_display(span_of(big), HeicUse::Thumbnail));
  auto r = jpeg_for_display(span_of(big), HeicUse::Thumbnail);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  auto size = jpeg_size(**r);
  ASSERT_TRUE(size);
  EXPECT_LE(size->first, kThumbnailLongSide);
  EXPECT_GE(size->first, kThumbnailLongSide * 3 / 4);  // the largest scale that fits, not the smallest
  EXPECT_EQ(size->first, size->second);
  const std::string out(r->value().begin(), r->value().end());
  EXPECT_NE(out.find(std::string("Exif\0\0MM", 8)), std::string::npos);
}

TEST(JpegForDisplay, AFullImageIsScaledToTheLongSideAndHugeClaimsAreRefused) {
  auto r = jpeg_for_display(span_of(jpeg_picture(1000, 300)), HeicUse::FullImage, 256);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  auto size = jpeg_size(**r);
  ASSERT_TRUE(size);
  EXPECT_LE(std::max(size->first, size->second), 256);
  EXPECT_GE(size->first, 200);
  EXPECT_NEAR(static_cast<double>(size->first) / size->second, 1000.0 / 300, 0.1);

  // A small file claiming 12000 x 9000 (108 MP) is refused for either use,
  // before any decoding; 8000 x 8000 (64 MP) may be scaled.
  const std::string huge = jpeg_claiming_size(jpeg_picture(64, 48), 12000, 9000);
  for (HeicUse use : {HeicUse::Thumbnail, HeicUse::FullImage}) {
    auto refused = jpeg_for_display(span_of(huge), use);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("JPEG 图像过大"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace kova::app
