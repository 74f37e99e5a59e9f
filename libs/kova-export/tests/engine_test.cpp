/*
 * Runs whole export rounds against a fake camera and compares three views of the outcome: the
 * results given to a recording sink, the requests the camera received and the files left in the
 * target folder. The usual test fills a Harness, sets a conflict policy, a fault or a cancel,
 * calls export_paths and then reads the sink, the camera and the folder. Tests that need a
 * document tree or a child process call run_export themselves, with their own ledger. Faults hang
 * on a fake file or on the camera's chunk hook, so they strike at a known byte. The last tests
 * compare publishing on a pool with publishing inline and check the temporary files directly.
 */
#include "kova_export/engine.hpp"

#include <cctype>
#include <set>
#include <tuple>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kova_export/publish.hpp"
#include "support/engine_harness.hpp"
#include "support/fake_camera_source.hpp"
#include "support/sha256.hpp"

namespace kova::exporter {
namespace {

using harness::Harness;
using harness::RecordingSink;
using harness::ScriptedAsker;
using test::FakeCameraSource;
using test::FakeFile;
using namespace std::string_literals;
using test::pattern;
using test::ScratchDir;

// Reduces results to their outcomes, in order, for tests where the byte counts and reasons do not
// matter.
std::vector<FileOutcome> outcomes(const std::vector<FileResult>& rs) {
  std::vector<FileOutcome> out;
  for (const auto& r : rs) out.push_back(r.outcome);
  return out;
}

TEST(Engine, PublishesFilesOfEverySizeByteForByte) {
  Harness h;
  // The sizes cover a body without any chunk, one that fits into a single chunk and one of many
  // chunks.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"/ccapi/ver110/contents/sd/100CANON/EMPTY.JPG", 0},
      {"/ccapi/ver110/contents/sd/100CANON/SMALL.JPG", 1024},
      {"/ccapi/ver110/contents/sd/100CANON/LARGE.MP4", 64u << 20},
  };
  std::vector<std::string> paths;
  std::map<std::string, std::string> sums;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A different seed for each file gives different contents, so data written under the wrong
    // name would change a hash. The hash must be taken before the data is moved into the camera.
    auto data = pattern(files[i].second, i + 1);
    sums[files[i].first] = test::sha256_hex(data);
    h.cam.add(files[i].first, std::move(data));
    paths.push_back(files[i].first);
  }

  auto summary = h.export_paths(paths);
  ASSERT_TRUE(summary);
  // The summary starts with total, succeeded and failed.
  EXPECT_EQ(*summary, (ExportSummary{3, 3, 0, 0, 0}));
  EXPECT_EQ(h.sink.state, RunState::Completed);
  EXPECT_EQ(h.sink.started_total, 3u);
  ASSERT_EQ(h.sink.done.size(), 3u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& r = h.sink.done[i];
    EXPECT_EQ(r, FileResult::succeeded(files[i].first, files[i].second));
    auto name = std::string(file_name_of(files[i].first));
    EXPECT_EQ(test::sha256_file(h.dir / name), sums[files[i].first]) << name;
  }
  // The exact list also proves that no temporary file stayed in the folder, since those would be
  // listed too.
  EXPECT_EQ(h.dir.entries(), (std::vector<std::string>{"EMPTY.JPG", "LARGE.MP4", "SMALL.JPG"}));
  // One progress call per chunk, each naming the file's place in the round.
  ASSERT_EQ(h.sink.progress_calls.size(), 1u + (64u << 20) / h.cam.chunk_size);
  // The empty file finishes without a progress call, so the first call belongs to the small file
  // and already counts one completed file. The large file is then reported with two completed.
  EXPECT_EQ(h.sink.progress_calls.front().completed, 1u);
  EXPECT_EQ(h.sink.progress_calls.front().bytes, 1024u);
  EXPECT_EQ(h.sink.progress_calls.back().completed, 2u);
  EXPECT_EQ(h.sink.progress_calls.back().bytes, 64u << 20);
  EXPECT_EQ(h.sink.progress_calls.back().file_bytes, 64u << 20);
  // The process-wide list of temporary files must be empty again as well; a name left in it would
  // still be a candidate for removal on quitting.
  EXPECT_TRUE(live_temporary_files().empty());
}

