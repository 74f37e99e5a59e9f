// Full images: the kinds, the size cap, the mime and the body deadlines.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/images.hpp"
#include "support/harness.hpp"
#include "support/image_fixtures.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;
using namespace std::chrono_literals;

namespace {

// The fake camera answers only targets that start with this path; the kind follows it as a query,
// as in ?kind=main.
constexpr const char* kPath = "/ccapi/ver110/contents/sd/100CANON/IMG_0004.HIF";
constexpr std::uint64_t kCap = 4096;  // a small cap keeps the bodies small

const std::string kJpegBytes = jpeg_picture(16, 16);

// kJpegBytes followed by zeros to `n` bytes: still a JPEG of 16 x 16.
std::string jpeg_of_size(std::size_t n) {
  std::string j = kJpegBytes;
  // resize cuts as well as pads, so `n` must not be below the length of kJpegBytes. The smallest
  // size asked for is kCap / 2, 2048 bytes.
  j.resize(n, '\0');
  return j;
}

class FullImageTest : public ::testing::Test {
 protected:
  FullImageTest()
      : cam([this](const FakeRequest& req) {
          // The lock is held while `reply` runs, so a reply function must not call answer(): that
          // would lock the same mutex twice.
          std::lock_guard lock(mutex);
          return req.target.starts_with(kPath) ? reply(req) : not_found();
        }) {
    // Each test starts connected. A test that needs other timeouts connects again over this.
    connect_to(*host->state(), cam.url());
  }

  FrameResult image(std::string kind = "main", std::uint64_t cap = kCap) {
    // Forgets earlier requests, so that targets() and requests() afterwards tell only what this
    // one call sent.
    cam.clear();
    return run(*host, get_full_image(host->state(), kPath, std::move(kind), cap));
  }
  void answer(FakeReply r) {
    std::lock_guard lock(mutex);
    // The copy of `r` answers every request until the next answer(), retries included.
    reply = [r](const FakeRequest&) { return r; };
  }

  // The order of these members matters: the handler inside `cam` uses `mutex` and `reply`, so both
  // are built before it and destroyed after it.
  std::mutex mutex;
  std::function<FakeReply(const FakeRequest&)> reply;
  FakeHttpCamera cam;
  std::unique_ptr<Host> host = make_host();
};

// With `length` false the body's size is not stated up front, so a reader learns it only by
// counting. `gap` is the pause between pieces.
FakeReply pieces(std::vector<std::string> parts, bool length, std::chrono::milliseconds gap = 0ms) {
  FakeReply r;
  r.headers = {{"Content-Type", "image/jpeg"}};
  r.pieces = std::move(parts);
  r.length = length;
  r.gap = gap;
  return r;
}

}  // namespace

TEST_F(FullImageTest, UnknownKindIsRefusedBeforeAnythingElse) {
  auto fresh = make_host();  // not even connected
  // "Main" differs from the known kind only in its capital. BadRequest on a host without a camera
  // shows that the kind is checked before the connection.
  auto r = call(*fresh, "get_full_image", json::serialize(json::object{{"path", kPath}, {"kind", "Main"}}));
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::BadRequest, "不认识的大图来源：Main"));
  // A known kind on the same host gets as far as the connection check and fails there.
  EXPECT_EQ(call(*fresh, "get_full_image", R"({"path":"/x","kind":"display"})").error.kind, AppErrorKind::NotConnected);
  EXPECT_EQ(call(*fresh, "get_full_image", R"({"path":"/x"})").kind, Reply::Kind::Rejected);
}

TEST_F(FullImageTest, MimeByKindAndBytesAndAlwaysRotationZero) {
  answer(FakeReply::bytes(kJpegBytes));
  auto main_jpeg = image("main");
  ASSERT_TRUE(main_jpeg);
  auto f = split_frame(*main_jpeg);
  // Comparing the serialized text also pins the order of the keys and that there are no others.
  EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":0})");
  EXPECT_EQ(f.image, kJpegBytes);
  // Exactly one request went out, with the kind in its query.
  EXPECT_EQ(cam.targets(), std::vector<std::string>{std::string("GET ") + kPath + "?kind=main"});

  answer(FakeReply::bytes(kJpegBytes));
  auto display = image("display");
  ASSERT_TRUE(display);
  EXPECT_EQ(split_frame(*display).header.at("mime"), "image/jpeg");
  EXPECT_EQ(split_frame(*display).image, kJpegBytes);

  // A main image that is no JPEG is a HEIF, decoded here for the web view.
  const std::string hif = ccapi_test_data("camera-8bit.hif");
  answer(FakeReply::bytes(hif));
  // The cap is raised from 4096 bytes to 1 MiB so that the picture's kind decides the outcome
  // here, not its size in bytes.
  auto heif = image("main", 1 << 20);
  ASSERT_TRUE(heif) << heif.error().message;
  auto h = split_frame(*heif);
  EXPECT_EQ(json::serialize(h.header), R"({"mime":"image/jpeg","rotation":0})");
  EXPECT_EQ(h.image.substr(0, 3), "\xFF\xD8\xFF");

  // Short enough for the cap, so the failure comes from reading the picture and is PreviewFailed,
  // not the NoPreview of an oversized body.
  answer(FakeReply::bytes("garbage that no decoder reads"));
  auto broken = image("main");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, AppErrorKind::PreviewFailed);
}

