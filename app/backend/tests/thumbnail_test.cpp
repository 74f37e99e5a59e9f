// Thumbnails: the camera's JPEG unchanged, a bare HEVC picture wrapped from
// the head of its file, and the ways a thumbnail is missing or fails.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../../../libs/kova-ccapi/tests/support/bmff_writer.hpp"
#include "commands/images.hpp"
#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"
#include "support/harness.hpp"
#include "support/image_fixtures.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;

namespace {

// The extension of each path matters: it decides how many bytes of the file's head are asked for
// when the thumbnail reply is not a JPEG.
constexpr const char* kJpg = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
constexpr const char* kHif = "/ccapi/ver110/contents/sd/100CANON/IMG_0004.hif";
constexpr const char* kCr3 = "/ccapi/ver110/contents/sd/100CANON/IMG_0006.CR3";

// Encoded once and shared, so a test can compare the image it receives with the camera's reply
// byte for byte.
const std::string kJpegBytes = jpeg_picture(32, 24);

// A camera serving one file: its thumbnail reply and the file itself for
// ranged reads; each reply can be replaced per test.
struct FileCamera {
  // Held for a whole reply, so the reply functions below never run two at a time.
  std::mutex mutex;
  std::string path;
  std::function<FakeReply()> thumbnail;
  // Gets the Range header as sent, or an empty string when there was none. Calling an empty
  // std::function throws, so a test may leave this unset only where no head is read.
  std::function<FakeReply(const std::string& range)> head;
  // The default names no rotation; a test that needs one replaces it or fills the cache.
  std::function<FakeReply()> info = [] { return FakeReply::json(R"({"filesize":1})"); };

  // Targets are compared whole, query included, so `path` must be set before the call. Any other
  // request, such as one for another file, gets a 404.
  FakeReply operator()(const FakeRequest& req) {
    std::lock_guard lock(mutex);
    if (req.target == path + "?kind=thumbnail") return thumbnail();
    if (req.target == path + "?kind=main") return head(req.header("range"));
    if (req.target == path + "?kind=info") return info();
    return not_found();
  }
};

// A 206 reply with the asked-for bytes of `file`.
FakeReply ranged(const std::string& file, const std::string& range) {
  // Expects a closed range: "bytes=0-8191" has its dash at 7, so first is 0 and last is 8191. The
  // six characters skipped are "bytes=". An open end such as "bytes=0-" would make stoul throw,
  // and `file` must not be empty because its size less one is the upper bound.
  const auto dash = range.find('-');
  const std::size_t first = std::stoul(range.substr(6, dash - 6));
  // A range past the end is cut to the file: for 5000 bytes, 0-8191 gives 0-4999 and the header
  // "bytes 0-4999/5000".
  const std::size_t last = std::min<std::size_t>(std::stoul(range.substr(dash + 1)), file.size() - 1);
  auto r = FakeReply::bytes(file.substr(first, last - first + 1), 206);
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(file.size()));
  return r;
}

std::string as_string(const kova::test::Bytes& b) { return std::string(b.begin(), b.end()); }

// Offers two ways in: thumbnail() goes through the router and yields the reply the web view would
// get, while attempt() runs the coroutine behind it and shows the picture before any decoding.
class ThumbnailTest : public ::testing::Test {
 protected:
  // The handler refers to the model instead of copying it, so replies a test sets later take
  // effect. The host already exists here, since members are initialised before the constructor's
  // body runs.
  ThumbnailTest() : cam([this](const FakeRequest& r) { return model(r); }) { connect_to(*host->state(), cam.url()); }

