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

constexpr const char* kPath = "/ccapi/ver110/contents/sd/100CANON/IMG_0004.HIF";
constexpr std::uint64_t kCap = 4096;  // a small cap keeps the bodies small

const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xDB", 4) + "image" + std::string("\xFF\xD9", 2);

class FullImageTest : public ::testing::Test {
 protected:
  FullImageTest()
      : cam([this](const FakeRequest& req) {
          std::lock_guard lock(mutex);
          return req.target.starts_with(kPath) ? reply(req) : not_found();
        }) {
    connect_to(*host->state(), cam.url());
  }

  FrameResult image(std::string kind = "main", std::uint64_t cap = kCap) {
    cam.clear();
    return run(*host, get_full_image(host->state(), kPath, std::move(kind), cap));
  }
  void answer(FakeReply r) {
    std::lock_guard lock(mutex);
    reply = [r](const FakeRequest&) { return r; };
  }

  std::mutex mutex;
  std::function<FakeReply(const FakeRequest&)> reply;
  FakeHttpCamera cam;
  std::unique_ptr<Host> host = make_host();
};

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
  auto r = call(*fresh, "get_full_image", json::serialize(json::object{{"path", kPath}, {"kind", "Main"}}));
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::BadRequest, "不认识的大图来源：Main"));
  EXPECT_EQ(call(*fresh, "get_full_image", R"({"path":"/x","kind":"display"})").error.kind, AppErrorKind::NotConnected);
  EXPECT_EQ(call(*fresh, "get_full_image", R"({"path":"/x"})").kind, Reply::Kind::Rejected);
}

TEST_F(FullImageTest, MimeByKindAndBytesAndAlwaysRotationZero) {
  answer(FakeReply::bytes(kJpegBytes));
  auto main_jpeg = image("main");
  ASSERT_TRUE(main_jpeg);
  auto f = split_frame(*main_jpeg);
  EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":0})");
  EXPECT_EQ(f.image, kJpegBytes);
  EXPECT_EQ(cam.targets(), std::vector<std::string>{std::string("GET ") + kPath + "?kind=main"});

  answer(FakeReply::bytes("not a jpeg"));
  auto display = image("display");
  ASSERT_TRUE(display);
  EXPECT_EQ(split_frame(*display).header.at("mime"), "image/jpeg");
  EXPECT_EQ(split_frame(*display).image, "not a jpeg");

  // A main image that is no JPEG is a HEIF, decoded here for the web view.
  const std::string hif = ccapi_test_data("camera-8bit.hif");
  answer(FakeReply::bytes(hif));
  auto heif = image("main", 1 << 20);
  ASSERT_TRUE(heif) << heif.error().message;
  auto h = split_frame(*heif);
  EXPECT_EQ(json::serialize(h.header), R"({"mime":"image/jpeg","rotation":0})");
  EXPECT_EQ(h.image.substr(0, 3), "\xFF\xD8\xFF");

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
  EXPECT_NE(huge.error().message.find("HEIC 图像过大"), std::string::npos) << huge.error().message;
}

TEST_F(FullImageTest, AJpegPastTheLongSideIsScaledAndHugeClaimsAreRefused) {
  answer(FakeReply::bytes(jpeg_picture(5000, 200)));
  auto wide = image("main", 1 << 22);
  ASSERT_TRUE(wide) << wide.error().message;
  auto f = split_frame(*wide);
  EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":0})");
  auto size = jpeg_size(f.image);
  ASSERT_TRUE(size);
  EXPECT_LE(size->first, kFullImageLongSide);
  EXPECT_GE(size->first, kFullImageLongSide / 2);

  answer(FakeReply::bytes(jpeg_claiming_size(jpeg_picture(64, 48), 12000, 9000)));
  auto huge = image("display", 1 << 20);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, AppErrorKind::PreviewFailed);
  EXPECT_NE(huge.error().message.find("JPEG 图像过大"), std::string::npos) << huge.error().message;
}

TEST_F(FullImageTest, SizeCap) {
  struct Case {
    const char* what;
    FakeReply reply;
    bool accepted;
  } cases[] = {
      {"stated cap", FakeReply::bytes(std::string(kCap, 'x')), true},
      {"stated cap + 1", FakeReply::bytes(std::string(kCap + 1, 'x')), false},
      {"unstated cap", pieces({std::string(kCap / 2, 'x'), std::string(kCap / 2, 'y')}, false), true},
      {"unstated cap + 1", pieces({std::string(kCap / 2, 'x'), std::string(kCap / 2 + 1, 'y')}, false), false},
      {"empty", FakeReply::bytes(""), false},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    auto r = image("display");
    ASSERT_EQ(r.has_value(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_EQ(split_frame(*r).image.size(), kCap) << c.what;
    } else {
      EXPECT_EQ(r.error(), app_error(AppErrorKind::NoPreview, "这个来源取不到大图（相机明确回答没有，或字节超过上限）"))
          << c.what;
    }
  }
}

TEST_F(FullImageTest, CameraAnswersAndErrors) {
  std::atomic<int> busy{1};
  {
    std::lock_guard lock(mutex);
    reply = [&](const FakeRequest&) {
      if (busy-- > 0) return FakeReply::json(R"({"message":"busy"})", 503);
      return FakeReply::bytes(kJpegBytes);
    };
  }
  ASSERT_TRUE(image());
  EXPECT_EQ(cam.requests().size(), 2u);
  busy = 2;
  EXPECT_EQ(image().error(), app_error(AppErrorKind::PreviewFailed, "相机暂时不可用：busy"));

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
  cut.drop_mid_body = true;
  answer(cut);
  EXPECT_EQ(image().error().kind, AppErrorKind::ConnectionFailed);

  EXPECT_EQ(run(*host, get_full_image(host->state(), "/x/a\r\nb", "main")).error().kind, AppErrorKind::PreviewFailed);
}

TEST_F(FullImageTest, ChunkAndTotalDeadlines) {
  // chunk 300 ms, total 900 ms
  connect_to(*host->state(), cam.url(), quick_timeouts(300ms));

  answer(pieces({"a", "b"}, false, 600ms));  // a stall longer than one chunk may take
  auto stalled = image();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), app_error(AppErrorKind::ConnectionFailed, "与相机的连接中断：等待相机响应超时"));

  answer(pieces(std::vector<std::string>(8, "x"), false, 200ms));  // each chunk in time, the whole not
  auto slow = image();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), app_error(AppErrorKind::ConnectionFailed, "与相机的连接中断：等待相机响应超时"));

  answer(pieces({"ab", "cd"}, false, 100ms));
  auto fine = image("display");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(split_frame(*fine).image.size(), 4u);
}
