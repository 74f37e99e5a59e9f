// Thirty files over a camera that drops connections at random places, then
// resumed round after round until everything is in: every published file is
// byte-identical, no temporary file remains, and every result says what
// really happened to its file.
#include <random>

#include <gtest/gtest.h>

#include "kova_export/publish.hpp"
#include "kova_export/round.hpp"
#include "support/fake_camera_source.hpp"
#include "support/sha256.hpp"

namespace kova::exporter {
namespace {

using test::FakeCameraSource;
using test::FakeFile;

// What the camera did for one file in one round.
struct Observed {
  // Set when the camera is asked for the file's size. Still false after a round, it means the file
  // was never reached.
  bool info = false;
  std::optional<std::uint64_t> dropped_at;  // the body broke after this many bytes
  bool info_lost = false;
};

// Compares each result with what the camera hooks saw in the same round. A success must be
// verified, carry the full size and appear among the completed downloads. A failure must be a lost
// connection whose byte count equals the point where the body broke. Both records must cover this
// round alone, so the caller clears them before each run.
void check_round(const std::vector<FileResult>& results, const std::map<std::string, Observed>& seen,
                 const FakeCameraSource& cam, const std::set<std::string>& completed) {
  for (const auto& r : results) {
    SCOPED_TRACE(r.path);
    const auto size = cam.files.at(r.path).data.size();
    auto it = seen.find(r.path);
    // A path the camera was never asked about gets a default Observed with nothing set, so it
    // takes the left-over branch below.
    const Observed o = it == seen.end() ? Observed{} : it->second;
    if (r.outcome == FileOutcome::Succeeded) {
      EXPECT_TRUE(completed.count(r.path));
      EXPECT_TRUE(r.verified);
      EXPECT_EQ(r.bytes_transferred, size);
      continue;
    }
    ASSERT_EQ(r.outcome, FileOutcome::Failed);
    EXPECT_EQ(r.failure_reason, FailureReason::ConnectionLost);
    EXPECT_FALSE(r.verified);
    EXPECT_FALSE(completed.count(r.path));
    if (o.dropped_at) {
      EXPECT_EQ(r.bytes_transferred, *o.dropped_at);
    } else {
      // Lost while asking for the size, or left over after a loss: nothing written.
      EXPECT_EQ(r.bytes_transferred, 0u);
      if (!o.info_lost) {
        EXPECT_FALSE(o.info) << "a left-over file was requested";
      }
    }
  }
}

class FaultMatrix : public testing::TestWithParam<unsigned> {};

TEST_P(FaultMatrix, ResumeUntilDone) {
  // One generator feeds the sizes, the lost size requests and the body drops, so adding or
  // removing a draw shifts every later one and changes a seed's whole scenario.
  std::mt19937 rng(GetParam());
  test::ScratchDir dir;
  auto cam = std::make_shared<FakeCameraSource>();
  cam->chunk_size = 16 * 1024;
  std::vector<std::string> paths;
  std::map<std::string, std::string> sums;
  for (int i = 0; i < 30; ++i) {
    // i / 10 spreads the files over 100CANON, 110CANON and 120CANON, while the numbers 1000 to
    // 1029 keep the file names unique. The checks below need that to map a published name back to
    // one path.
    auto p = "/ccapi/ver110/contents/sd/1" + std::to_string(i / 10) + "0CANON/IMG_" + std::to_string(1000 + i) + ".JPG";
    // Indexes 0, 7, 14, 21 and 28 become empty files.
    std::size_t size = i % 7 == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, 300000)(rng);
    auto data = test::pattern(size, GetParam() * 100 + i);
    sums[p] = test::sha256_hex(data);
    cam->add(p, std::move(data));
    paths.push_back(p);
  }

  std::map<std::string, Observed> seen;
  cam->before_info = [&](const std::string& p, FakeFile& f) {
    seen[p].info = true;
    // The fake file outlives the round, so a fault set in an earlier round has to be cleared or it
    // would strike again.
    f.info_error.reset();
    if (std::uniform_int_distribution<int>(0, 19)(rng) == 0) {
      f.info_error = CameraError::connection_lost("reset while asking for the size");
      seen[p].info_lost = true;
    }
  };
  cam->before_download = [&](const std::string& p, FakeFile& f) {
    f.drop_at.reset();
    // Empty files leave first, because size() - 1 would wrap around for them. The others are
    // dropped in about one request out of three.
    if (f.data.empty() || std::uniform_int_distribution<int>(0, 2)(rng) != 0) return;
    // The upper bound is the size minus one, so a drop falls short of the full body: for 10 bytes
    // it lies between 0 and 9.
    f.drop_at = std::uniform_int_distribution<std::uint64_t>(0, f.data.size() - 1)(rng);
    seen[p].dropped_at = f.drop_at;
  };

  auto job = make_job_record("job-7-0", ExportTarget{ExportTarget::Kind::Path, dir.path()}, paths);
  std::vector<std::string> round_paths = paths;
  int rounds = 0;
  while (!round_paths.empty()) {
    ASSERT_LT(++rounds, 100) << "the resume never converged";
    seen.clear();
    cam->completed_downloads.clear();
    boost::asio::io_context io;
    auto handle = JobHandle::fresh();
    test::RecordingChannel ch;
    test::run(io, run_round(RoundContext{"job-7-0", job, ch.channel(), cam, Folder{dir.path()}, round_paths,
                                         std::nullopt, handle, nullptr}));
    auto results = job_results_snapshot(handle.results);
    ASSERT_EQ(results.size(), round_paths.size());
    check_round(results, seen, *cam, cam->completed_downloads);
    EXPECT_FALSE(dir.has_temporary_files());
    // Nothing but complete files under final names.
    for (const auto& name : dir.entries()) {
      auto it = std::find_if(paths.begin(), paths.end(),
                             [&](const std::string& p) { return file_name_of(p) == name; });
      ASSERT_NE(it, paths.end()) << name;
      EXPECT_EQ(test::sha256_file(dir / name), sums[*it]) << name;
    }
    round_paths = job->with([](JobRecord& r) { return resumable_paths(r); });
    if (round_paths.empty()) {
      // Nothing left to resume must also mean nothing failed; otherwise the loop could end with a
      // file that failed for another reason.
      EXPECT_EQ(job->with([](JobRecord& r) { return failed_paths(r); }), std::vector<std::string>{});
    }
  }

  EXPECT_GT(rounds, 1) << "no fault was injected";
  auto snap = job->with([](JobRecord& r) { return job_snapshot(r); });
  EXPECT_EQ(snap.phase, JobPhase::Settled);
  EXPECT_EQ(snap.succeeded, 30u);
  // The job record is shared by all rounds, and each round must count as one attempt.
  EXPECT_EQ(snap.attempts, static_cast<std::uint64_t>(rounds));
  EXPECT_EQ(dir.entries().size(), 30u);
  for (const auto& p : paths) EXPECT_EQ(test::sha256_file(dir / std::string(file_name_of(p))), sums[p]) << p;
  EXPECT_TRUE(live_temporary_files().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultMatrix, testing::Values(1u, 7u, 2026u, 31337u));

}  // namespace
}  // namespace kova::exporter
