/*
 * Checks what is settled before an export starts: how byte counts are worded, whether the files'
 * sizes fit the free space, and whether the target folder can be made. Sizes come from a fake
 * camera that records its requests, while folders and free space are real, taken from a scratch
 * directory. Blocking disk work goes to a thread pool and the coroutines run on an io_context
 * through test::run, so a stuck pool lets a time bound run out. One rule joins the space tests:
 * whatever cannot be found out lets the export start, and an empty result means no proven
 * shortfall.
 */
#include "kova_export/precheck.hpp"

#include <fstream>
#include <future>
#include <iterator>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "support/fake_camera_source.hpp"

namespace kova::exporter {
namespace {

using test::FakeCameraSource;
using test::ScratchDir;

// The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
// and rounds up to "1024.0 KB". GB is the largest unit and has two decimals where KB and MB have
// one.
TEST(HumanSize, UnitsAndDecimals) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 字节"},           {1023, "1023 字节"},          {1024, "1.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},          {1073741824, "1.00 GB"},
      {~0ull, "17179869184.00 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(human_size(n), text) << n;
}

// The table the front end's formatBytes is tested against as well.
TEST(HumanSize, AgreesWithTheFrontEndsByteTexts) {
  std::ifstream in(KOVA_BYTE_TEXTS, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << KOVA_BYTE_TEXTS;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto cases = boost::json::parse(text).as_array();
  // An empty table would let the loop below pass without comparing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    // Boost.JSON stores a number that fits as a signed integer and only larger ones as unsigned;
    // to_number accepts both, where as_uint64 would refuse the small ones.
    const auto bytes = c.at("bytes").to_number<std::uint64_t>();
    EXPECT_EQ(human_size(bytes), std::string(c.at("text").as_string())) << bytes;
  }
}

TEST(SpaceCheck, OnlyAProvenShortfallStopsTheStart) {
  const std::uint64_t mib = 1 << 20;
  // 1200 MiB are needed and 1024 are there: 1200 / 1024 = 1.17 GB, and the gap of 176 MiB is below
  // one GB, so it is worded in MB.
  auto shortfall = compare_space({600 * mib, 600 * mib}, 1024 * mib);
  ASSERT_TRUE(shortfall);
  EXPECT_EQ(shortfall->message(), "目标位置空间不足：需要 1.17 GB，只有 1.00 GB（还差 176.0 MB）");
  EXPECT_FALSE(compare_space({512 * mib, 512 * mib}, 1024 * mib));          // equal passes
  // The two known sizes alone are far over the single free byte, yet one unknown size is enough to
  // give no verdict.
  EXPECT_FALSE(compare_space({std::nullopt, 600 * mib, 600 * mib}, 1));     // a missing size ends the check
  EXPECT_FALSE(compare_space({~0ull, ~0ull}, std::nullopt));                // unlimited
  // Wrapping around, ~0 + 5 would come to 4 and seem to fit into 10.
  EXPECT_EQ(compare_space({~0ull, 5}, 10)->need, ~0ull);                    // the sum saturates
}

TEST(FreeSpace, ReadsTheVolumeAndRefusesRelativePaths) {
  ScratchDir dir;
  EXPECT_TRUE(free_space_bytes(dir.path()));
  // The last of the three is absolute but does not exist, so an absolute path alone is not enough.
  for (const std::string& bad : std::vector<std::string>{"", "relative", dir / "missing"}) {
    auto r = free_space_bytes(bad);
    ASSERT_FALSE(r) << bad;
    // rfind with position 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(r.error().display().rfind("平台调用失败：", 0), 0u);
  }
}

// A pool for blocking work whose only worker is stuck until release().
struct StuckPool {
  // With a single worker, the one waiting task posted below holds up everything queued after it.
  boost::asio::thread_pool pool{1};
  std::promise<void> released;
  StuckPool() {
    auto f = released.get_future().share();
    boost::asio::post(pool, [f] { f.wait(); });
  }
  // release() must come before this: join waits for the worker, and the promise it waits on is
  // destroyed only after this body.
  ~StuckPool() { pool.join(); }
  // Call it once per pool; a second set_value throws.
  void release() { released.set_value(); }
  boost::asio::any_io_executor executor() { return pool.get_executor(); }
};

TEST(FreeSpace, AReadingThatHangsIsGivenUpAfterItsBound) {
  boost::asio::io_context io;
  StuckPool stuck;
  ScratchDir dir;
  // The bound is kept on io while the reading waits in the stuck pool, so the caller gets its
  // answer although the worker never moves.
  auto r = test::run(io, free_space_within(stuck.executor(), dir.path(), std::chrono::milliseconds(20)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PlatformError::Kind::CallFailed);
  stuck.release();
  // The pool must still serve after a reading was given up. The long bound keeps a slow machine
  // from failing the test.
  auto ok = test::run(io, free_space_within(stuck.executor(), dir.path(), std::chrono::seconds(30)));
  EXPECT_TRUE(ok);
}

TEST(SpacePrecheck, AsksForEverySizeUpTo200Files) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  ScratchDir dir;
  FakeCameraSource cam;
  std::vector<std::string> paths;
  for (int i = 0; i < 201; ++i) {
    paths.push_back("/ccapi/ver110/contents/sd/100CANON/F" + std::to_string(i));
    cam.add(paths.back(), {});
    cam.files[paths.back()].declared_size = 1ull << 62;  // far more than any volume holds
  }
  // With 201 files the check is skipped as a whole: no size is asked for, not even for the first
  // 200.
  EXPECT_FALSE(test::run(io, space_precheck(cam, pool.get_executor(), dir.path(), paths)));
  EXPECT_TRUE(cam.info_requests.empty());

  paths.pop_back();
  auto shortfall = test::run(io, space_precheck(cam, pool.get_executor(), dir.path(), paths));
  ASSERT_TRUE(shortfall);
  // Four sizes of 2^62 already make 2^64, one more than 64 bits hold, so the sum of 200 stays at
  // the largest value.
  EXPECT_EQ(shortfall->need, ~0ull);
  EXPECT_EQ(cam.info_requests.size(), 200u);

  // Free space that cannot be read counts as unlimited; every size is still asked for.
  cam.info_requests.clear();
  EXPECT_FALSE(test::run(io, space_precheck(cam, pool.get_executor(), "relative", {paths[0], paths[1]})));
  EXPECT_EQ(cam.info_requests.size(), 2u);
  pool.join();
}

// The asking stops at the first size that cannot be had, and names the
// export refuses are neither asked about nor counted.
TEST(SpacePrecheck, AsksOnlyWhatCanStillMatter) {
  const std::string dir_path = "/ccapi/ver110/contents/sd/100CANON/";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> files;  // name, size (none: missing)
    std::size_t asked;
    bool shortfall;
  };
  const std::uint64_t huge = 1ull << 62;
  // In the second row A.JPG alone would overfill the volume, yet B.JPG's missing size ends the
  // asking after two requests with no shortfall. In the third, three refused names of 2^62 bytes
  // each would make a shortfall if counted; only the 10 bytes of A.JPG are.
  const std::vector<Case> cases = {
      {"a missing size first", {{"A.JPG", std::nullopt}, {"B.JPG", huge}, {"C.JPG", huge}}, 1, false},
      {"a missing size later", {{"A.JPG", huge}, {"B.JPG", std::nullopt}, {"C.JPG", huge}}, 2, false},
      {"refused names", {{"", huge}, {".kova-part-Ab12Cd", huge}, {"..", huge}, {"A.JPG", 10}}, 1, false},
      {"refused names, then too much", {{"", 10}, {"A.JPG", huge}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    boost::asio::thread_pool pool(1);
    ScratchDir dir;
    FakeCameraSource cam;
    std::vector<std::string> paths;
    for (const auto& [name, size] : c.files) {
      // An empty name leaves a path ending in a slash, whose file name is empty and so refused.
      paths.push_back(dir_path + name);
      cam.add(paths.back(), {});
      if (size) cam.files[paths.back()].declared_size = *size;
      else cam.files[paths.back()].no_size = true;
    }
    auto shortfall = test::run(io, space_precheck(cam, pool.get_executor(), dir.path(), paths));
    EXPECT_EQ(shortfall.has_value(), c.shortfall);
    EXPECT_EQ(cam.info_requests.size(), c.asked);
    pool.join();
  }
}

// A camera that does not answer holds the start up no longer than the bound:
// the pending request is cancelled, and the export starts unchecked.
TEST(SpacePrecheck, ASilentCameraIsGivenUpAfterTheBound) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  ScratchDir dir;
  FakeCameraSource cam;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back("/ccapi/ver110/contents/sd/100CANON/F" + std::to_string(i) + ".JPG");
    cam.add(paths.back(), {});
    cam.files[paths.back()].declared_size = 1ull << 62;
    cam.files[paths.back()].info_stall = std::chrono::seconds(20);
  }
  // The 50 ms cover the asking as a whole, not each file: after the bound no second request
  // follows. Sizes are asked one after another, so a single request was open.
  EXPECT_FALSE(test::run(io, space_precheck(cam, pool.get_executor(), dir.path(), paths, std::chrono::milliseconds(50))));
  EXPECT_EQ(cam.info_requests.size(), 1u);
  EXPECT_EQ(cam.info_cancelled, 1u);  // ended by the bound, not left running
  pool.join();
}