  // Clearing the recorded requests first makes cam.requests() count this call alone.
  Reply thumbnail(const std::string& path) {
    model.path = path;
    cam.clear();
    return call(*host, "get_thumbnail", json::serialize(json::object{{"path", path}}));
  }
  // The cached rotation is handed in directly, so the state's rotation cache is not consulted for
  // it; nullopt stands for a rotation not yet known.
  kova::ccapi::CameraResult<Thumbnail> attempt(const std::string& path, std::optional<std::uint16_t> cached) {
    model.path = path;
    cam.clear();
    auto client = session_client(*host->state()).value().client;
    // The lambda captures nothing: client, path and rotation are parameters by value, so the
    // coroutine's frame owns them until thumbnail_attempt has finished.
    return run(*host, [](kova::ccapi::CameraClient c, std::string p,
                         std::optional<std::uint16_t> d) -> boost::asio::awaitable<kova::ccapi::CameraResult<Thumbnail>> {
      co_return co_await thumbnail_attempt(c, p, d);
    }(client, path, cached));
  }
  void cache_rotation(const std::string& path, std::uint16_t degrees) {
    host->state()->rotation_cache.with([&](RotationCache& c) { c[path] = degrees; });
  }

  // The order of these three members matters. The handler in `cam` uses `model`, so the model is
  // built first and destroyed last.
  FileCamera model;
  FakeHttpCamera cam;
  std::unique_ptr<Host> host = make_host();
};

}  // namespace

TEST_F(ThumbnailTest, JpegIsSentUnchangedWithItsRotation) {
  model.thumbnail = [] { return FakeReply::bytes(kJpegBytes); };
  // The cache holds clockwise degrees, the frame header anticlockwise quarter turns: 90 becomes
  // (360 - 90) / 90 = 3.
  cache_rotation(kJpg, 90);
  auto r = thumbnail(kJpg);
  ASSERT_EQ(r.kind, Reply::Kind::Frame) << text_of(r);
  auto f = split_frame(r.frame);
  EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":3})");
  EXPECT_EQ(f.image, kJpegBytes);
  EXPECT_EQ(cam.requests().size(), 1u);  // a cached rotation costs nothing more

  // With no cached value the rotation comes from the info reply. 270 gives one turn and 180 gives
  // two; 45 is no quarter turn and counts as none.
  struct Case {
    const char* rotate;
    unsigned turns;
  } cases[] = {{"270", 1}, {"45", 0}, {"180", 2}};
  // Emptied so that the last check of this test can tell whether an attempt wrote to the cache.
  host->state()->rotation_cache.with([](RotationCache& c) { c.clear(); });
  for (const auto& c : cases) {
    model.info = [&c] { return FakeReply::json(std::string(R"({"rotate":")") + c.rotate + "\"}"); };
    auto t = attempt(kJpg, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, Thumbnail::Kind::Jpeg);
    EXPECT_EQ(t->rotation, c.turns) << c.rotate;
  }
  // A failed info request does not cost the thumbnail; it is delivered with rotation 0.
  model.info = [] { return not_found(); };
  EXPECT_EQ(attempt(kJpg, std::nullopt)->rotation, 0u);
  EXPECT_TRUE(host->state()->rotation_cache.lock()->empty());  // never filled from here
}