TEST_F(FullImageTest, HeifMainImageStandsAsTakenAndTooLargePicturesAreRefused) {
  // A portrait photo: coded 320x240 and turned a quarter by its irot box. The
  // frame carries it upright (240x320) with rotation 0.
  const std::string hif = ccapi_test_data("camera-8bit.hif");
  answer(FakeReply::bytes(hif));
  auto upright = image("main", 1 << 20);
  ASSERT_TRUE(upright) << upright.error().message;
  auto f = split_frame(*upright);
  EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":0})");
  EXPECT_EQ(jpeg_size(f.image), std::make_pair(240, 320));

  // The same small file claiming 16384 x 16384 pixels is refused, not decoded.
  answer(FakeReply::bytes(heif_claiming_size(hif, 16384, 16384)));
  auto huge = image("main", 1 << 20);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, AppErrorKind::PreviewFailed);
  // A file that cannot be decoded is PreviewFailed too; only the text shows that the size was the
  // reason.
  EXPECT_NE(huge.error().message.find("HEIC 图像过大"), std::string::npos) << huge.error().message;
}

TEST_F(FullImageTest, AJpegPastTheLongSideIsScaledAndHugeOrUnreadablePicturesAreRefused) {
  // A display image is labelled a JPEG whatever it holds: only a JPEG whose
  // size was read and bounded leaves, anything else is refused.
  const std::string small = jpeg_picture(64, 48);
  // The length of 29 is given because the literal holds zero bytes, at the first of which a plain
  // C string would end.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 29) +
                          std::string(1000, '\0');
  // The cases lie on both sides of the pixel limit: 8000 x 8000 is 64 million pixels and is
  // scaled, 12000 x 9000 is 108 million and is refused as too large.
  struct Case {
    const char* what;
    std::string bytes;
    const char* kind;
    const char* refusal;  // null: scaled
  } cases[] = {
      {"5000 x 200", jpeg_picture(5000, 200), "main", nullptr},
      {"8000 x 8000 with a stray byte", with_stray_byte(jpeg_claiming_size(small, 8000, 8000)), "main", nullptr},
      {"12000 x 9000", jpeg_claiming_size(small, 12000, 9000), "display", "JPEG 图像过大"},
      {"65535 x 65535 with a stray byte", with_stray_byte(jpeg_claiming_size(small, 65535, 65535)), "main",
       "JPEG 图像无法读取"},
      {"a PNG as the display image", png, "display", "JPEG 图像无法读取"},
  };
  for (const auto& c : cases) {
    answer(FakeReply::bytes(c.bytes));
    // A cap of 4 MiB leaves the decision to the picture's dimensions.
    auto r = image(c.kind, 1 << 22);
    if (c.refusal) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, AppErrorKind::PreviewFailed) << c.what;
      EXPECT_NE(r.error().message.find(c.refusal), std::string::npos) << c.what << ": " << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    auto f = split_frame(*r);
    EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":0})") << c.what;
    auto size = jpeg_size(f.image);
    ASSERT_TRUE(size) << c.what;
    EXPECT_LE(std::max(size->first, size->second), kFullImageLongSide) << c.what;
    // The exact scaled size is left open: the longer side may land below the limit, but not under
    // half of it.
    EXPECT_GE(std::max(size->first, size->second), kFullImageLongSide / 2) << c.what;
  }
}

