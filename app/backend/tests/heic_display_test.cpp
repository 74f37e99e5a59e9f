/*
 * Checks the way from a bare HEVC picture through a HEIC file to a JPEG, and the scaling of RGB
 * pixels. Camera files from the test data supply the decoder parameters, build_heic wraps the bare
 * thumbnail with them, and heic_to_jpeg turns the result into a JPEG. What comes out is compared
 * with libheif's own decoding of the same data, done here by decode() without rotation or
 * cropping. Other tests cover the sizes for each use, the limits on pixels and files that cannot
 * be decoded.
 */
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"
#include "imaging/heic_display.hpp"
#include "imaging/rgb_scale.hpp"
#include "support/image_fixtures.hpp"

namespace kova::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ccapi::HeicParts;
using test::decode_jpeg;

// A file that cannot be opened gives an empty vector, not an error, so a missing fixture shows up
// only in the assertions of the test that uses it.
Bytes data_file(const std::string& name) {
  std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/libs/kova-ccapi/tests/data/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- decoding with libheif, as coded (no rotation, no cropping) ----

struct Picture {
  // `bits` is the luma depth the file declares, 8 or 10 for the fixtures, while width and height
  // are measured on the decoded Y or interleaved plane.
  int width = 0, height = 0, bits = 0;
  std::vector<Bytes> planes;  // rows packed, stride dropped
  std::optional<ccapi::NclxColour> colour;
};

// Any failure on the way gives nullopt. The pointers start as null and every path runs to the one
// cleanup at the end, so a new step must not return early.
std::optional<Picture> decode(const Bytes& file, bool thumbnail, heif_colorspace space, heif_chroma chroma) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image_handle* thumb = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  // Without this libheif would apply the irot box, and the camera file's 320x240 picture would
  // come out as 240x320.
  options->ignore_transformations = 1;
  std::optional<Picture> out;
  // The context reads straight from `file` without a copy, so the bytes must stay in place until
  // the context is freed below.
  if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
    heif_image_handle* chosen = handle;
    heif_item_id id = 0;
    // There is room for one ID only, so this takes the first thumbnail even if the file holds
    // several.
    if (thumbnail && heif_image_handle_get_list_of_thumbnail_IDs(handle, &id, 1) == 1 &&
        heif_image_handle_get_thumbnail(handle, id, &thumb).code == heif_error_Ok) {
      chosen = thumb;
    }
    // If a thumbnail was asked for and not found, the result is empty. Falling back to the main
    // image would let a test compare the wrong picture.
    if ((!thumbnail || chosen == thumb) &&
        heif_decode_image(chosen, &image, space, chroma, options).code == heif_error_Ok) {
      Picture p;
      p.bits = heif_image_handle_get_luma_bits_per_pixel(chosen);
      heif_color_profile_nclx* nclx = nullptr;
      // A file without an nclx profile leaves `colour` empty, which the caller can tell from a
      // declared colour.
      if (heif_image_handle_get_nclx_color_profile(chosen, &nclx).code == heif_error_Ok) {
        p.colour = ccapi::NclxColour{static_cast<std::uint16_t>(nclx->color_primaries),
                                     static_cast<std::uint16_t>(nclx->transfer_characteristics),
                                     static_cast<std::uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
        // libheif hands out the profile as an allocation of its own, to be freed here once its
        // values are copied.
        heif_nclx_color_profile_free(nclx);
      }
      // A YCbCr decoding fills the first three channels and an RGB one only the last, so `planes`
      // holds either Y, Cb, Cr in this order or a single plane.
      const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr, heif_channel_interleaved};
      for (heif_channel ch : channels) {
        if (!heif_image_has_channel(image, ch)) continue;
        int stride = 0;
        const std::uint8_t* data = heif_image_get_plane_readonly(image, ch, &stride);
        const int w = heif_image_get_width(image, ch);
        const int h = heif_image_get_height(image, ch);
        // Sample sizes are rounded up to whole bytes: a 10-bit sample takes 2, so a luma row of
        // 160 is 320 bytes; an interleaved RGB pixel takes 3, so the row is 480.
        const int bytes_per_row = w * ((heif_image_get_bits_per_pixel(image, ch) + 7) / 8);
        Bytes plane;
        // libheif may pad its rows. Copying only the used part of each makes planes with different
        // strides comparable byte by byte.
        for (int y = 0; y < h; ++y) plane.insert(plane.end(), data + y * stride, data + y * stride + bytes_per_row);
        if (ch == heif_channel_Y || ch == heif_channel_interleaved) p.width = w, p.height = h;
        p.planes.push_back(std::move(plane));
      }
      out = std::move(p);
    }
  }
  heif_image_release(image);
  heif_image_handle_release(thumb);
  heif_image_handle_release(handle);
  heif_decoding_options_free(options);
  heif_context_free(ctx);
  return out;
}