TEST_F(ThumbnailTest, AJpegOfAHugePictureIsScaledDownOrRefused) {
  // Past the thumbnail bound the web view gets the picture scaled down, with
  // the camera's rotation beside it; a picture past the pixel bound, or
  // bytes whose size cannot be read, are refused, never sent as they are.
  const std::string small = jpeg_picture(64, 48);
  // The claimed sizes sit on both sides of the pixel bound: 8000 x 8000 is 64 megapixels and is
  // scaled, 12000 x 9000 is 108 and is refused. The stray byte stops a plain walk over the
  // segments, as in jpeg_size, while libjpeg skips it. A side of 65535 exceeds libjpeg's limit of
  // 65500, hence the message for an unreadable picture.
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;  // null: scaled
  } cases[] = {
      {"2100 x 2100", jpeg_picture(2100, 2100), nullptr},
      {"8000 x 8000 with a stray byte", with_stray_byte(jpeg_claiming_size(small, 8000, 8000)), nullptr},
      {"12000 x 9000", jpeg_claiming_size(small, 12000, 9000), "JPEG 图像过大"},
      {"65535 x 65535 with a stray byte", with_stray_byte(jpeg_claiming_size(small, 65535, 65535)), "JPEG 图像无法读取"},
  };
  cache_rotation(kJpg, 90);
  for (const auto& c : cases) {
    model.thumbnail = [&] { return FakeReply::bytes(c.bytes); };
    auto r = thumbnail(kJpg);
    if (c.refusal) {
      ASSERT_EQ(r.kind, Reply::Kind::Error) << c.what;
      EXPECT_EQ(r.error.kind, AppErrorKind::ThumbnailFailed) << c.what;
      EXPECT_NE(r.error.message.find(c.refusal), std::string::npos) << c.what << ": " << r.error.message;
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::Frame) << c.what << ": " << text_of(r);
    auto f = split_frame(r.frame);
    EXPECT_EQ(json::serialize(f.header), R"({"mime":"image/jpeg","rotation":3})") << c.what;
    // Read from the returned bytes themselves, so this measures the picture sent and not the size
    // the camera's file claimed.
    auto size = jpeg_size(f.image);
    ASSERT_TRUE(size) << c.what;
    EXPECT_LE(std::max(size->first, size->second), kThumbnailLongSide) << c.what;
  }
}

TEST_F(ThumbnailTest, MissingThumbnails) {
  // `requests` tells where the search ended: 1 means the thumbnail reply settled it, 2 means the
  // file's head was read as well. A null `head` belongs to the cases that must not get that far.
  struct Case {
    const char* what;
    std::function<FakeReply()> thumbnail;
    std::function<FakeReply(const std::string&)> head;
    std::size_t requests;
  } cases[] = {
      {"400", [] { return FakeReply::json(R"({"message":"Invalid parameter"})", 400); }, nullptr, 1},
      {"empty", [] { return FakeReply::bytes(""); }, nullptr, 1},
      {"head 416", [] { return FakeReply::bytes("\x01\x02\x03"); },
       [](const std::string&) { return FakeReply::bytes("", 416); }, 2},
      {"head 200 without a length",
       [] { return FakeReply::bytes("bare"); },
       [](const std::string&) {
         auto r = FakeReply::bytes(std::string(100, 'x'));
         // The body then ends with the connection, so the client cannot know its length
         // beforehand.
         r.state_length = false;
         return r;
       },
       2},
      {"head 200 too long", [] { return FakeReply::bytes("bare"); },
       [](const std::string&) { return FakeReply::bytes(std::string(65537, 'x')); }, 2},
      {"head unreadable", [] { return FakeReply::bytes("bare"); },
       [](const std::string&) { return FakeReply::bytes(std::string(65536, 'x')); }, 2},
  };
  for (const auto& c : cases) {
    model.thumbnail = c.thumbnail;
    model.head = c.head;
    auto r = thumbnail(kJpg);
    ASSERT_EQ(r.kind, Reply::Kind::Error) << c.what;
    // The whole error is compared, message included: all these causes must look the same to the
    // user.
    EXPECT_EQ(r.error, app_error(AppErrorKind::NoThumbnail, "该文件没有缩略图（相机明确回答这类内容取不到）")) << c.what;
    EXPECT_EQ(cam.requests().size(), c.requests) << c.what;
  }
}

TEST_F(ThumbnailTest, HeadLengthByExtension) {
  std::string asked;
  model.thumbnail = [] { return FakeReply::bytes(std::string("\xFF\xD8\xFF", 3)); };  // three bytes: not a JPEG
  model.head = [&](const std::string& range) {
    asked = range;
    // The range has been noted by now; a 416 ends the attempt without needing a real file.
    return FakeReply::bytes("", 416);
  };
  // Ranges include their last byte, so these are 8192 and 65536 bytes. The upper-case .HEIF shows
  // that case does not matter.
  const std::pair<const char*, const char*> cases[] = {
      {kHif, "bytes=0-8191"}, {"/x/A.HEIF", "bytes=0-8191"}, {kCr3, "bytes=0-65535"}, {kJpg, "bytes=0-65535"}};
  for (auto [path, range] : cases) {
    ASSERT_EQ(thumbnail(path).kind, Reply::Kind::Error);
    EXPECT_EQ(asked, range) << path;
  }
}