// In the unstated cases the pieces add up to 2048 + 2048 = 4096 bytes, just accepted, and 2048 +
// 2049 = 4097, just refused.
TEST_F(FullImageTest, SizeCap) {
  struct Case {
    const char* what;
    FakeReply reply;
    bool accepted;
  } cases[] = {
      {"stated cap", FakeReply::bytes(jpeg_of_size(kCap)), true},
      {"stated cap + 1", FakeReply::bytes(jpeg_of_size(kCap + 1)), false},
      {"unstated cap", pieces({jpeg_of_size(kCap / 2), std::string(kCap / 2, '\0')}, false), true},
      {"unstated cap + 1", pieces({jpeg_of_size(kCap / 2), std::string(kCap / 2 + 1, '\0')}, false), false},
      {"empty", FakeReply::bytes(""), false},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    // A small JPEG passes through unchanged as a display image, so the frame's image can be
    // measured against the cap, padding included.
    auto r = image("display");
    ASSERT_EQ(r.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(split_frame(*r).image.size(), kCap) << c.what;
    } else {
      // An empty body gets the same answer as one over the cap.
      EXPECT_EQ(r.error(), app_error(AppErrorKind::NoPreview, "这个来源取不到大图（相机明确回答没有，或字节超过上限）"))
          << c.what;
    }
  }
}

TEST_F(FullImageTest, CameraAnswersAndErrors) {
  // Atomic because the handler counts it down while serving requests and the test sets it again
  // between calls.
  std::atomic<int> busy{1};
  {
    std::lock_guard lock(mutex);
    reply = [&](const FakeRequest&) {
      // Each request takes one from `busy`, and 503 is the answer as long as it was above zero.
      // With 1, the first request fails and the second gets the picture.
      if (busy-- > 0) return FakeReply::json(R"({"message":"busy"})", 503);
      return FakeReply::bytes(kJpegBytes);
    };
  }
  ASSERT_TRUE(image());
  // One 503 is hidden by a second try.
  EXPECT_EQ(cam.requests().size(), 2u);
  // Set afresh because the first call left it at -1. With 2, both tries meet a 503 and the
  // camera's own message reaches the caller.
  busy = 2;
  EXPECT_EQ(image().error(), app_error(AppErrorKind::PreviewFailed, "相机暂时不可用：busy"));

  // A 400 counts as the camera's clear no to this kind and gives NoPreview; a 404 is about the
  // path or the card and gives PreviewFailed.
  const std::pair<FakeReply, AppError> cases[] = {
      {FakeReply::json(R"({"message":"Invalid parameter"})", 400),
       app_error(AppErrorKind::NoPreview, "这个来源取不到大图（相机明确回答没有，或字节超过上限）")},
      {not_found(), app_error(AppErrorKind::PreviewFailed, "读不到相机上的内容（路径不存在，或存储卡不在）：Not Found")},
  };
  for (const auto& [r, e] : cases) {
    answer(r);
    EXPECT_EQ(image().error(), e);
  }
  auto cut = pieces({"abc", "def"}, true);
  // The headers promise all six bytes but the connection ends before them, which must count as a
  // lost connection and not as a short picture.
  cut.drop_mid_body = true;
  answer(cut);
  EXPECT_EQ(image().error().kind, AppErrorKind::ConnectionFailed);

  // A line break cannot stand inside an HTTP request line, so such a path ends as an error of the
  // command.
  EXPECT_EQ(run(*host, get_full_image(host->state(), "/x/a\r\nb", "main")).error().kind, AppErrorKind::PreviewFailed);
}

TEST_F(FullImageTest, ChunkAndTotalDeadlines) {
  // chunk 300 ms, total 900 ms
  connect_to(*host->state(), cam.url(), quick_timeouts(300ms));

  // 600 ms is over the 300 ms for a chunk but under the 900 ms total, so only the chunk deadline
  // can end this call.
  answer(pieces({"a", "b"}, false, 600ms));  // a stall longer than one chunk may take
  auto stalled = image();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), app_error(AppErrorKind::ConnectionFailed, "与相机的连接中断：等待相机响应超时"));

  // Eight pieces have at least seven gaps of 200 ms between them, 1400 ms in all: no gap breaks
  // the chunk deadline, but the total runs out.
  answer(pieces(std::vector<std::string>(8, "x"), false, 200ms));  // each chunk in time, the whole not
  auto slow = image();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), app_error(AppErrorKind::ConnectionFailed, "与相机的连接中断：等待相机响应超时"));

  // Within both deadlines; the split at byte 100 also checks that the pieces are joined in order.
  answer(pieces({kJpegBytes.substr(0, 100), kJpegBytes.substr(100)}, false, 100ms));
  auto fine = image("display");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(split_frame(*fine).image, kJpegBytes);
}