// The decoder's own planes: Y, Cb and Cr before any colour conversion.
std::optional<Picture> decode_native(const Bytes& file, bool thumbnail = false) {
  return decode(file, thumbnail, heif_colorspace_YCbCr, heif_chroma_420);
}

// ---- fixtures ----

struct Thumbnail {
  // The common stem of three files: the camera file (.hif), its bare thumbnail (.thumb.hevc) and
  // the encoder's own file (.thumb.heic).
  const char* name;
  int bits;
};
const Thumbnail kThumbnails[] = {{"camera-8bit", 8}, {"camera-10bit", 10}};

struct Wrapped {
  Bytes source;   // the camera file
  HeicParts parts;
  Bytes picture;  // the bare thumbnail
};

Wrapped wrap(const Thumbnail& t) {
  Wrapped w{data_file(std::string(t.name) + ".hif"), {}, data_file(std::string(t.name) + ".thumb.hevc")};
  const auto head = ccapi::read_heif_head(w.source, w.picture.size());
  // If the head cannot be read, `parts` stays empty; the first test asserts that hvcc is filled
  // before it builds anything.
  if (head) w.parts = head->parts;
  return w;
}

// libheif turns the decoded planes into the colour the file declares, so a
// picture wrapped with the camera file's nclx colour decodes like the camera
// file's thumbnail, and one wrapped without colour (as a CR3 head gives it)
// like the encoder's own file, which declares none.
TEST(HeicDecoding, WrappedThumbnailsDecodeToTheSourcePixels) {
  for (const Thumbnail& t : kThumbnails) {
    const Wrapped w = wrap(t);
    ASSERT_FALSE(w.parts.hvcc.empty()) << t.name;
    ASSERT_TRUE(w.parts.colour) << t.name;
    const auto camera = decode_native(w.source, /*thumbnail=*/true);
    const auto encoder = decode_native(data_file(std::string(t.name) + ".thumb.heic"));
    ASSERT_TRUE(camera && encoder) << t.name;
    // Makes sure that the fixture really has the depth it is named for, so that both 8 and 10 bits
    // are covered.
    ASSERT_EQ(camera->bits, t.bits) << t.name;

    // A copy, because `w.parts` must keep its colour for the other case.
    HeicParts without_colour = w.parts;
    without_colour.colour.reset();
    const std::pair<const HeicParts*, const Picture*> cases[] = {{&w.parts, &*camera}, {&without_colour, &*encoder}};
    for (const auto& [parts, source] : cases) {
      const auto built = ccapi::build_heic(*parts, w.picture);
      ASSERT_TRUE(built) << t.name;
      const auto decoded = decode_native(*built);
      ASSERT_TRUE(decoded) << t.name;
      EXPECT_EQ(decoded->width, 160) << t.name;
      EXPECT_EQ(decoded->height, 120) << t.name;
      EXPECT_EQ(decoded->bits, t.bits) << t.name;
      // No tolerance is needed: the same coded picture must decode to the same samples, whatever
      // file it is wrapped in.
      EXPECT_EQ(decoded->planes, source->planes) << t.name << (parts->colour ? " with colour" : " without colour");
      if (parts->colour) {
        EXPECT_EQ(decoded->colour, parts->colour) << t.name;
      }
    }
  }
}