TEST_F(ThumbnailTest, HeifPictureIsWrappedWithItsOwnRotation) {
  const std::string file = ccapi_test_data("camera-8bit.hif");
  const std::string picture = ccapi_test_data("camera-8bit.thumb.hevc");
  ASSERT_FALSE(file.empty());
  // The expected parts come from the whole file, whereas the command sees only the range it asks
  // for. The picture's length selects the matching item.
  const auto head = kova::ccapi::read_heif_head(
      kova::ccapi::ByteSpan(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), picture.size());
  ASSERT_TRUE(head);
  model.thumbnail = [&] { return FakeReply::bytes(picture); };
  model.head = [&](const std::string& range) { return ranged(file, range); };
  cache_rotation(kHif, 180);  // never used for a wrapped picture

  auto t = attempt(kHif, 180);
  ASSERT_TRUE(t) << t.error().display();
  ASSERT_EQ(t->kind, Thumbnail::Kind::Heic);
  EXPECT_EQ(t->rotation, head->rotation);
  // Wrapping must add nothing of its own: the bytes equal build_heic's result for the same parts
  // and picture.
  EXPECT_EQ(t->bytes, kova::ccapi::build_heic(head->parts, kova::ccapi::ByteSpan(
                                                                reinterpret_cast<const std::uint8_t*>(picture.data()),
                                                                picture.size())));

  auto r = thumbnail(kHif);
  ASSERT_EQ(r.kind, Reply::Kind::Frame) << text_of(r);
  auto f = split_frame(r.frame);
  EXPECT_EQ(f.header.at("mime"), "image/jpeg");  // decoded here for the web view
  EXPECT_EQ(f.header.at("rotation"), head->rotation);
  ASSERT_GE(f.image.size(), 4u);
  EXPECT_EQ(f.image.substr(0, 3), "\xFF\xD8\xFF");

  // A picture one byte longer matches no item of the head.
  model.thumbnail = [&] { return FakeReply::bytes(picture + "x"); };
  EXPECT_EQ(thumbnail(kHif).error.kind, AppErrorKind::NoThumbnail);
}

TEST_F(ThumbnailTest, HeifHeadClaimingAHugePictureIsRefusedBeforeDecoding) {
  // The head says the thumbnail is 16384 x 16384: wrapped as told, the
  // picture would decode into a 268-megapixel "thumbnail".
  const std::string file = heif_claiming_size(ccapi_test_data("camera-8bit.hif"), 16384, 16384);
  const std::string picture = ccapi_test_data("camera-8bit.thumb.hevc");
  model.thumbnail = [&] { return FakeReply::bytes(picture); };
  model.head = [&](const std::string& range) { return ranged(file, range); };
  auto r = thumbnail(kHif);
  ASSERT_EQ(r.kind, Reply::Kind::Error) << text_of(r);
  EXPECT_EQ(r.error.kind, AppErrorKind::ThumbnailFailed);
  EXPECT_NE(r.error.message.find("HEIC 图像过大"), std::string::npos) << r.error.message;
}