TEST(TargetFolder, CreationOnAStuckPoolIsGivenUpAfterItsBound) {
  boost::asio::io_context io;
  StuckPool stuck;
  ScratchDir dir;
  auto r = test::run(io, create_target_folder_within(stuck.executor(), dir / "new", std::chrono::milliseconds(20)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建目录超过 20 毫秒没有结果");
  stuck.release();
  // The creation given up above may have run by now; a folder that is already there counts as
  // success.
  EXPECT_TRUE(test::run(io, create_target_folder_within(stuck.executor(), dir / "new", std::chrono::seconds(30))));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));
}

TEST(TargetFolder, CreatedWithItsParentsOrRefused) {
  ScratchDir dir;
  EXPECT_TRUE(create_target_folder(dir / "a/b/c"));
  EXPECT_TRUE(create_target_folder(dir / "a/b/c"));  // already there
  test::write_file(dir / "file", {'x'});
  EXPECT_FALSE(create_target_folder(dir / "file"));
  EXPECT_FALSE(create_target_folder(dir / "file/sub"));
  EXPECT_FALSE(create_target_folder("relative/folder"));
  EXPECT_FALSE(create_target_folder(""));
  // The NUL is added through std::string(1, '\0') because a literal would end at it. System calls
  // read a path only up to a NUL, so an unchecked path would create "nul" instead; the next line
  // makes sure that it did not.
  EXPECT_FALSE(create_target_folder(dir / "nul" + std::string(1, '\0') + "/evil"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nul"));
}

}  // namespace
}  // namespace kova::exporter