TEST(Engine, DropInTheThirdOfFiveFailsTheRestWithoutRequests) {
  Harness h;
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) {
    auto p = "/ccapi/ver110/contents/sd/100CANON/IMG_000" + std::to_string(i) + ".JPG";
    h.cam.add(p, pattern(200000, i));
    paths.push_back(p);
  }
  // The connection breaks halfway through the third of five files, so there are finished files
  // before it and untouched ones after it.
  h.cam.files[paths[2]].drop_at = 100000;

  auto summary = h.export_paths(paths);
  ASSERT_TRUE(summary);
  EXPECT_EQ(h.sink.state, RunState::Interrupted);
  EXPECT_EQ(outcomes(h.sink.done), (std::vector<FileOutcome>{FileOutcome::Succeeded, FileOutcome::Succeeded,
                                                            FileOutcome::Failed, FileOutcome::Failed,
                                                            FileOutcome::Failed}));
  // The broken file keeps the count of bytes received. The two after it get the same reason with
  // zero bytes, because a lost connection is taken to affect the rest of the round.
  EXPECT_EQ(h.sink.done[2], FileResult::failed(paths[2], FailureReason::ConnectionLost, 100000));
  EXPECT_EQ(h.sink.done[3], FileResult::failed(paths[3], FailureReason::ConnectionLost, 0));
  EXPECT_EQ(h.sink.done[4], FileResult::failed(paths[4], FailureReason::ConnectionLost, 0));
  // The third file was asked for and opened; the fourth and fifth cost no request at all.
  EXPECT_EQ(h.cam.info_requests, (std::vector<std::string>{paths[0], paths[1], paths[2]}));
  EXPECT_EQ(h.cam.downloads, (std::vector<std::string>{paths[0], paths[1], paths[2]}));
  // The 100000 bytes of the third file are gone: a partial file is not kept under its final name
  // or a temporary one.
  EXPECT_EQ(h.dir.entries(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
  EXPECT_EQ(*summary, (ExportSummary{5, 2, 3, 0, 0}));
}

TEST(Engine, SingleFileFailuresLeaveNothingBehind) {
  const std::string p = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  // `downloads` tells whether the failure comes after the body was requested. A failure in the
  // information request must not lead to a download.
  struct Case {
    const char* name;
    std::function<void(FakeFile&)> setup;
    FileResult expected;
    bool downloads;
  };
  // The body has 4000 bytes in each case, so a declared 3999 checks that a difference of a single
  // byte is noticed. Camera errors without a reason of their own become Other with a fixed text,
  // and the camera's own message, such as "bad path", is not passed on.
  const std::vector<Case> cases = {
      {"declared larger", [](FakeFile& f) { f.declared_size = 5000; },
       FileResult::failed(p, FailureReason::IntegrityMismatch, 4000), true},
      {"declared smaller", [](FakeFile& f) { f.declared_size = 3999; },
       FileResult::failed(p, FailureReason::IntegrityMismatch, 4000), true},
      // The file is there: a missing size is its own reason, not "not found".
      {"no size", [](FakeFile& f) { f.no_size = true; }, FileResult::failed(p, FailureReason::SizeUnknown), false},
      {"busy", [](FakeFile& f) { f.info_error = CameraError::retryable("busy"); },
       FileResult::failed(p, FailureReason::DeviceBusy), false},
      {"info not found", [](FakeFile& f) { f.info_error = CameraError::not_found("x"); },
       FileResult::failed(p, FailureReason::NotFound), false},
      {"refused request", [](FakeFile& f) { f.info_error = CameraError::protocol(0, "bad path"); },
       FileResult::failed(p, FailureReason::Other, 0, std::string(kOtherCameraError)), false},
      {"storage gone on open", [](FakeFile& f) { f.open_error = CameraError::storage_unavailable("x"); },
       FileResult::failed(p, FailureReason::Other, 0, std::string(kOtherCameraError)), true},
      {"drop at once", [](FakeFile& f) { f.drop_at = 0; }, FileResult::failed(p, FailureReason::ConnectionLost), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.cam.add(p, pattern(4000, 7));
    // Applied after the file was added, since the setup changes the existing entry.
    c.setup(h.cam.files[p]);
    // A failed file is not a failed round: the call still returns a summary, and the failure is
    // found in the sink.
    ASSERT_TRUE(h.export_paths({p}));
    ASSERT_EQ(h.sink.done.size(), 1u);
    EXPECT_EQ(h.sink.done[0], c.expected);
    EXPECT_EQ(h.cam.downloads.size(), c.downloads ? 1u : 0u);
    EXPECT_TRUE(h.dir.entries().empty());
  }
}

// A body that goes on past the camera's size is given up at the first chunk
// that passes it: nothing more is read or written, and no file is left.
TEST(Engine, ABodyLongerThanTheSizeIsGivenUpAtOnce) {
  const std::string p = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string q = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  struct Case {
    const char* name;
    std::uint64_t declared;
    std::uint64_t bytes;  // received when the download was given up
  };
  // The check runs after each chunk of 64 KiB. With 3 * 65536 + 1 = 196609 bytes declared, three
  // chunks make 196608 and still fit; the fourth brings 262144 and ends the download.
  const std::vector<Case> cases = {
      {"past the first chunk", 1000, 64 * 1024},
      {"past a later chunk", 3 * 64 * 1024 + 1, 4 * 64 * 1024},
      {"nothing expected", 0, 64 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The body is far longer than any declared size, so a download that ran to its end would be
    // plain to see.
    h.cam.add(p, pattern(16u << 20, 1));
    h.cam.files[p].declared_size = c.declared;
    h.cam.add(q, pattern(100, 2));
    std::uint64_t last_sent = 0;
    h.cam.on_chunk = [&](const std::string& path, std::uint64_t sent) {
      // The hook fires for the second file too, whose bytes must not overwrite the recorded
      // position.
      if (path == p) last_sent = sent;
    };
    ASSERT_TRUE(h.export_paths({p, q}));
    ASSERT_EQ(h.sink.done.size(), 2u);
    EXPECT_EQ(h.sink.done[0], FileResult::failed(p, FailureReason::IntegrityMismatch, c.bytes));
    // The camera sent nothing after the chunk that passed the size, so the stop really cuts the
    // transfer and does not just ignore the rest.
    EXPECT_EQ(last_sent, c.bytes);
    EXPECT_FALSE(h.cam.completed_downloads.count(p));
    // Not a full disk: the round goes on with the next file.
    EXPECT_EQ(h.sink.done[1], FileResult::succeeded(q, 100));
    EXPECT_EQ(h.dir.entries(), std::vector<std::string>{"IMG_0002.JPG"});
  }
}

TEST(Engine, UnusableNamesAndFoldersFailBeforeAnyRequest) {
  struct Case {
    std::string path;
    std::optional<std::string> folder;
    FailureReason reason;
  };
  // A name is refused if it is empty, a dot entry, has the temporary prefix, or holds a NUL, a
  // text direction override or a zero-width space. The one with %2F fails in both forms: decoded
  // it contains a slash, and as listed it still has the override. The s suffix on the NUL case
  // keeps the bytes after the NUL.
  const std::vector<Case> cases = {
      {"/ccapi/ver110/contents/sd/100CANON/", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/.", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/..", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/.kova-part-Ab12Cd", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/A\0B.JPG"s, std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/IMG_\u202egpj.exe", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/ZW\u200bSP.JPG", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/IMG_\u202e%2F.JPG", std::nullopt, FailureReason::UnsafeName},
      {"/ccapi/ver110/contents/sd/" + std::string(5000, 'n') + ".JPG", std::nullopt, FailureReason::NameTooLong},
      {"/ccapi/ver110/contents/sd/IMG_0001.JPG", std::string("relative/folder"), FailureReason::TargetUnwritable},
      {"/ccapi/ver110/contents/sd/IMG_0001.JPG", std::string(), FailureReason::TargetUnwritable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Harness h;
    h.cam.add(c.path, pattern(10, 1));
    // The round itself succeeds; the bad name or folder is reported as the result of that one
    // file.
    ASSERT_TRUE(h.export_paths({c.path}, {}, c.folder));
    ASSERT_EQ(h.sink.done.size(), 1u);
    EXPECT_EQ(h.sink.done[0].outcome, FileOutcome::Failed);
    EXPECT_EQ(h.sink.done[0].failure_reason, c.reason);
    // The name and folder are checked before the camera is contacted or the user is asked, so a
    // hopeless file costs neither.
    EXPECT_TRUE(h.cam.info_requests.empty());
    EXPECT_TRUE(h.asker.asked.empty());
    EXPECT_TRUE(h.dir.entries().empty());
  }
}

TEST(Engine, SameNameDecisions) {
  const std::string a = "/ccapi/ver110/contents/sd/100CANON/A.JPG";
  const std::string b = "/ccapi/ver110/contents/sd/100CANON/B.JPG";
  const std::string c = "/ccapi/ver110/contents/sd/100CANON/C.JPG";
  using A = ConflictAnswer;
  using O = FileOutcome;
  // A and B already exist in the folder and C does not, so each case also shows what an answer
  // does to a file without a conflict.
  struct Case {
    const char* name;
    ConflictPolicy policy;
    std::vector<A> answers;
    std::vector<O> expected;     // for a, b (both exist) and c (does not)
    std::size_t questions;
    std::vector<bool> replaced;  // a, b
    RunState state;
  };
  // An "all" answer is remembered: A is asked about, B is settled without a second question. A
  // "once" answer is not, so B brings its own question. Cancel also takes C, although nothing
  // stood in its way.
  const std::vector<Case> cases = {
      {"skip all", ConflictPolicy::Ask, {A::SkipAll}, {O::Skipped, O::Skipped, O::Succeeded}, 1, {false, false},
       RunState::Completed},
      {"overwrite all", ConflictPolicy::Ask, {A::OverwriteAll}, {O::Succeeded, O::Succeeded, O::Succeeded}, 1,
       {true, true}, RunState::Completed},
      {"once each", ConflictPolicy::Ask, {A::OverwriteOnce, A::SkipOnce}, {O::Succeeded, O::Skipped, O::Succeeded}, 2,
       {true, false}, RunState::Completed},
      {"cancel", ConflictPolicy::Ask, {A::Cancel}, {O::Cancelled, O::Cancelled, O::Cancelled}, 1, {false, false},
       RunState::Cancelled},
      {"overwrite policy", ConflictPolicy::Overwrite, {}, {O::Succeeded, O::Succeeded, O::Succeeded}, 0, {true, true},
       RunState::Completed},
      {"skip policy", ConflictPolicy::Skip, {}, {O::Skipped, O::Skipped, O::Succeeded}, 0, {false, false},
       RunState::Completed},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Harness h;
    for (const auto& p : {a, b, c}) h.cam.add(p, pattern(3000, p.size() + p.back()));
    // Three bytes against the camera's 3000, so the comparison further down tells an old file from
    // a replaced one.
    test::write_file(h.dir / "A.JPG", {'o', 'l', 'd'});
    test::write_file(h.dir / "B.JPG", {'o', 'l', 'd'});
    h.resolver.policy = t.policy;
    h.asker.answers.assign(t.answers.begin(), t.answers.end());
    ASSERT_TRUE(h.export_paths({a, b, c}));
    EXPECT_EQ(outcomes(h.sink.done), t.expected);
    EXPECT_EQ(h.asker.asked.size(), t.questions);
    EXPECT_EQ(h.sink.state, t.state);
    if (!h.asker.asked.empty()) {
      // The first question is always about A, the first path of the round. It carries the full
      // target path and the bare camera name.
      EXPECT_EQ(h.asker.asked[0].target_path, h.dir / "A.JPG");
      EXPECT_EQ(h.asker.asked[0].camera_file_name, "A.JPG");
    }
    // Both sides are booleans: whether the file now equals the camera's data, and whether the case
    // expects that.
    EXPECT_EQ(test::read_file(h.dir / "A.JPG") == h.cam.files[a].data, t.replaced[0]);
    EXPECT_EQ(test::read_file(h.dir / "B.JPG") == h.cam.files[b].data, t.replaced[1]);
    for (const auto& r : h.sink.done)
      if (r.outcome == O::Skipped) {
        // A skip has the same reason whether it came from an answer or from the policy.
        EXPECT_EQ(r.failure_reason, FailureReason::ConflictSkipped);
      }
    // Skipped and cancelled files cost no camera request.
    std::size_t fetched = 0;
    // Adds one for each file expected to succeed, which is then also the number of information
    // requests allowed.
    for (auto o : t.expected) fetched += o == O::Succeeded;
    EXPECT_EQ(h.cam.info_requests.size(), fetched);
    EXPECT_FALSE(h.dir.has_temporary_files());
  }
}

// The same name from another camera folder of the same job: the file
// published first stays, the later one is skipped, whatever the policy, and
// nobody is asked about it.
TEST(Engine, NeverReplacesAFileOfItsOwnJob) {
  const std::string first = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string second = "/ccapi/ver110/contents/sd/101CANON/IMG_0001.JPG";
  const std::string other = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  using A = ConflictAnswer;
  // `other_exists` adds a third file between the two of the same name, which gives the user an
  // occasion to answer "overwrite all" before the second one is reached.
  struct Case {
    const char* name;
    ConflictPolicy policy;
    std::vector<A> answers;
    bool other_exists;  // a foreign IMG_0002.JPG stands in the folder
    std::size_t questions;
  };
  const std::vector<Case> cases = {
      {"overwrite policy", ConflictPolicy::Overwrite, {}, false, 0},
      {"ask policy", ConflictPolicy::Ask, {}, false, 0},
      {"skip policy", ConflictPolicy::Skip, {}, false, 0},
      {"after overwrite all", ConflictPolicy::Ask, {A::OverwriteAll}, true, 1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    Harness h;
    h.cam.add(first, pattern(5000, 1));
    h.cam.add(second, pattern(6000, 2));
    h.cam.add(other, pattern(100, 3));
    if (t.other_exists) test::write_file(h.dir / "IMG_0002.JPG", {'x'});
    h.resolver.policy = t.policy;
    h.asker.answers.assign(t.answers.begin(), t.answers.end());
    // The order matters: `second` must come last, after the file it collides with has been
    // published and after any standing answer was given.
    std::vector<std::string> paths = {first};
    if (t.other_exists) paths.push_back(other);
    paths.push_back(second);
    ASSERT_TRUE(h.export_paths(paths));
    EXPECT_EQ(h.sink.done.front(), FileResult::succeeded(first, 5000));
    // Even "overwrite all", given for the foreign file just before, does not extend to a file this
    // job wrote itself.
    EXPECT_EQ(h.sink.done.back(), FileResult::skipped(second));
    EXPECT_EQ(h.sink.state, RunState::Completed);
    EXPECT_EQ(h.asker.asked.size(), t.questions);
    EXPECT_EQ(test::read_file(h.dir / "IMG_0001.JPG"), h.cam.files[first].data);
    // The skipped file costs no camera request.
    EXPECT_EQ(std::count(h.cam.info_requests.begin(), h.cam.info_requests.end(), second), 0);
  }

  // Files published by an earlier round of the job count as its own too.
  Harness h;
  h.cam.add(second, pattern(6000, 2));
  test::write_file(h.dir / "IMG_0001.JPG", {'1'});
  ExportOptions options;
  // Maps each published name to the camera path it came from. The file on disk holds just '1', so
  // it is this record and not the content that protects it.
  options.published_by_job = {{"IMG_0001.JPG", first}};
  ASSERT_TRUE(h.export_paths({second}, options));
  EXPECT_EQ(h.sink.done[0], FileResult::skipped(second));
  EXPECT_TRUE(h.asker.asked.empty());
  EXPECT_EQ(test::read_file(h.dir / "IMG_0001.JPG"), (Bytes{'1'}));
}

// A document tree that ignores case, as a memory card's file system does: one
// file for all the names that fold alike, under the spelling first written.
struct CaseFoldingTree final : SafTree {
  // The key of the map is the folded name, so the spelling first written has to be kept here.
  struct Entry {
    std::string name;
    Bytes data;
  };
  std::map<std::string, Entry> files;  // by folded name
  // Counts writes over an entry that already existed; the test expects none.
  std::size_t replaced = 0;
  boost::asio::awaitable<bool> exists(std::string name) override { co_return files.count(folded_name(name)) > 0; }
  std::string label() const override { return "CARD"; }
  boost::asio::awaitable<PublishOutcome> publish_file(std::string local, std::string name, bool overwrite) override {
    // try_emplace leaves an existing entry alone, including its name: after CASE.JPG, a write to
    // case.jpg finds the old entry and `added` is false.
    auto [it, added] = files.try_emplace(folded_name(name), Entry{name, {}});
    // Returns before any data is touched, so a refused publish changes nothing in the tree. No
    // reason is given with the refusal.
    if (!added && !overwrite) co_return PublishOutcome{false, std::nullopt};
    replaced += !added;
    // Reads the staged file, which therefore must still exist when the tree is called.
    it->second.data = test::read_file(local);
    co_return PublishOutcome{true, std::nullopt};
  }
};

// Another case of a name this job published stands for the same file where
// the target ignores case: the file published first stays, verified as it
// was reported, and the later one is skipped without a question.
TEST(Engine, NeverReplacesAFileOfItsOwnJobUnderAnotherCase) {
  struct Case {
    const char* what;
    std::string first, second;  // names in 100TEST and 101TEST
    ConflictPolicy policy;
    bool earlier_round;  // the first was published by an earlier round of the job
  };
  // Folding must go beyond ASCII: U+00C9 and U+00E9 are one letter, and a capital sigma matches
  // the final form U+03C2 as well. The "earlier round" cases cover names known just from the
  // options.
  const std::vector<Case> cases = {
      {"overwrite", "CASE.JPG", "case.jpg", ConflictPolicy::Overwrite, false},
      {"ask", "CASE.JPG", "case.jpg", ConflictPolicy::Ask, false},
      {"skip", "CASE.JPG", "case.jpg", ConflictPolicy::Skip, false},
      {"letters beyond ASCII", "CAF\u00c9.JPG", "caf\u00e9.jpg", ConflictPolicy::Overwrite, false},
      {"a Greek final sigma", "\u039f\u03a3.JPG", "\u03bf\u03c2.JPG", ConflictPolicy::Ask, false},
      {"published by an earlier round", "CASE.JPG", "case.jpg", ConflictPolicy::Overwrite, true},
      {"an earlier round, then ask", "CASE.JPG", "Case.Jpg", ConflictPolicy::Ask, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    const std::string first = "/ccapi/ver110/contents/sd/100TEST/" + t.first;
    const std::string second = "/ccapi/ver110/contents/sd/101TEST/" + t.second;
    Harness h;
    h.cam.add(first, pattern(5000, 1));
    h.cam.add(second, pattern(6000, 2));
    h.resolver.policy = t.policy;
    // Held by a shared pointer, so the test can look into the tree after the round has used it.
    auto tree = std::make_shared<CaseFoldingTree>();
    ExportOptions options;
    std::vector<std::string> paths = {first, second};
    if (t.earlier_round) {
      // Builds by hand what an earlier round would have left: the file in the tree and its record
      // in the options. This round then exports the second path alone.
      tree->files[folded_name(t.first)] = {t.first, h.cam.files[first].data};
      options.published_by_job = {{t.first, first}};
      paths = {second};
    }
    // Made after `paths` may have been shortened, so that it is sized for the paths really
    // exported.
    ResultsLedger ledger(paths.size());
    ASSERT_TRUE(test::run(h.io, run_export(h.cam, StagedTree{h.dir.path(), tree}, ledger, paths, h.resolver, h.token,
                                           h.sink, options)));
    // After an earlier round the first file is not part of this one, so there is no result for it
    // to check.
    if (!t.earlier_round) {
      EXPECT_EQ(h.sink.done.front(), FileResult::succeeded(first, 5000));
    }
    EXPECT_EQ(h.sink.done.back(), FileResult::skipped(second));
    EXPECT_EQ(h.sink.state, RunState::Completed);
    EXPECT_TRUE(h.asker.asked.empty());
    // One entry with the first spelling, the first content and no replacement: the later name
    // touched nothing.
    ASSERT_EQ(tree->files.size(), 1u);
    EXPECT_EQ(tree->files.begin()->second.name, t.first);
    EXPECT_EQ(tree->files.begin()->second.data, h.cam.files[first].data);
    EXPECT_EQ(tree->replaced, 0u);
    // The collision is settled before the camera is asked about the later file.
    EXPECT_EQ(std::count(h.cam.info_requests.begin(), h.cam.info_requests.end(), second), 0);
  }
}

// A folder that tells case apart holds both names; a file of the user's own
// under another case of a published name is the user's, and asked about.
TEST(Engine, AFolderThatTellsCaseApartKeepsBothNames) {
  const std::string upper = "/ccapi/ver110/contents/sd/100TEST/CASE.JPG";
  const std::string lower = "/ccapi/ver110/contents/sd/101TEST/case.jpg";
  const std::string mixed = "/ccapi/ver110/contents/sd/102TEST/Case.jpg";
  Harness h;
  // Asks the folder itself whether it ignores case. The rest of the test needs one that does not,
  // so it stops if there is no answer.
  auto folds = folder_folds_case(h.dir.path());
  ASSERT_TRUE(folds);
  EXPECT_FALSE(*folds);
  // Whatever the probe does to find out, it must leave no file behind.
  EXPECT_TRUE(h.dir.entries().empty());
  h.cam.add(upper, pattern(5000, 1));
  h.cam.add(lower, pattern(6000, 2));
  h.cam.add(mixed, pattern(7000, 3));
  // This is the user's own file. It differs just in case from the two names published before its
  // turn comes, but it is not in the job's record.
  test::write_file(h.dir / "Case.jpg", {'m', 'i', 'n', 'e'});
  h.resolver.policy = ConflictPolicy::Ask;
  // One answer for one expected question: CASE.JPG and case.jpg are separate files here and must
  // not ask.
  h.asker.answers = {ConflictAnswer::SkipOnce};
  ASSERT_TRUE(h.export_paths({upper, lower, mixed}));
  EXPECT_EQ(h.sink.done, (std::vector<FileResult>{FileResult::succeeded(upper, 5000), FileResult::succeeded(lower, 6000),
                                                  FileResult::skipped(mixed)}));
  ASSERT_EQ(h.asker.asked.size(), 1u);
  EXPECT_EQ(h.asker.asked[0].camera_file_name, "Case.jpg");
  EXPECT_EQ(test::read_file(h.dir / "CASE.JPG"), h.cam.files[upper].data);
  EXPECT_EQ(test::read_file(h.dir / "case.jpg"), h.cam.files[lower].data);
  EXPECT_EQ(test::read_file(h.dir / "Case.jpg"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(h.dir.entries(), (std::vector<std::string>{"CASE.JPG", "Case.jpg", "case.jpg"}));
}

TEST(Engine, AFileThatAppearsDuringTheDownloadIsNeverReplaced) {
  Harness h;
  const std::string p = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  h.cam.add(p, pattern(300000, 1));
  h.cam.on_chunk = [&](const std::string&, std::uint64_t sent) {
    // The file appears after the first chunk, when the check for an existing name is already past.
    // Only the publish step can still notice it. The hook matches this byte count once per
    // download.
    if (sent == h.cam.chunk_size) test::write_file(h.dir / "IMG_0001.JPG", {'m', 'i', 'n', 'e'});
  };
  ASSERT_TRUE(h.export_paths({p}));
  // All 300000 bytes had arrived, so the collision was found at the end, and it is reported with a
  // fixed text instead of as a skip.
  EXPECT_EQ(h.sink.done[0], FileResult::failed(p, FailureReason::Other, 300000, std::string(kAppearedMeanwhile)));
  EXPECT_EQ(test::read_file(h.dir / "IMG_0001.JPG"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(h.dir.entries(), (std::vector<std::string>{"IMG_0001.JPG"}));
}

TEST(Engine, CancellationStopsTheRoundAndLeavesNoTemporaryFile) {
  const std::string p1 = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string p2 = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  {
    SCOPED_TRACE("during a download");
    Harness h;
    h.cam.add(p1, pattern(300000, 1));
    h.cam.add(p2, pattern(10, 2));
    h.cam.on_chunk = [&](const std::string&, std::uint64_t sent) {
      // Cancels while the first of several chunks is being handled. The result below keeps that
      // chunk's bytes, so the stop comes before the next one.
      if (sent == h.cam.chunk_size) h.token.cancel();
    };
    ASSERT_TRUE(h.export_paths({p1, p2}));
    EXPECT_EQ(h.sink.done[0], FileResult::cancelled(p1, h.cam.chunk_size));
    // The second file is still reported, with zero bytes, so that each path of the round gets a
    // result.
    EXPECT_EQ(h.sink.done[1], FileResult::cancelled(p2));
    EXPECT_EQ(h.sink.state, RunState::Cancelled);
    EXPECT_TRUE(h.dir.entries().empty());
    EXPECT_EQ(h.cam.downloads.size(), 1u);
  }
  {
    SCOPED_TRACE("before the round");
    Harness h;
    h.cam.add(p1, pattern(10, 1));
    h.token.cancel();
    // The second path was not even added to the camera. That does no harm, because a round
    // cancelled beforehand sends no request but still reports its total and all its files.
    ASSERT_TRUE(h.export_paths({p1, p2}));
    EXPECT_EQ(h.sink.started_total, 2u);
    EXPECT_EQ(outcomes(h.sink.done), (std::vector<FileOutcome>{FileOutcome::Cancelled, FileOutcome::Cancelled}));
    EXPECT_TRUE(h.cam.info_requests.empty());
    EXPECT_EQ(h.sink.state, RunState::Cancelled);
  }
}

TEST(Engine, ARefusedResultEndsTheRoundEarlyWithoutFinished) {
  Harness h;
  const std::string p1 = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string p2 = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  h.cam.add(p1, pattern(10, 1));
  h.cam.add(p2, pattern(10, 2));
  h.resolver.policy = ConflictPolicy::Overwrite;
  // The first path is listed twice. The ledger accepts one result per path, so the second result
  // for it is refused and the round ends with an error instead of a summary.
  auto r = h.export_paths({p1, p1, p2});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "路径已登记过结果：" + p1);
  // The refused result is not delivered. The path after it still gets one, marked as ended early,
  // so no file is left without an answer.
  ASSERT_EQ(h.sink.done.size(), 2u);
  EXPECT_EQ(h.sink.done[1], FileResult::failed(p2, FailureReason::Other, 0, std::string(kRoundEndedEarly)));
  // The sink was not told that the round finished, and the ledger still says Running; an early end
  // is therefore visible to the caller only through the returned error.
  EXPECT_FALSE(h.sink.state.has_value());
  EXPECT_EQ(h.ledger_state, RunState::Running);
}

// A full disk: the file size limit of a child process makes the write fail.
TEST(Engine, AFullDiskFailsTheRestAndLeavesNothingPartial) {
  // Created before the fork, so the parent can inspect it afterwards. The child leaves through
  // _exit, which runs no destructors, and so does not remove the folder.
  ScratchDir dir;
  const std::vector<std::string> paths = {"/ccapi/ver110/contents/sd/100CANON/BIG.MP4",
                                          "/ccapi/ver110/contents/sd/100CANON/SMALL.JPG"};
  // The limit applies to a whole process and its hard part cannot be raised again without
  // privilege, so it is set in a child and not in the test program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both limits are 1 MiB, while the first file has 3 MiB. With SIGXFSZ ignored, the oversized
    // write returns an error instead of killing the child. Exit code 10 means the limit could not
    // be set.
    rlimit lim{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
    boost::asio::io_context io;
    FakeCameraSource cam;
    cam.add(paths[0], pattern(3 << 20, 1));
    cam.add(paths[1], pattern(10, 2));
    RecordingSink sink;
    ScriptedAsker asker;
    ConflictResolver resolver{&asker, ConflictPolicy::Ask};
    ResultsLedger ledger(2);
    auto r = test::run(io, run_export(cam, Folder{dir.path()}, ledger, paths, resolver, CancelToken(), sink));
    // Failed checks in the child would not reach the parent's test report, so the whole outcome is
    // folded into the exit code. One download means the small file was not tried after the disk
    // was found full.
    bool ok = r && sink.state == RunState::Failed && sink.done.size() == 2 &&
              sink.done[0] == FileResult::failed(paths[0], FailureReason::DiskFull) &&
              sink.done[1] == FileResult::failed(paths[1], FailureReason::DiskFull) && cam.downloads.size() == 1;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Separates a normal exit from a death by signal, for which the exit code would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot limit the file size here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dir.entries().empty());
}

// A tree with scripted behaviour: `present` decides what exists, `answer` is returned for each
// publish, and the arguments are recorded. Nothing is written, and a publish does not add to
// `present`.
struct FakeTree final : SafTree {
  std::set<std::string> present;
  std::string where;
  PublishOutcome answer{true, std::nullopt};
  std::vector<std::tuple<std::string, std::string, bool>> published;
  boost::asio::awaitable<bool> exists(std::string name) override { co_return present.count(name) > 0; }
  std::string label() const override { return where; }
  boost::asio::awaitable<PublishOutcome> publish_file(std::string local, std::string name, bool overwrite) override {
    published.emplace_back(std::move(local), std::move(name), overwrite);
    co_return answer;
  }
};

TEST(Engine, StagedTreeDestination) {
  const std::string p = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  // An empty `asked_target` means that no question is expected.
  struct Case {
    const char* name;
    bool present;
    std::string label;
    SafTree::PublishOutcome answer;
    FileResult expected;
    std::string asked_target;
  };
  // The target shown to the user is the label, a slash and the name, or the bare name if the label
  // is empty. A failure without a reason becomes PublishFailed; a reason given by the tree is
  // passed on as it is.
  const std::vector<Case> cases = {
      {"new file", false, "", {true, std::nullopt}, FileResult::succeeded(p, 100), ""},
      {"overwritten", true, "DCIM", {true, std::nullopt}, FileResult::succeeded(p, 100), "DCIM/IMG_0001.JPG"},
      {"no label", true, "", {true, std::nullopt}, FileResult::succeeded(p, 100), "IMG_0001.JPG"},
      {"plain failure", false, "", {false, std::nullopt}, FileResult::failed(p, FailureReason::PublishFailed, 100), ""},
      {"failure with a reason", false, "", {false, FailureReason::DiskFull},
       FileResult::failed(p, FailureReason::DiskFull, 100), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.cam.add(p, pattern(100, 1));
    auto tree = std::make_shared<FakeTree>();
    if (c.present) tree->present.insert("IMG_0001.JPG");
    tree->where = c.label;
    tree->answer = c.answer;
    // Used only when the name is already present; in the other cases the answer stays unread.
    h.asker.answers = {ConflictAnswer::OverwriteOnce};
    ResultsLedger ledger(1);
    ASSERT_TRUE(test::run(h.io, run_export(h.cam, StagedTree{h.dir.path(), tree}, ledger, {p}, h.resolver, h.token,
                                           h.sink)));
    EXPECT_EQ(h.sink.done[0], c.expected);
    ASSERT_EQ(tree->published.size(), 1u);
    // The tree receives the finished download in the staging folder under its final name, not
    // under a temporary one.
    EXPECT_EQ(std::get<0>(tree->published[0]), h.dir / "IMG_0001.JPG");
    // Overwriting is requested exactly when the name was present and the user agreed.
    EXPECT_EQ(std::get<2>(tree->published[0]), c.present);
    EXPECT_EQ(h.asker.asked.empty() ? "" : h.asker.asked[0].target_path, c.asked_target);
    EXPECT_FALSE(h.dir.has_temporary_files());
  }
}

// Publishing a file (fsync, rename, folder sync) on the pool for blocking
// work while the next file downloads changes nothing of what a round
// reports: each case ends as the same round published inline does. The
// pool's only worker is held until the next file's first chunk has arrived,
// so the publish really overlaps that download.
class PipelinedPublish : public ::testing::Test {
 protected:
  const std::string a = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
  const std::string b = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";
  const std::string c = "/ccapi/ver110/contents/sd/100CANON/IMG_0003.JPG";
  // Same file name as the first path but from another camera folder, so both aim at one target.
  const std::string a_again = "/ccapi/ver110/contents/sd/101CANON/IMG_0001.JPG";

  // Everything a round shows to the outside, copied out because the harness and its folder are
  // gone when run returns.
  struct Outcome {
    std::vector<FileResult> done;
    std::vector<std::string> order;
    std::optional<RunState> state;
    std::vector<std::string> entries;
    std::vector<ConflictRequest> asked;
  };

  // Exports `paths` with the publish inline or on a pool, held until the
  // second file's first chunk (`hold`: a second file that must first see the
  // first one published never gets there); `setup` may arrange faults;
  // `when_next_starts` runs at that chunk, before the pool is let go.
  Outcome run(bool pooled, const std::vector<std::string>& paths, const std::function<void(Harness&)>& setup,
              const std::function<void(Harness&)>& when_next_starts = {}, bool hold = true) {
    Harness h;
    // Adds each distinct path once, with a size that depends on its place: 300000, 301000, 302000.
    // The results can then be told apart by size alone.
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (!h.cam.files.count(paths[i])) h.cam.add(paths[i], pattern(300000 + i * 1000, i + 1));
    // Runs when the files exist and before the round starts, so a setup may change files, policy,
    // hooks or the folder.
    if (setup) setup(h);
    // With one worker, a single waiting task is enough to hold up every publish posted after it.
    boost::asio::thread_pool pool(1);
    std::promise<void> go;
    auto held = go.get_future().share();
    bool released = false;
    auto release = [&] {
      // The release is called from the chunk hook and again after the round. A promise throws if
      // its value is set twice, so the flag lets the first call through and ignores later ones.
      if (!std::exchange(released, true)) go.set_value();
    };
    ExportOptions options;
    if (pooled) {
      // Posted before the round starts, so the first publish queues up behind it.
      if (hold) boost::asio::post(pool, [held] { held.wait(); });
      options.blocking = pool.get_executor();
    }
    // A setup may have installed its own hook; it is kept and called first instead of being lost.
    auto previous = h.cam.on_chunk;
    h.cam.on_chunk = [&, previous](const std::string& path, std::uint64_t sent) {
      if (previous) previous(path, sent);
      // The second path's first chunk is the point where the first publish and the next download
      // overlap. The list must have at least two paths, since at() throws otherwise.
      if (path == paths.at(1) && sent == h.cam.chunk_size) {
        if (when_next_starts) when_next_starts(h);
        release();
      }
    };
    EXPECT_TRUE(h.export_paths(paths, options));
    // If the second file never sent a chunk, the worker would still be waiting and the join below
    // would not return.
    release();
    pool.join();
    EXPECT_FALSE(h.dir.has_temporary_files());
    EXPECT_TRUE(live_temporary_files().empty());
    return {h.sink.done, h.sink.order, h.sink.state, h.dir.entries(), h.asker.asked};
  }

  void expect_same(const Outcome& inline_round, const Outcome& pooled_round) {
    EXPECT_EQ(pooled_round.done, inline_round.done);
    EXPECT_EQ(pooled_round.order, inline_round.order);
    EXPECT_EQ(pooled_round.state, inline_round.state);
    EXPECT_EQ(pooled_round.entries, inline_round.entries);
    // Only the number of questions is compared: their target paths contain each round's own
    // scratch folder and so differ.
    EXPECT_EQ(pooled_round.asked.size(), inline_round.asked.size());
  }
};

TEST_F(PipelinedPublish, AllFilesInOrder) {
  // With no setup and no hook the two rounds differ just in where the publish runs.
  auto inline_round = run(false, {a, b, c}, {});
  auto pooled = run(true, {a, b, c}, {});
  expect_same(inline_round, pooled);
  EXPECT_EQ(pooled.state, RunState::Completed);
  // Each file's result comes before any progress of the next one.
  EXPECT_EQ(pooled.order, (std::vector<std::string>{"progress " + a, "done " + a, "progress " + b, "done " + b,
                                                    "progress " + c, "done " + c}));
}

TEST_F(PipelinedPublish, AFailedPublishWhileTheNextFileDownloads) {
  // Overwrite: the rename of the first file meets a folder of its name, and
  // fails; the round goes on with the next file.
  auto setup = [&](Harness& h) {
    h.resolver.policy = ConflictPolicy::Overwrite;
    // A file cannot be renamed over a folder, so the publish fails after a complete download. That
    // is why the expected result names all 300000 bytes.
    std::filesystem::create_directory(h.dir / "IMG_0001.JPG");
  };
  auto inline_round = run(false, {a, b}, setup);
  auto pooled = run(true, {a, b}, setup);
  expect_same(inline_round, pooled);
  ASSERT_EQ(pooled.done.size(), 2u);
  EXPECT_EQ(pooled.done[0], FileResult::failed(a, FailureReason::TargetUnwritable, 300000));
  EXPECT_EQ(pooled.done[1], FileResult::succeeded(b, 301000));
}

TEST_F(PipelinedPublish, ACancelBetweenTwoFiles) {
  // The cancel comes while the first file is being published: that file is
  // still published and Succeeded; the next one counts as never started.
  Outcome expected;
  expected.done = {FileResult::succeeded(a, 300000), FileResult::cancelled(b), FileResult::cancelled(c)};
  // The cancel is issued while the first publish still waits and the second file has already sent
  // a chunk. That chunk goes unreported: the second file counts zero bytes and has no progress
  // entry in the order.
  auto pooled = run(true, {a, b, c}, {}, [](Harness& h) { h.token.cancel(); });
  EXPECT_EQ(pooled.done, expected.done);
  EXPECT_EQ(pooled.state, RunState::Cancelled);
  EXPECT_EQ(pooled.entries, std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_EQ(pooled.order, (std::vector<std::string>{"progress " + a, "done " + a, "done " + b, "done " + c}));
  // Inline, the same cancel is seen before the next file starts.
  auto inline_round = run(false, {a, b, c}, [&](Harness& h) {
    // The hook runs during the round, while the harness it refers to is still alive inside run.
    // Cancelling at the information request stops the second file before any of its bytes arrive,
    // which gives the same results as the pooled round.
    h.cam.before_info = [&h, this](const std::string& path, FakeFile&) {
      if (path == b) h.token.cancel();
    };
  });
  EXPECT_EQ(inline_round.done, (std::vector<FileResult>{FileResult::succeeded(a, 300000), FileResult::cancelled(b, 0),
                                                       FileResult::cancelled(c)}));
}

TEST_F(PipelinedPublish, TheSameNameRightAfterIsDecidedOnThePublishedFile) {
  for (auto policy : {ConflictPolicy::Ask, ConflictPolicy::Overwrite}) {
    SCOPED_TRACE(policy == ConflictPolicy::Ask ? "ask" : "overwrite");
    auto setup = [policy](Harness& h) { h.resolver.policy = policy; };
    auto inline_round = run(false, {a, a_again, b}, setup);
    // Not held: the second file can be decided only once the first is published. It is then
    // skipped and never sends the chunk that would free the worker, so a held round would not end.
    auto pooled = run(true, {a, a_again, b}, setup, {}, false);
    expect_same(inline_round, pooled);
    ASSERT_EQ(pooled.done.size(), 3u);
    EXPECT_EQ(pooled.done[0], FileResult::succeeded(a, 300000));
    EXPECT_EQ(pooled.done[1], FileResult::skipped(a_again));
    EXPECT_TRUE(pooled.asked.empty());
  }
  // A foreign file of the next name: the question comes after the file
  // before has been reported.
  auto setup = [](Harness& h) {
    // This file belongs to the user and not to the job, so a question is due. The comparison of
    // the recorded order covers when the files were reported.
    test::write_file(h.dir / "IMG_0002.JPG", {'x'});
    h.asker.answers = {ConflictAnswer::OverwriteOnce};
  };
  auto inline_round = run(false, {a, b}, setup);
  auto pooled = run(true, {a, b}, setup, {}, false);
  expect_same(inline_round, pooled);
  EXPECT_EQ(pooled.asked.size(), 1u);
}

TEST(TemporaryFiles, QuittingRemovesOnlyLiveFilesOfThisProcess) {
  ScratchDir dir;
  auto t = TempFile::create(dir.path());
  ASSERT_TRUE(t);
  const auto path = t->path();
  // Cuts off the folder and the slash after it, leaving the bare file name.
  const auto name = path.substr(dir.path().size() + 1);
  EXPECT_TRUE(is_temporary_name(name));
  // The name is the fixed prefix plus six letters or digits, the part that makes it unique.
  ASSERT_EQ(name.size(), kTempPrefix.size() + 6);
  for (char ch : name.substr(kTempPrefix.size())) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
  EXPECT_EQ(live_temporary_files(), std::vector<std::string>{path});

  // Deletes the files still registered and empties the registry, so a later call finds nothing to
  // delete.
  remove_live_temporary_files();
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_TRUE(live_temporary_files().empty());

  // Someone else's file under the same name afterwards is left alone.
  test::write_file(path, {'z'});
  // The object's claim on the path ended when the registry was cleared. Discarding it now must not
  // delete whatever has since been created under that name.
  t->discard();
  EXPECT_EQ(test::read_file(path), (Bytes{'z'}));

  // A publish after quitting removed the file fails and creates nothing.
  auto u = TempFile::create(dir.path());
  ASSERT_TRUE(u);
  remove_live_temporary_files();
  // The source of the rename is gone, so the publish has to report a failure and not leave an
  // empty file under the final name.
  auto published = u->publish(dir / "FINAL.JPG", PublishMode::NoReplace);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().kind, PublishError::Kind::Failed);
  // What remains is the foreign file written above under the first temporary name; the second
  // temporary file is gone.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});

  // A relative folder is refused, as its meaning would depend on the working directory.
  EXPECT_FALSE(TempFile::create("relative"));
}

TEST(Engine, AnEscapedNameIsWrittenDecodedAndAskedForAsTheCameraListsIt) {
  // The bytes C3 A9 decode to one letter and are written as such. %2F would become a slash and
  // %E2%80%8B a zero-width space, both refused in a name, so those two files keep their escaped
  // spelling.
  const std::pair<std::string, std::string> cases[] = {
      {"caf%C3%A9.JPG", "caf\u00e9.JPG"},
      // Decoded, the name would be refused: it is written as the camera lists it.
      {"A%2FB.JPG", "A%2FB.JPG"},
      {"ZW%E2%80%8BSP.JPG", "ZW%E2%80%8BSP.JPG"},
  };
  for (const auto& [listed, written] : cases) {
    SCOPED_TRACE(listed);
    const std::string p = "/ccapi/ver110/contents/sd/100TEST/" + listed;
    Harness h;
    h.cam.add(p, pattern(100, 3));
    ASSERT_TRUE(h.export_paths({p}));
    ASSERT_EQ(h.sink.done.size(), 1u);
    EXPECT_EQ(h.sink.done[0], FileResult::succeeded(p, 100));
    EXPECT_EQ(h.dir.entries(), std::vector<std::string>{written});
    EXPECT_EQ(test::read_file(h.dir / written), h.cam.files[p].data);
    ASSERT_EQ(h.cam.downloads.size(), 1u);
    // The camera is asked with the path exactly as it listed it; decoding applies to the local
    // name alone.
    EXPECT_EQ(h.cam.downloads[0], p);
  }
}

}  // namespace
}  // namespace kova::exporter