TEST_F(ThumbnailTest, ADamagedHevcPictureIsAFailureNotAPreview) {
  // The thumbnail item holds the camera's picture cut short and padded with
  // zeros to its stated length: libheif makes a picture of it, the HEVC
  // decoder reports it damaged.
  const std::string file = ccapi_test_data("camera-8bit.hif");
  const std::string picture = ccapi_test_data("camera-8bit.thumb.hevc");
  model.head = [&](const std::string& range) { return ranged(file, range); };
  // The two extremes: almost everything lost, and only the last byte replaced. Padding keeps the
  // length, without which the picture would match no item and the error would be NoThumbnail.
  for (std::size_t kept : {std::size_t{29}, picture.size() - 1}) {
    std::string damaged = picture.substr(0, kept) + std::string(picture.size() - kept, '\0');
    model.thumbnail = [&] { return FakeReply::bytes(damaged); };
    auto r = thumbnail(kHif);
    ASSERT_EQ(r.kind, Reply::Kind::Error) << kept << " bytes kept";
    EXPECT_EQ(r.error.kind, AppErrorKind::ThumbnailFailed) << kept;
    EXPECT_NE(r.error.message.find("HEVC 图像已损坏"), std::string::npos) << kept << ": " << r.error.message;
  }
}

TEST_F(ThumbnailTest, Cr3PictureTakesTheOrientationOfItsHead) {
  const std::string file = ccapi_test_data("camera-8bit.hif");
  const std::string picture = ccapi_test_data("camera-8bit.thumb.hevc");
  const auto heif = kova::ccapi::read_heif_head(
      kova::ccapi::ByteSpan(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), picture.size());
  ASSERT_TRUE(heif);
  kova::test::Cr3Layout spec;
  // The CR3 head must describe the same HEVC stream the camera returns, so its decoder
  // configuration is borrowed from the HEIF file.
  spec.hvcc = heif->parts.hvcc;
  spec.orientation = 8;
  const std::string cr3 = as_string(kova::test::cr3_head(spec));
  model.thumbnail = [&] { return FakeReply::bytes(picture); };
  model.head = [&](const std::string& range) { return ranged(cr3, range); };
  // Orientation 8 asks for one anticlockwise quarter turn. The cached 90 would give 3, so a result
  // of 1 proves that the head decided.
  auto t = attempt(kCr3, 90);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->kind, Thumbnail::Kind::Heic);
  EXPECT_EQ(t->rotation, 1u);
}

TEST_F(ThumbnailTest, BusyAndBrokenCameras) {
  // Counts the 503 replies still to give. Atomic because the handler lowers it on the server's
  // thread while the test sets it.
  std::atomic<int> busy{1};
  model.thumbnail = [&] {
    if (busy-- > 0) return FakeReply::json(R"({"message":"busy"})", 503);
    return FakeReply::bytes(kJpegBytes);
  };
  // A known rotation avoids an info request, so the two requests counted below are the 503 and its
  // retry.
  cache_rotation(kJpg, 0);
  EXPECT_EQ(thumbnail(kJpg).kind, Reply::Kind::Frame);
  EXPECT_EQ(cam.requests().size(), 2u);

  // Both the first try and the retry now meet a 503, and the camera's own message reaches the
  // error.
  busy = 2;
  auto r = thumbnail(kJpg);
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::ThumbnailFailed, "相机暂时不可用：busy"));

  // Bytes that are no JPEG lead on to the head read, where the connection drops. That is a lost
  // connection, not a missing thumbnail.
  model.thumbnail = [] { return FakeReply::bytes("bare"); };
  model.head = [](const std::string&) { return FakeReply::dropped(); };
  auto lost = thumbnail(kJpg);
  ASSERT_EQ(lost.kind, Reply::Kind::Error);
  EXPECT_EQ(lost.error.kind, AppErrorKind::ConnectionFailed);

  model.thumbnail = [] { return FakeReply::json(R"({"message":"boom"})", 500); };
  EXPECT_EQ(thumbnail(kJpg).error, app_error(AppErrorKind::ThumbnailFailed, "相机协议错误（HTTP 500）：boom"));

  // A path with a space is refused before anything is sent, as the empty request list shows.
  EXPECT_EQ(thumbnail("/x/a b.JPG").error.kind, AppErrorKind::ThumbnailFailed);
  EXPECT_TRUE(cam.requests().empty());
}