// The declared size and the coded picture are stored apart in the sample, so decoding shows that
// the two agree.
TEST(HeicDecoding, BuiltInSampleDecodes) {
  const auto sample = ccapi::builtin_heic_sample();
  const auto built = ccapi::build_heic(sample.parts, sample.picture);
  ASSERT_TRUE(built);
  const auto decoded = decode_native(*built);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, static_cast<int>(sample.parts.width));
  EXPECT_EQ(decoded->height, static_cast<int>(sample.parts.height));
}

// The mean of the absolute differences per byte: {10, 20} against {13, 19} gives (3 + 1) / 2 = 2.
// `b` must be at least as long as `a`, whose length alone bounds the loop.
double mean_difference(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

TEST(HeicToJpeg, GivesTheDecodedPixelsAsJpeg) {
  for (const Thumbnail& t : kThumbnails) {
    const Wrapped w = wrap(t);
    const auto built = ccapi::build_heic(w.parts, w.picture);
    ASSERT_TRUE(built) << t.name;
    const auto jpeg = heic_to_jpeg(*built);
    ASSERT_TRUE(jpeg) << t.name << ": " << jpeg.error();
    const auto rgb = decode_jpeg(*jpeg);
    ASSERT_TRUE(rgb) << t.name;
    EXPECT_EQ(rgb->width, 160) << t.name;
    EXPECT_EQ(rgb->height, 120) << t.name;
    ASSERT_EQ(rgb->components, 3) << t.name;

    heif_chroma chroma = heif_chroma_interleaved_RGB;
    // libheif converts the same file to RGB directly, which gives the pixels as they were before
    // JPEG compression.
    const auto reference = decode(*built, false, heif_colorspace_RGB, chroma);
    ASSERT_TRUE(reference) << t.name;
    ASSERT_EQ(reference->planes.size(), 1u) << t.name;
    // Both must hold 160 * 120 * 3 = 57600 bytes. The assertion has to stop the test here, as
    // mean_difference does not check the lengths.
    ASSERT_EQ(reference->planes[0].size(), rgb->pixels.size()) << t.name;
    // JPEG at quality 90 with halved chroma stays within a few levels on this
    // sharp-edged pattern; the same picture upside down is about 50 off.
    EXPECT_LT(mean_difference(reference->planes[0], rgb->pixels), 10.0) << t.name;
  }
}

TEST(HeicToJpeg, FullImagesAreDrawnWithTheirTransformationsThumbnailsAsCoded) {
  // The camera file's primary image is coded 320x240 with a quarter turn in
  // irot: a portrait photo. Shown full size it stands upright; a thumbnail
  // keeps its coded pixels, its rotation travelling beside it.
  const Bytes file = data_file("camera-8bit.hif");
  const std::pair<HeicUse, std::pair<int, int>> cases[] = {{HeicUse::FullImage, {240, 320}},
                                                           {HeicUse::Thumbnail, {320, 240}}};
  for (const auto& [use, size] : cases) {
    const auto jpeg = heic_to_jpeg(file, use);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto rgb = decode_jpeg(*jpeg);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(std::make_pair(rgb->width, rgb->height), size) << (use == HeicUse::FullImage ? "full" : "thumbnail");
  }
  // The default is the thumbnail's way.
  EXPECT_EQ(decode_jpeg(*heic_to_jpeg(file))->width, 320);
}

TEST(HeicToJpeg, FullImagesLargerThanTheLongSideAreShrunkThumbnailsNever) {
  // Upright 240x320; with a long side of 160 it becomes 120x160, with 320 or
  // more it stays. A thumbnail is never scaled.
  const Bytes file = data_file("camera-8bit.hif");
  const std::tuple<HeicUse, int, std::pair<int, int>> cases[] = {
      {HeicUse::FullImage, 160, {120, 160}},
      {HeicUse::FullImage, 320, {240, 320}},
      {HeicUse::FullImage, 4096, {240, 320}},
      {HeicUse::Thumbnail, 160, {320, 240}},
  };
  for (const auto& [use, side, size] : cases) {
    const auto jpeg = heic_to_jpeg(file, use, side);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto rgb = decode_jpeg(*jpeg);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(std::make_pair(rgb->width, rgb->height), size) << side;
  }
}

TEST(RgbScale, FitKeepsTheAspectAndNeverEnlarges) {
  // Each entry is width, height, long side and the expected size. 4000 * 4096 / 6000 = 2730.7 is
  // rounded to 2731; 10000x1 would shrink to a height of 0.4, which is kept at 1 so that no
  // picture loses a dimension.
  const std::tuple<int, int, int, int, int> cases[] = {
      {6000, 4000, 4096, 4096, 2731}, {4000, 6000, 4096, 2731, 4096}, {4096, 100, 4096, 4096, 100},
      {100, 50, 4096, 100, 50},       {10000, 1, 4096, 4096, 1},
  };
  for (const auto& [w, h, side, ow, oh] : cases) {
    const Size s = fit_within(w, h, side);
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(ow, oh)) << w << "x" << h;
  }
}

