// JPEG pictures for the web view: the frame header as the decoder reads it,
// pictures past their use's bounds scaled down or refused, and bytes whose
// header cannot be read refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/jpeg_display.hpp"
#include "support/image_fixtures.hpp"

namespace kova::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kova::test::decode_jpeg;
using kova::test::jpeg_claiming_size;
using kova::test::jpeg_in_inks;
using kova::test::jpeg_picture;
using kova::test::jpeg_size;
using kova::test::progressive_grey_jpeg;
using kova::test::with_stray_byte;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 29);

TEST(JpegHeader, ReadAsTheDecoderReadsIt) {
  const std::string small = jpeg_picture(64, 48);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"the encoder's own", small, {{64, 48}}},
      {"a claimed 8000 x 8000", jpeg_claiming_size(small, 8000, 8000), {{8000, 8000}}},
      // Decoders skip a stray byte between two segments, and so does this.
      {"a stray byte after the APP0", with_stray_byte(jpeg_claiming_size(small, 8000, 8000)), {{8000, 8000}}},
      {"a grey progressive", progressive_grey_jpeg(40, 24), {{40, 24}}},
      // Past what the decoder decodes at all.
      {"65535 x 65535", with_stray_byte(jpeg_claiming_size(small, 65535, 65535)), std::nullopt},
      {"cut before its scan", small.substr(0, small.find("\xFF\xDA")), std::nullopt},
      {"a start of image and a tag", std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body", std::nullopt},
      {"a PNG", kPng, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_jpeg_header(span_of(c.bytes));
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(std::make_pair(got->width, got->height), *c.size) << c.what;
    } else {
      EXPECT_TRUE(got.error().starts_with("JPEG 图像无法读取：")) << c.what << ": " << got.error();
    }
  }

  // A picture in one scan is decoded row by row; one in several scans holds
  // its coefficients, two bytes a sample (64 of them a block) of each
  // component, its blocks padded.
  EXPECT_EQ(read_jpeg_header(span_of(small))->coefficient_bytes, 0u);
  EXPECT_EQ(read_jpeg_header(span_of(progressive_grey_jpeg(40, 24)))->coefficient_bytes, 3u * 5 * 3 * 128);
  EXPECT_EQ(read_jpeg_header(span_of(progressive_grey_jpeg(41, 24)))->coefficient_bytes, 3u * 6 * 3 * 128);
  EXPECT_FALSE(read_jpeg_header(span_of(small))->inks);
  EXPECT_TRUE(read_jpeg_header(span_of(jpeg_in_inks(16, 16, {0, 0, 0, 0}, false)))->inks);
  EXPECT_TRUE(read_jpeg_header(span_of(jpeg_in_inks(16, 16, {0, 0, 0, 0}, true)))->inks);
}

TEST(JpegForDisplay, PicturesWithinTheirBoundsGoAsTheyAreUnreadableOnesNever) {
  const std::string small = jpeg_picture(640, 480);
  for (HeicUse use : {HeicUse::Thumbnail, HeicUse::FullImage}) {
    auto r = jpeg_for_display(span_of(small), use);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(jpeg_fits_display(span_of(small), use));

    // Bytes whose size is unknown could be any size: the web view never
    // gets them.
    for (const std::string& unreadable : {std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body", kPng,
                                          with_stray_byte(jpeg_claiming_size(small, 65535, 65535))}) {
      EXPECT_FALSE(jpeg_fits_display(span_of(unreadable), use));
      auto refused = jpeg_for_display(span_of(unreadable), use);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().starts_with("JPEG 图像无法读取：")) << refused.error();
    }
  }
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

TEST(JpegForDisplay, AStrayByteDoesNotTakeAHugePictureToTheWebView) {
  // 8000 x 8000 claimed by a small file with a byte between two segments.
  const std::string stray = with_stray_byte(jpeg_claiming_size(jpeg_picture(64, 48), 8000, 8000));
  const std::pair<HeicUse, int> cases[] = {{HeicUse::Thumbnail, kThumbnailLongSide},
                                           {HeicUse::FullImage, kFullImageLongSide}};
  for (const auto& [use, side] : cases) {
    EXPECT_FALSE(jpeg_fits_display(span_of(stray), use));
    auto r = jpeg_for_display(span_of(stray), use);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value()) << side;
    auto size = jpeg_size(**r);
    ASSERT_TRUE(size);
    EXPECT_LE(std::max(size->first, size->second), side);
  }
}

TEST(JpegForDisplay, WhatThePixelBoundAdmitsDecodesEvenInManyScans) {
  // 10000 x 10000 in three full-resolution components and several scans:
  // its decoding holds 600 MB of coefficients, within the 100 MP bound.
  const std::string grey = progressive_grey_jpeg(10000, 10000);
  auto r = jpeg_for_display(span_of(grey), HeicUse::Thumbnail);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  const auto rgb = decode_jpeg(**r);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(std::make_pair(rgb->width, rgb->height), std::make_pair(kThumbnailLongSide, kThumbnailLongSide));
  EXPECT_NEAR(rgb->pixels[rgb->pixels.size() / 2], 128, 2);
}

TEST(JpegForDisplay, PicturesInInksAreTurnedIntoRgbAndScaled) {
  // Stored inverted, as Adobe's writers do: cyan 200, magenta 100, yellow 50
  // of no-ink and no black give RGB 200, 100, 50.
  const std::array<std::uint8_t, 4> inks = {200, 100, 50, 255};
  struct Case {
    const char* what;
    std::string jpeg;
    HeicUse use;
    int side;
  };
  const Case cases[] = {
      {"CMYK thumbnail", jpeg_in_inks(2100, 2100, inks, false), HeicUse::Thumbnail, kThumbnailLongSide},
      {"YCCK thumbnail", jpeg_in_inks(2100, 2100, inks, true), HeicUse::Thumbnail, kThumbnailLongSide},
      {"CMYK full image", jpeg_in_inks(600, 300, inks, false), HeicUse::FullImage, 256},
      {"YCCK full image", jpeg_in_inks(600, 300, inks, true), HeicUse::FullImage, 256},
  };
  for (const Case& c : cases) {
    auto r = jpeg_for_display(span_of(c.jpeg), c.use, c.side);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    ASSERT_TRUE(r->has_value()) << c.what;
    const auto rgb = decode_jpeg(**r);
    ASSERT_TRUE(rgb) << c.what;
    EXPECT_LE(std::max(rgb->width, rgb->height), c.side) << c.what;
    EXPECT_GT(std::max(rgb->width, rgb->height), c.side / 2) << c.what;
    ASSERT_EQ(rgb->components, 3) << c.what;
    const std::size_t mid = (static_cast<std::size_t>(rgb->height / 2) * rgb->width + rgb->width / 2) * 3;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb->pixels[mid + i], inks[i], 4) << c.what << " channel " << i;
  }
}

}  // namespace
}  // namespace kova::app
