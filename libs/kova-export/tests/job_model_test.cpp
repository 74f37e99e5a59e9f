/*
 * Checks the bookkeeping behind export jobs: results recorded per path, the phase and file lists
 * derived from them, and the shared tables that decide what may run. Installing a round puts a
 * handle into the job table and takes the id off the finished list; ending it lists the id as
 * finished, provided the ending token is still the installed one. Starting a round and claiming a
 * deletion exclude each other through one slot plus those two tables. Records are kept apart from
 * handles, so discarding a job removes its record at once while a running round keeps its handle
 * until it ends.
 */
#include "kova_export/job_model.hpp"

#include <cctype>
#include <chrono>
#include <future>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "kova_export/delete.hpp"
#include "kova_export/json.hpp"

namespace kova::exporter {
namespace {

namespace json = boost::json;

const std::vector<std::string> kPaths = {"/c/sd/A.JPG", "/c/sd/B.JPG", "/c/sd/C.JPG", "/c/sd/D.JPG"};

// Builds a job of four paths, of which only those in results have an outcome. The state is written
// directly after recording, so a case can pair any results with any state.
JobRecord record_with(std::vector<FileResult> results, std::optional<RunState> state) {
  JobRecord r;
  r.job_id = "job-1-0";
  r.paths = kPaths;
  for (auto& x : results) EXPECT_TRUE(job_record_result(r, std::move(x)));
  r.last_state = state;
  return r;
}

// The ledger is sized for one round and takes one result per path. A summary needs both a terminal
// state and a full set of results, so it is refused first for the missing state and then for
// holding 1 of 2.
TEST(Ledger, RefusesDuplicatesOverflowAndEarlySummaries) {
  ResultsLedger ledger(2);
  EXPECT_EQ(ledger.summary().error().text(), "这一轮尚未进入终态，无法给出汇总");
  ASSERT_TRUE(ledger.record(FileResult::succeeded("/a", 1)));
  // A path is taken once even when the second outcome differs from the first.
  auto dup = ledger.record(FileResult::skipped("/a"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "路径已登记过结果：/a");
  ledger.set_state(RunState::Completed);
  EXPECT_EQ(ledger.summary().error().text(), "终态下结果不完整：应有 2 条，实际 1 条");
  ASSERT_TRUE(ledger.record(FileResult::cancelled("/b")));
  auto over = ledger.record(FileResult::cancelled("/c"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "结果数超过选中文件总数（2）");
  // The refused entries left no trace: 2 files in total, one succeeded and one cancelled.
  EXPECT_EQ(ledger.summary().value(), (ExportSummary{2, 1, 0, 0, 1}));

  // A job record checks membership instead: a path outside its list is refused and the results
  // stay empty.
  JobRecord job;
  job.paths = {"/a"};
  auto refused = job_record_result(job, FileResult::succeeded("/z", 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "路径不在选中清单里：/z");
  EXPECT_TRUE(job.results.empty());
}

TEST(FileResultJson, KeysInOrderAndOtherWithoutItsMessage) {
  // Comparing the serialized text, not parsed values, is what pins the key order.
  EXPECT_EQ(json::serialize(file_result_json(FileResult::succeeded("/c/sd/A.JPG", 1024))),
            R"({"path":"/c/sd/A.JPG","outcome":"Succeeded","failureReason":null,"verified":true,"bytesTransferred":1024})");
  EXPECT_EQ(json::serialize(file_result_json(FileResult::failed("/a", FailureReason::Other, 0, std::string(kRoundEndedEarly)))),
            R"({"path":"/a","outcome":"Failed","failureReason":"Other","verified":false,"bytesTransferred":0})");
  // A skip carries the reason ConflictSkipped though none was passed in, and a cancelled file
  // keeps the 7 bytes it had transferred.
  EXPECT_EQ(json::serialize(file_results_json({FileResult::skipped("/a"), FileResult::cancelled("/b", 7)})),
            R"([{"path":"/a","outcome":"Skipped","failureReason":"ConflictSkipped","verified":false,"bytesTransferred":0},)"
            R"({"path":"/b","outcome":"Cancelled","failureReason":null,"verified":false,"bytesTransferred":7}])");
}

TEST(JobRecordModel, PhaseSnapshotAndFilePicking) {
  const auto lost = [](const std::string& p) { return FileResult::failed(p, FailureReason::ConnectionLost); };
  const auto full = [](const std::string& p) { return FileResult::failed(p, FailureReason::DiskFull); };
  struct Case {
    const char* name;
    std::vector<FileResult> results;
    std::optional<RunState> state;
    JobPhase phase;
    // Files that lost the connection, and only when the round ended as Interrupted.
    std::vector<std::string> resumable;
    // Failed files whatever the reason. In the interrupted case that is three files, of which the
    // one with a full disk cannot be resumed.
    std::vector<std::string> retryable;
  };
  const std::vector<Case> cases = {
      {"draft", {}, std::nullopt, JobPhase::Draft, {}, {}},
      {"running", {FileResult::succeeded(kPaths[0], 1)}, RunState::Running, JobPhase::InProgress, {}, {}},
      {"settled", {FileResult::succeeded(kPaths[0], 1), FileResult::skipped(kPaths[1])}, RunState::Completed,
       JobPhase::Settled, {}, {}},
      {"interrupted",
       {FileResult::succeeded(kPaths[0], 1), full(kPaths[1]), lost(kPaths[2]), lost(kPaths[3])},
       RunState::Interrupted, JobPhase::Stopped, {kPaths[2], kPaths[3]}, {kPaths[1], kPaths[2], kPaths[3]}},
      // A cancel is never undone by resuming; retrying stays possible.
      {"cancelled with lost files", {lost(kPaths[0]), FileResult::cancelled(kPaths[1])}, RunState::Cancelled,
       JobPhase::Stopped, {}, {kPaths[0]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = record_with(c.results, c.state);
    EXPECT_EQ(job_phase(job), c.phase);
    EXPECT_EQ(resumable_paths(job), c.resumable);
    EXPECT_EQ(failed_paths(job), c.retryable);
    auto snap = job_snapshot(job);
    EXPECT_EQ(snap.total, 4u);
    // Unfinished counts failed results, not paths still without one: the running case has three
    // such paths and expects 0.
    EXPECT_EQ(snap.unfinished, c.retryable.size());
    EXPECT_EQ(snap.resumable, c.resumable.size());
    EXPECT_EQ(snap.results.size(), c.results.size());
  }

  // A later round's success replaces the failure; totals stay the job's.
  auto job = record_with({FileResult::succeeded(kPaths[0], 1), lost(kPaths[1])}, RunState::Interrupted);
  // Unlike the ledger, a job record accepts a second result for a path that failed before.
  ASSERT_TRUE(job_record_result(job, FileResult::succeeded(kPaths[1], 5)));
  auto snap = job_snapshot(job);
  EXPECT_EQ(snap.succeeded, 2u);
  EXPECT_EQ(snap.unfinished, 0u);
  EXPECT_EQ(snap.total, 4u);
  // The phase follows the results here: last_state is still Interrupted, but with no failure left
  // the job counts as settled.
  EXPECT_EQ(snap.phase, JobPhase::Settled);
  // Results in the job's path order, whatever the order of recording.
  ASSERT_EQ(snap.results.size(), 2u);
  EXPECT_EQ(snap.results[0].path, kPaths[0]);
  EXPECT_EQ(published_names(job), (std::map<std::string, std::string>{{"A.JPG", kPaths[0]}, {"B.JPG", kPaths[1]}}));

  // A name the camera escapes counts under the name it was written as, so a
  // later round never takes another folder's "café.JPG" for someone else's.
  // One whose decoded name is refused counts under the camera's own text.
  JobRecord escaped;
  // %C3%A9 decodes to a usable name, while %2F decodes to a slash, which would split the name into
  // a path.
  escaped.paths = {"/c/sd/100/caf%C3%A9.JPG", "/c/sd/100/A%2FB.JPG"};
  for (const auto& p : escaped.paths) ASSERT_TRUE(job_record_result(escaped, FileResult::succeeded(p, 1)));
  EXPECT_EQ(published_names(escaped), (std::map<std::string, std::string>{{"caf\u00e9.JPG", escaped.paths[0]},
                                                                          {"A%2FB.JPG", escaped.paths[1]}}));
}

TEST(JobRecordModel, EarlyEndFailsOnlyFilesWithoutAResult) {
  auto job = record_with({FileResult::succeeded(kPaths[1], 1)}, RunState::Running);
  auto end = complete_round_early(job);
  // B already has its result, so the stored ones are A, C and D in path order; index 2 is
  // therefore D.
  ASSERT_EQ(end.stored.size(), 3u);
  EXPECT_EQ(end.stored[0], FileResult::failed(kPaths[0], FailureReason::Other, 0, std::string(kRoundEndedEarly)));
  EXPECT_EQ(end.stored[2].path, kPaths[3]);
  EXPECT_EQ(job.last_state, RunState::Failed);
  EXPECT_EQ(end.snapshot.unfinished, 3u);
  EXPECT_EQ(end.snapshot.phase, JobPhase::Stopped);
  EXPECT_EQ(job.results.at(kPaths[1]).outcome, FileOutcome::Succeeded);
}

// The job table, the finished list and the deletion slot of one process.
struct Registry {
  DeleteSlot slot;
  Guarded<JobTable> jobs;
  Guarded<FinishedJobs> finished;

  // A helper that returns a value cannot use ASSERT, which expands to a plain return. On refusal
  // it reports the failure and hands back a fresh handle so the test can go on.
  JobHandle install(const std::string& id) {
    auto handle = install_round_handle(slot, jobs, finished, id);
    EXPECT_TRUE(handle) << id;
    return handle ? *handle : JobHandle::fresh();
  }
  // The round passes its own token along with the id, so the end of a replaced round can be told
  // from the end of the current one.
  void end(const std::string& id, const JobHandle& own) { remember_finished_job(jobs, finished, id, own.cancel); }
  bool listed_finished(const std::string& id) {
    return finished.with([&](FinishedJobs& f) { return f.contains(id); });
  }
};

TEST(Registry, FinishedJobsEvictTheOldestHandlePast32) {
  Registry r;
  auto& jobs = r.jobs;
  auto& finished = r.finished;
  std::vector<JobHandle> handles;
  for (int i = 0; i < 33; ++i) handles.push_back(r.install("job-" + std::to_string(i)));
  EXPECT_EQ(running_job_count(jobs, finished), 33u);
  // Ends job-0 to job-31, which fills the finished list to exactly 32 without pushing anything
  // out.
  for (int i = 0; i < 32; ++i) r.end("job-" + std::to_string(i), handles[i]);
  EXPECT_EQ(running_job_count(jobs, finished), 1u);
  EXPECT_TRUE(find_job(jobs, "job-0"));

  // Only job-32 is still running, so only its token is cancelled; the finished jobs keep theirs
  // untouched.
  cancel_all_jobs(jobs, finished);
  EXPECT_TRUE(handles[32].cancel.is_cancelled());
  EXPECT_FALSE(handles[0].cancel.is_cancelled());

  // The 33rd finished job exceeds the limit, and the oldest entry leaves both the list and the job
  // table.
  r.end("job-32", handles[32]);
  EXPECT_FALSE(find_job(jobs, "job-0"));  // pushed out with its handle
  EXPECT_TRUE(find_job(jobs, "job-1"));
  EXPECT_EQ(finished.with([](FinishedJobs& f) { return f.size(); }), 32u);
  EXPECT_EQ(running_job_count(jobs, finished), 0u);

  // A new round takes the id out of the finished list and replaces the
  // handle; the replaced round is told to stop.
  auto again = r.install("job-5");
  EXPECT_EQ(running_job_count(jobs, finished), 1u);
  EXPECT_TRUE(find_job(jobs, "job-5")->cancel.same_as(again.cancel));
  // The earlier round of job-5 had already ended, yet its token is cancelled all the same when the
  // handle is replaced.
  EXPECT_TRUE(handles[5].cancel.is_cancelled());
  EXPECT_FALSE(again.cancel.is_cancelled());
}

TEST(Registry, OneRoundPerJobAndNoneBesideADeletion) {
  Registry r;
  auto first = r.install("job-a");
  EXPECT_TRUE(round_running(r.jobs, r.finished, "job-a"));
  EXPECT_FALSE(round_running(r.jobs, r.finished, "job-b"));

  // A second round of a running job is refused and leaves the first alone.
  auto second = install_round_handle(r.slot, r.jobs, r.finished, "job-a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), StartRefusal::ExportRunning);
  EXPECT_TRUE(find_job(r.jobs, "job-a")->cancel.same_as(first.cancel));
  EXPECT_FALSE(first.cancel.is_cancelled());

  // No deletion beside a running round, and no round beside a deletion.
  auto refused = DeleteClaim::take(r.slot, r.jobs, r.finished);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StartRefusal::ExportRunning);
  r.end("job-a", first);
  EXPECT_FALSE(round_running(r.jobs, r.finished, "job-a"));
  {
    // The claim holds the slot for as long as it lives. Leaving this block releases it, which lets
    // the last install succeed.
    auto claim = DeleteClaim::take(r.slot, r.jobs, r.finished);
    ASSERT_TRUE(claim);
    auto beside = install_round_handle(r.slot, r.jobs, r.finished, "job-a");
    ASSERT_FALSE(beside);
    EXPECT_EQ(beside.error(), StartRefusal::DeleteRunning);
    EXPECT_TRUE(r.listed_finished("job-a"));  // the refusal changed nothing
    auto other = DeleteClaim::take(r.slot, r.jobs, r.finished);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), StartRefusal::DeleteRunning);
  }
  EXPECT_TRUE(install_round_handle(r.slot, r.jobs, r.finished, "job-a"));
}

// A replaced round that ends late (it noticed its cancellation only now)
// leaves the newer round's entry alone: still running, not listed finished.
TEST(Registry, AnEndedRoundRemovesOnlyItsOwnHandle) {
  Registry r;
  auto old = r.install("job-a");
  r.end("job-a", old);
  auto newer = r.install("job-a");
  EXPECT_TRUE(old.cancel.is_cancelled());
  // The id matches but the token is the replaced one, so this call must change nothing.
  r.end("job-a", old);
  EXPECT_FALSE(r.listed_finished("job-a"));
  EXPECT_TRUE(round_running(r.jobs, r.finished, "job-a"));
  EXPECT_TRUE(find_job(r.jobs, "job-a")->cancel.same_as(newer.cancel));
  r.end("job-a", newer);
  EXPECT_TRUE(r.listed_finished("job-a"));
  // Three calls to end leave a single entry, because the id came off the list when the newer round
  // was installed.
  EXPECT_EQ(r.finished.with([](FinishedJobs& f) { return f.size(); }), 1u);
}

// A discarded job's round counts as running until its task ends; its end
// takes the handle out and lists nothing.
TEST(Registry, ADiscardedRoundRunsUntilItsEnd) {
  Registry r;
  Guarded<JobRecordMap> records;
  file_job_record(records, make_job_record("job-a", {}, {"/1"}));
  auto round = r.install("job-a");
  EXPECT_TRUE(discard_job(records, r.jobs, r.finished, "job-a"));
  EXPECT_TRUE(round.cancel.is_cancelled());
  EXPECT_EQ(running_job_count(r.jobs, r.finished), 1u);
  // The discarded round may still be writing, so a deletion has to wait for its end as well.
  EXPECT_FALSE(DeleteClaim::take(r.slot, r.jobs, r.finished));
  r.end("job-a", round);
  EXPECT_EQ(running_job_count(r.jobs, r.finished), 0u);
  EXPECT_TRUE(r.jobs.with([](JobTable& t) { return t.empty(); }));
  EXPECT_FALSE(r.listed_finished("job-a"));
  EXPECT_TRUE(DeleteClaim::take(r.slot, r.jobs, r.finished));
}

// The replaced round's token is cancelled once the locks are released: its
// cancellation callback may look at the registry without waiting for them.
TEST(Registry, AReplacedTokenIsCancelledOutsideTheLocks) {
  Registry r;
  auto old = r.install("job-a");
  r.end("job-a", old);
  std::future<bool> seen;
  auto registration = old.cancel.on_cancel([&] {
    // The reader runs on another thread while the callback blocks install, so it gets through only
    // if the locks are already free. It must also see the finished update: one handle in the
    // table, nothing listed as finished and no deletion.
    seen = std::async(std::launch::async, [&] {
      return r.jobs.with([](JobTable& t) { return t.size(); }) == 1 &&
             r.finished.with([](FinishedJobs& f) { return f.size(); }) == 0 && !delete_running(r.slot);
    });
    // Held locks would keep the reader waiting past this wait.
    EXPECT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });
  r.install("job-a");
  // An unset future would mean the callback never ran during install, and calling get on it would
  // be undefined.
  ASSERT_TRUE(seen.valid());
  EXPECT_TRUE(seen.get());
}

TEST(Registry, UnfinishedFilesCountFailedResultsOfEveryRecord) {
  Guarded<JobRecordMap> records;
  auto a = make_job_record("job-a", {}, {"/1", "/2"});
  a->with([](JobRecord& r) {
    (void)job_record_result(r, FileResult::failed("/1", FailureReason::DiskFull));
    (void)job_record_result(r, FileResult::failed("/2", FailureReason::ConnectionLost));
  });
  records.with([&](JobRecordMap& m) { m.emplace("job-a", a); });
  EXPECT_EQ(unfinished_file_count(records), 2u);
}

TEST(JobCommands, CancelDiscardAndRerunSteps) {
  Guarded<JobRecordMap> records;
  Guarded<JobTable> jobs;
  Guarded<FinishedJobs> finished;
  std::atomic<bool> busy{false};
  std::vector<bool> hook_calls;
  // Collects the hook's calls, so that the test can tell a change of the busy flag from a repeated
  // update.
  const auto hook = [&](bool b) { hook_calls.push_back(b); };

  auto first = make_job_record("job-a", {}, {"/1"});
  file_job_record(records, first);
  auto rec = make_job_record("job-b", ExportTarget{ExportTarget::Kind::Path, "/out"}, {"/1", "/2", "/3"});
  file_job_record(records, rec);  // the newest job's record replaces every earlier one
  EXPECT_FALSE(pick_rerun(records, "job-a", RerunKind::Retry));

  DeleteSlot slot;
  auto handle = *install_round_handle(slot, jobs, finished, "job-b");
  EXPECT_TRUE(update_exports_busy(jobs, finished, busy, hook));
  EXPECT_TRUE(cancel_job(jobs, finished, "job-b"));
  // Cancelling twice still reports success, because the round has been told to stop but has not
  // ended.
  EXPECT_TRUE(cancel_job(jobs, finished, "job-b"));
  EXPECT_TRUE(handle.cancel.is_cancelled());
  EXPECT_FALSE(cancel_job(jobs, finished, "job-x"));

  rec->with([](JobRecord& r) {
    (void)job_record_result(r, FileResult::failed("/1", FailureReason::DiskFull));
    (void)job_record_result(r, FileResult::failed("/3", FailureReason::ConnectionLost));
    r.last_state = RunState::Interrupted;
  });
  remember_finished_job(jobs, finished, "job-b", handle.cancel);
  EXPECT_FALSE(update_exports_busy(jobs, finished, busy, hook));
  EXPECT_FALSE(update_exports_busy(jobs, finished, busy, hook));
  // Three updates gave busy, idle, idle. The last changed nothing and so did not reach the hook.
  EXPECT_EQ(hook_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(cancel_job(jobs, finished, "job-b"));  // its latest round has ended

  auto retry = pick_rerun(records, "job-b", RerunKind::Retry);
  ASSERT_TRUE(retry);
  // /2 has no result and is not picked. Retry takes both failures, while Resume takes only /3, the
  // one that lost its connection.
  EXPECT_EQ(retry->paths, (std::vector<std::string>{"/1", "/3"}));
  EXPECT_EQ(retry->target.path, "/out");
  EXPECT_EQ(pick_rerun(records, "job-b", RerunKind::Resume)->paths, std::vector<std::string>{"/3"});

  // Discarding a job whose round has ended clears its record, handle and finished entry together,
  // so a second discard finds nothing.
  EXPECT_TRUE(discard_job(records, jobs, finished, "job-b"));
  EXPECT_FALSE(discard_job(records, jobs, finished, "job-b"));
  EXPECT_FALSE(find_job(jobs, "job-b"));
  EXPECT_EQ(finished.with([](FinishedJobs& f) { return f.size(); }), 0u);
  EXPECT_EQ(unfinished_file_count(records), 0u);
  EXPECT_TRUE(jobs.with([](JobTable& t) { return t.empty(); }));

  // A job discarded while its round runs: the round is cancelled and still
  // counts as running until it ends, but no command finds the job.
  file_job_record(records, make_job_record("job-c", {}, {"/1"}));
  auto running = *install_round_handle(slot, jobs, finished, "job-c");
  EXPECT_TRUE(discard_job(records, jobs, finished, "job-c"));
  EXPECT_TRUE(running.cancel.is_cancelled());
  EXPECT_FALSE(find_job(jobs, "job-c"));
  EXPECT_FALSE(cancel_job(jobs, finished, "job-c"));
  // The handle stays in the table for the count alone, which keeps exports busy although lookups
  // no longer return it.
  EXPECT_EQ(running_job_count(jobs, finished), 1u);
  EXPECT_TRUE(update_exports_busy(jobs, finished, busy));
  EXPECT_FALSE(discard_job(records, jobs, finished, "job-c"));
}

TEST(JobIds, PrefixTimeAndACounter) {
  // "job-" + digits + "-" + digits; the counter part rises by one per id.
  const auto counter_of = [](const std::string& id) -> std::optional<unsigned long long> {
    // In "job-1700-42" the last dash is at index 8 and the counter is 42. A dash at index 4 or
    // below leaves no digits between the prefix and the counter, as in "job-42", where it is the
    // prefix's own.
    auto dash = id.rfind('-');
    if (id.rfind("job-", 0) != 0 || dash <= 4) return std::nullopt;
    for (std::size_t i = 4; i < id.size(); ++i)
      if (i != dash && !std::isdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    return std::stoull(id.substr(dash + 1));
  };
  auto a = counter_of(make_job_id());
  auto b = counter_of(make_job_id());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*b, *a + 1);
}

}  // namespace
}  // namespace kova::exporter