TEST(RgbScale, EachPixelIsTheAverageOfTheAreaItCovers) {
  // 4x2 -> 2x1: each output pixel averages a 2x2 block; a flat picture
  // shrunk by an uneven ratio stays exactly flat.
  const std::vector<std::uint8_t> rgb = {0,   0, 0, 100, 100, 100, 10, 20, 30, 10, 20, 30,
                                         200, 0, 0, 100, 100, 100, 10, 20, 30, 50, 60, 70};
  // In the left block red is (0 + 100 + 200 + 100) / 4 = 100, green and blue are (0 + 100 + 0 +
  // 100) / 4 = 50. In the right block red is (10 + 10 + 10 + 50) / 4 = 20. The 12 is the row
  // length in bytes, 4 pixels of 3.
  EXPECT_EQ(shrink_rgb(rgb.data(), 4, 2, 12, {2, 1}), (std::vector<std::uint8_t>{100, 50, 50, 20, 30, 40}));
  // Bands on threads give the very same pixels.
  std::vector<std::uint8_t> noise(600 * 400 * 3);
  // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
  // such a generator repeat after a short cycle.
  std::uint32_t x = 7;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // The last argument is the number of threads, 4 against 1. As 600 to 410 is no whole ratio,
  // output pixels cover parts of source pixels, and noise would show any difference where two
  // bands meet.
  EXPECT_EQ(shrink_rgb(noise.data(), 600, 400, 1800, {410, 273}, 4),
            shrink_rgb(noise.data(), 600, 400, 1800, {410, 273}, 1));
  // From 7x5 to 3x2 each output pixel covers 7/3 by 5/2 source pixels. The weights of the cut
  // pixels must add up exactly, or 77 would drift to 76 or 78.
  const std::vector<std::uint8_t> flat(7 * 5 * 3, 77);
  const auto small = shrink_rgb(flat.data(), 7, 5, 21, {3, 2});
  EXPECT_EQ(small, std::vector<std::uint8_t>(3 * 2 * 3, 77));
}

// The limit depends on the use: 10020 x 10000, 100.2 million pixels, is too large for a full
// image, while a thumbnail is already refused at 2048 x 2048 = 4194304.
TEST(HeicToJpeg, PicturesTooLargeForTheirUseAreRefusedBeforeDecoding) {
  const Bytes file = data_file("camera-8bit.hif");
  const Wrapped w = wrap(kThumbnails[0]);
  struct Case {
    const char* name;
    Bytes heic;
    HeicUse use;
    bool refused;
  };
  // Only the declared size changes; the picture inside is still the small thumbnail. A refusal
  // therefore rests on the claim in the file, not on decoded pixels.
  HeicParts huge_thumb = w.parts;
  huge_thumb.width = huge_thumb.height = 16384;
  HeicParts large_thumb = w.parts;  // 2048 x 2048 is just above 4 MP
  large_thumb.width = large_thumb.height = 2048;
  // The last two cases are ordinary pictures, so that a limit set too low would fail here as well.
  const std::vector<Case> cases = {
      {"268 MP full image", test::heif_claiming_size(file, 16384, 16384), HeicUse::FullImage, true},
      {"100.2 MP full image", test::heif_claiming_size(file, 10020, 10000), HeicUse::FullImage, true},
      {"268 MP thumbnail", *ccapi::build_heic(huge_thumb, w.picture), HeicUse::Thumbnail, true},
      {"4.2 MP thumbnail", *ccapi::build_heic(large_thumb, w.picture), HeicUse::Thumbnail, true},
      {"the 0.08 MP full image", file, HeicUse::FullImage, false},
      {"the 0.02 MP thumbnail", *ccapi::build_heic(w.parts, w.picture), HeicUse::Thumbnail, false},
  };
  for (const Case& c : cases) {
    const auto jpeg = heic_to_jpeg(c.heic, c.use);
    if (!c.refused) {
      EXPECT_TRUE(jpeg) << c.name << ": " << jpeg.error();
      continue;
    }
    ASSERT_FALSE(jpeg) << c.name;
    // The text is checked because a failed decoding is an error too and must not pass for the size
    // limit.
    EXPECT_NE(jpeg.error().find("HEIC 图像过大"), std::string::npos) << c.name << ": " << jpeg.error();
  }
}

TEST(HeicToJpeg, UndecodableFilesAreErrors) {
  const Wrapped w = wrap(kThumbnails[0]);
  const Bytes good = *ccapi::build_heic(w.parts, w.picture);
  HeicParts bare_config = w.parts;
  // A box of 8 bytes is just its own header, size and type, so the decoder finds no parameters in
  // it.
  bare_config.hvcc = {0, 0, 0, 8, 'h', 'v', 'c', 'C'};

  struct Case {
    const char* name;
    Bytes file;
  };
  // The cases fail at different depths: no bytes at all, no HEIF structure, a broken meta box, a
  // picture cut short, and a complete file whose decoder configuration is empty.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not a HEIF file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"cut in the middle of the meta box", Bytes(good.begin(), good.begin() + 100)},
      {"cut in the middle of the picture", Bytes(good.begin(), good.end() - 1000)},
      {"empty decoder configuration", *ccapi::build_heic(bare_config, w.picture)},
  };
  for (const Case& c : cases) {
    const auto jpeg = heic_to_jpeg(c.file);
    EXPECT_FALSE(jpeg) << c.name;
    // EXPECT_FALSE does not end the test, so this keeps error() from being called on a result that
    // holds a JPEG.
    if (!jpeg) {
      EXPECT_FALSE(jpeg.error().empty()) << c.name;
    }
  }
}

TEST(HeicToJpeg, GarbagePictureNeverCrashes) {
  // Whether the decoder makes something of noise is its affair; the answer
  // is either an error or a real JPEG.
  const Wrapped w = wrap(kThumbnails[1]);
  Bytes noise = w.picture;
  std::uint32_t x = 12345;
  // The first four bytes stay as they were and all the rest becomes noise, the same on every run
  // because the seed is fixed. The length does not change either, so the file around the picture
  // remains well formed.
  for (std::size_t i = 4; i < noise.size(); ++i) {
    x = x * 1103515245u + 12345u;
    noise[i] = static_cast<std::uint8_t>(x >> 24);
  }
  const auto jpeg = heic_to_jpeg(*ccapi::build_heic(w.parts, noise));
  // An error is accepted without a look at its text; a result has to be a JPEG that decodes.
  if (jpeg) {
    EXPECT_TRUE(decode_jpeg(*jpeg));
  }
}

}  // namespace
}  // namespace kova::app
