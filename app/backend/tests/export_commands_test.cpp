// The export job commands through the real router, against the simulated
// camera (the deletion command's own outcomes: delete_commands_test.cpp).

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "quit_guard.hpp"
#include "support/card_commands.hpp"
#include "support/fake_http_camera.hpp"

using namespace kova;
using namespace kova::test;

namespace {

// "NAME:Outcome" or "NAME:Outcome/Reason" for each result, joined by ",".
std::string outcomes(const json::array& results) {
  // An entry holds at least the colon, so an empty out can only mean the first entry, and no
  // leading comma appears. A path without a slash is kept whole, since npos + 1 is 0.
  std::string out;
  for (const auto& v : results) {
    const auto& r = v.as_object();
    std::string path(r.at("path").as_string());
    if (!out.empty()) out += ',';
    out += path.substr(path.rfind('/') + 1) + ":" + std::string(r.at("outcome").as_string());
    // A success or a cancellation carries null here and prints without a reason, such as
    // "A.JPG:Cancelled"; a skip prints "A.JPG:Skipped/ConflictSkipped". The key has to be present
    // even when null, because at() throws on a missing one.
    if (!r.at("failureReason").is_null()) out += "/" + std::string(r.at("failureReason").as_string());
  }
  return out;
}

// Keeps the results in the order the messages arrived, so a comparison with the returned text
// checks the order of the files as well as their outcomes.
std::string outcomes_of(const std::vector<json::value>& file_done) {
  json::array a;
  for (const auto& m : file_done) a.push_back(m.at("data").at("result"));
  return outcomes(a);
}

class ExportCommands : public CardCommands {};

}  // namespace

TEST_F(ExportCommands, RoundExportsEveryFileAndReportsIt) {
  const auto a = card_file("A.JPG", 300000);
  // A file of zero bytes is the edge case: it must still be created in the target and reported as
  // verified with 0 bytes transferred, not taken for a failed download.
  const auto b = card_file("B.JPG", 0);
  start();
  auto messages = std::make_shared<Messages>();
  const auto id = start_export({a, b}, messages);
  ASSERT_EQ(id.rfind("job-", 0), 0u) << id;
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);

  const auto all = messages->all();
  // front() pins the order: started has to come before any progress or fileDone message, and it
  // carries the id that the command's reply gave.
  EXPECT_EQ(json::serialize(all.front()), R"({"event":"started","data":{"jobId":)" + quoted(id) + R"(,"total":2}})");
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Succeeded,B.JPG:Succeeded");
  const auto& data = finished->at("data");
  EXPECT_EQ(data.at("state"), "Completed");
  EXPECT_EQ(json::serialize(data.at("summary")), R"({"succeeded":2,"failed":0,"skipped":0,"cancelled":0})");
  EXPECT_EQ(data.at("job").at("phase"), "Settled");
  EXPECT_EQ(data.at("job").at("attempts"), 1);

  EXPECT_EQ(target_names(), (std::vector<std::string>{"A.JPG", "B.JPG"}));
  EXPECT_EQ(target_content("A.JPG"), content_["A.JPG"]);
  EXPECT_EQ(target_content("B.JPG"), "");

  EXPECT_EQ(call("get_export_results", job_args(id)),
            R"([{"path":")" + a + R"(","outcome":"Succeeded","failureReason":null,"verified":true,"bytesTransferred":300000},)"
            R"({"path":")" + b + R"(","outcome":"Succeeded","failureReason":null,"verified":true,"bytesTransferred":0}])");
  // The round has ended: it cannot be cancelled, and nothing is left to retry.
  EXPECT_EQ(call("cancel_export", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})");
  // Both files succeeded, so the job is still known but has nothing to retry: the answer is
  // NothingSelected, not UnknownJob.
  EXPECT_EQ(call("retry_job", job_args(id, R"(,"onEvent":"$channel")"), messages),
            R"({"kind":"NothingSelected","message":"没有要重试的文件"})");
  // Read straight after the finished event with no further wait, so a round has to be booked as
  // ended before it sends that event.
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);
  EXPECT_FALSE(host_->state()->exports_busy.load());
}

// A round whose ledger refuses a result (the same path twice) is completed by
// its guard: state Failed, a summary of zeros, no results in the handle, and
// the job booked as ended all the same.
TEST_F(ExportCommands, RefusedResultEndsTheRoundThroughItsGuard) {
  const auto a = card_file("A.JPG", 7000);
  start();
  auto messages = std::make_shared<Messages>();
  // Built by hand because export_args sends no onConflict. Without "overwrite", the second copy of
  // the path would find the A.JPG just written and wait for an answer, and the round would never
  // reach the refused result.
  auto reply = invoke(*host_, "start_export",
                      R"({"request":{"target":{"kind":"path","path":)" + quoted(out_.string()) + R"(},"paths":[)" +
                          quoted(a) + "," + quoted(a) + R"(],"onConflict":"overwrite"},"onEvent":"$channel"})",
                      messages);
  ASSERT_EQ(reply.kind, app::Reply::Kind::Json) << text_of(reply);
  const std::string id(reply.json.at("jobId").as_string());
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  // The first copy is reported before the ledger refuses the second, so one fileDone goes out
  // although the summary then counts nothing.
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Succeeded");
  EXPECT_EQ(finished->at("data").at("state"), "Failed");
  EXPECT_EQ(json::serialize(finished->at("data").at("summary")), R"({"succeeded":0,"failed":0,"skipped":0,"cancelled":0})");
  EXPECT_EQ(call("get_export_results", job_args(id)), "[]");
  EXPECT_EQ(call("cancel_export", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})");
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);
  // The failed state concerns the bookkeeping only: the file already delivered stays in the
  // target, complete.
  EXPECT_EQ(target_content("A.JPG"), content_["A.JPG"]);
}

TEST_F(ExportCommands, RefusalsChangeNothing) {
  const auto a = card_file("A.JPG", 10);
  start();
  fs::create_directories(root_ / "file-not-folder");
  // A regular file where a parent folder would have to be. The "folder below a file" case asks for
  // plain/out, which no system can create.
  std::ofstream(root_ / "plain") << "x";
  disconnect();
  // The same arguments without files give NothingSelected in the first case below, once connected.
  // Here they give NotConnected, which pins that the connection is checked before the selection.
  EXPECT_EQ(call("start_export", export_args({})), R"({"kind":"NotConnected","message":"尚未连接相机"})");
  connect();

  const std::string unwritable = R"({"kind":"TargetUnwritable","message":"目标目录不可用：没有写入权限，或者它已经被移走了"})";
  // Each case is one command that must be refused with exactly this reply. The full text is
  // compared because the kind and the message both go to the caller.
  struct Case {
    const char* what;
    std::string command, args, reply;
  } cases[] = {
      {"no files", "start_export", export_args({}), R"({"kind":"NothingSelected","message":"没有选中任何文件"})"},
      {"tree target", "start_export", export_args({a}, R"({"kind":"tree","uri":"content://x","name":"x"})"),
       R"({"kind":"TargetNotReady","message":"这个平台上没有 SAF 落点（Android 才有）"})"},
      {"relative folder", "start_export", export_args({a}, R"({"kind":"path","path":"out"})"), unwritable},
      {"empty folder", "start_export", export_args({a}, R"({"kind":"path","path":""})"), unwritable},
      {"folder below a file", "start_export",
       export_args({a}, R"({"kind":"path","path":)" + quoted((root_ / "plain/out").string()) + "}"), unwritable},
      // The system would stop reading the path at the NUL and use .../nul.
      {"NUL in the folder", "start_export",
       export_args({a}, R"({"kind":"path","path":)" + quoted((root_ / "nul").string() + std::string(1, '\0') + "/evil") +
                            "}"),
       unwritable},
      {"missing request", "start_export", R"({"onEvent":"$channel"})",
       "rejected: invalid args `request` for command `start_export`: command start_export missing required key request"},
      {"cancel unknown", "cancel_export", job_args("job-0-0"), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})"},
      {"discard unknown", "discard_job", job_args("job-0-0"), R"({"kind":"UnknownJob","message":"任务不存在"})"},
      {"retry unknown", "retry_job", job_args("job-0-0", R"(,"onEvent":"$channel")"),
       R"({"kind":"UnknownJob","message":"任务不存在或已结束"})"},
      {"resume unknown", "resume_job", job_args("job-0-0", R"(,"onEvent":"$channel")"),
       R"({"kind":"UnknownJob","message":"任务不存在或已结束"})"},
      {"results unknown", "get_export_results", job_args("job-0-0"),
       R"({"kind":"UnknownJob","message":"任务不存在或已结束"})"},
      {"answer unknown", "resolve_conflict", job_args("job-0-0", R"(,"decision":"skip","applyToAll":false)"),
       R"({"kind":"UnknownJob","message":"任务不存在或已结束"})"},
      {"decision with a capital", "resolve_conflict", job_args("job-0-0", R"(,"decision":"Skip","applyToAll":false)"),
       "rejected: invalid args `decision` for command `resolve_conflict`: unknown variant `Skip`, expected "
       "`overwrite`, `skip` or `cancel`"},
      {"delete nothing", "delete_contents", R"({"paths":[],"onEvent":"$channel"})",
       R"({"kind":"NothingSelected","message":"没有勾选任何文件"})"},
  };
  // One object receives the events of all the refused commands, so the single emptiness check at
  // the end shows that none of them sent so much as a started message.
  auto messages = std::make_shared<Messages>();
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args, messages), c.reply) << c.what;

  // A deletion holds every export back, before any handle is made.
  host_->state()->delete_cancel.with([](std::optional<CancelToken>& s) { s = CancelToken(); });
  // The line above fills the slot that marks a running deletion, without running one. File, target
  // and connection are all in order here, so only that slot can cause the refusal.
  EXPECT_EQ(call("start_export", export_args({a}), messages),
            R"({"kind":"DeleteRunning","message":"正在删除相机上的文件：等它跑完再导出"})");
  EXPECT_TRUE(host_->state()->jobs.with([](app::JobTable& t) { return t.empty(); }));
  EXPECT_TRUE(messages->all().empty());
  EXPECT_FALSE(fs::exists(root_ / "plain/out"));
  EXPECT_FALSE(fs::exists(root_ / "nul"));
  // Passes when the target folder was never made and also when it was made but stayed empty; what
  // counts is that no file reached it.
  EXPECT_FALSE(fs::exists(root_ / "out") && !target_names().empty());
}

// A round waiting for a same-name answer is running: no second round of the
// job and no deletion may start beside it.
TEST_F(ExportCommands, ParkedRoundHoldsOffSecondRoundsAndDeletions) {
  const auto a = card_file("A.JPG", 5000);
  // A file of the same name in the target is what makes the round stop and ask. Its text differs
  // from the card's file, so any overwrite would be visible.
  put_target("A.JPG", "mine");
  start();
  auto messages = std::make_shared<Messages>();
  const auto id = start_export({a}, messages);
  auto conflict = messages->wait_event("conflict");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(json::serialize(*conflict), R"({"event":"conflict","data":{"jobId":)" + quoted(id) +
                                            R"(,"cameraFileName":"A.JPG","targetPath":)" +
                                            quoted((out_ / "A.JPG").string()) + "}}");
  EXPECT_EQ(app::running_job_count(*host_->state()), 1u);
  EXPECT_TRUE(host_->state()->exports_busy.load());

  const std::string running = R"({"kind":"ExportRunning","message":"这个任务的一轮导出还没结束：等它跑完再重试"})";
  EXPECT_EQ(call("retry_job", job_args(id, R"(,"onEvent":"$channel")"), messages), running);
  EXPECT_EQ(call("resume_job", job_args(id, R"(,"onEvent":"$channel")"), messages), running);
  EXPECT_EQ(call("delete_contents", R"({"paths":[")" + a + R"("],"onEvent":"$channel"})", messages),
            R"({"kind":"ExportRunning","message":"正在导出：相机会拒绝与下载并发的删除，等它跑完再删"})");
  EXPECT_TRUE(fs::exists(card_path("A.JPG")));
  // An empty list, not UnknownJob: the job is known while its round waits, it just has no result
  // yet.
  EXPECT_EQ(call("get_export_results", job_args(id)), "[]");

  // Cancelling ends the wait with Cancel; the question can no longer be answered.
  EXPECT_EQ(call("cancel_export", job_args(id)), "null");
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("data").at("state"), "Cancelled");
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Cancelled");
  // The refused retry and resume were given this same Messages object, so a round started by
  // either would have added a second started event.
  EXPECT_EQ(messages->named("started").size(), 1u);
  EXPECT_EQ(call("resolve_conflict", job_args(id, R"(,"decision":"overwrite","applyToAll":false)")),
            R"({"kind":"NoPendingConflict","message":"该任务当前没有等待处理的同名冲突"})");
  // Besides the untouched content, the folder holds no temporary file, so the cancelled round left
  // nothing behind.
  EXPECT_EQ(target_names(), std::vector<std::string>{"A.JPG"});
  EXPECT_EQ(target_content("A.JPG"), "mine");
  EXPECT_FALSE(host_->state()->exports_busy.load());

  // A job discarded while its round waits: the round ends on its own and
  // leaves the registry as the discard left it.
  auto again = std::make_shared<Messages>();
  const auto second = start_export({a}, again);
  ASSERT_TRUE(again->wait_event("conflict"));
  EXPECT_EQ(call("discard_job", job_args(second)), "null");
  ASSERT_TRUE(again->wait_event("finished"));
  EXPECT_EQ(again->named("finished").back().at("data").at("state"), "Cancelled");
  EXPECT_FALSE(exporter::find_job(host_->state()->jobs, second));
  EXPECT_FALSE(host_->state()->finished_jobs.with([&](exporter::FinishedJobs& f) { return f.contains(second); }));
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);
  EXPECT_EQ(target_content("A.JPG"), "mine");
}

// The page that started a round can be replaced by another (a reload, a
// crashed web process). The new page asks for the job and takes the round
// over: it is told the question the round waits on and the camera the job
// came from, its answer reaches the round, and the round's later messages
// come to it, not to the page gone.
TEST_F(ExportCommands, APageThatComesBackTakesTheRoundOver) {
  const auto a = card_file("A.JPG", 40000);
  const auto b = card_file("B.JPG", 3000);
  start();
  EXPECT_EQ(call("attach_export", R"({"onEvent":"$channel"})"), "null");
  put_target("A.JPG", "old A");
  auto gone = std::make_shared<Messages>();
  const auto id = start_export({a, b}, gone);
  ASSERT_TRUE(gone->wait_event("conflict"));

  auto back = std::make_shared<Messages>();
  auto attached = json::parse(call("attach_export", R"({"onEvent":"$channel"})", back));
  EXPECT_EQ(attached.at("jobId"), id.c_str());
  EXPECT_EQ(attached.at("running"), true);
  EXPECT_TRUE(attached.at("state").is_null());
  EXPECT_EQ(json::serialize(attached.at("conflict")),
            R"({"cameraFileName":"A.JPG","targetPath":)" + quoted((out_ / "A.JPG").string()) + "}");
  EXPECT_EQ(attached.at("job").at("total"), 2);
  EXPECT_EQ(json::serialize(attached.at("target")), R"({"kind":"path","path":)" + quoted(out_.string()) + "}");
  // The camera the job's files are on, so the page resumes it only there.
  EXPECT_EQ(attached.at("cameraUdn"), "uuid:sim");

  EXPECT_EQ(call("resolve_conflict", job_args(id, R"(,"decision":"overwrite","applyToAll":false)")), "null");
  auto finished = back->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("data").at("state"), "Completed");
  EXPECT_EQ(outcomes_of(back->named("fileDone")), "A.JPG:Succeeded,B.JPG:Succeeded");
  EXPECT_TRUE(gone->named("fileDone").empty());
  EXPECT_TRUE(gone->named("finished").empty());
  EXPECT_EQ(target_content("A.JPG"), content_["A.JPG"]);
  EXPECT_EQ(target_content("B.JPG"), content_["B.JPG"]);
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);

  // Once the round has ended a page is told how it ended, with nothing to answer.
  attached = json::parse(call("attach_export", R"({"onEvent":"$channel"})", std::make_shared<Messages>()));
  EXPECT_EQ(attached.at("running"), false);
  EXPECT_EQ(attached.at("state"), "Completed");
  EXPECT_TRUE(attached.at("conflict").is_null());
  EXPECT_EQ(attached.at("job").at("succeeded"), 2);
  EXPECT_EQ(call("discard_job", job_args(id)), "null");
  EXPECT_EQ(call("attach_export", R"({"onEvent":"$channel"})"), "null");
}

// A round that was cancelled is never resumed, even where the cancel met a
// lost connection; its failed files can still be retried.
TEST_F(ExportCommands, CancelledRoundIsNotResumed) {
  const auto a = card_file("A.JPG", 1000);
  start();
  // The ledger is put together by hand to get a combination of facts: the file failed with
  // ConnectionLost, which by itself would allow a resume, while the last state is Cancelled, which
  // has to win.
  auto record = exporter::make_job_record("job-1-1", {exporter::ExportTarget::Kind::Path, out_.string(), {}, {}}, {a});
  record->with([&](exporter::JobRecord& r) {
    (void)exporter::job_record_result(r, exporter::FileResult::failed(a, exporter::FailureReason::ConnectionLost));
    r.attempts = 1;
    r.last_state = exporter::RunState::Cancelled;
  });
  // Only the record is registered, with no handle in the job table. Resume and retry therefore
  // have to find the job through its record.
  host_->state()->job_records.with([&](exporter::JobRecordMap& m) { m.emplace("job-1-1", record); });
  fs::create_directories(out_);
  auto messages = std::make_shared<Messages>();
  EXPECT_EQ(call("resume_job", job_args("job-1-1", R"(,"onEvent":"$channel")"), messages),
            R"({"kind":"NothingSelected","message":"没有要重试的文件"})");
  EXPECT_EQ(call("retry_job", job_args("job-1-1", R"(,"onEvent":"$channel")"), messages), R"({"jobId":"job-1-1"})");
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Succeeded");
  // The record began at 1 attempt and the refused resume must not count, so the retry makes it 2.
  EXPECT_EQ(finished->at("data").at("job").at("attempts"), 2);
}

TEST_F(ExportCommands, ConflictAnswers) {
  const auto a = card_file("A.JPG", 2000);
  const auto b = card_file("B.JPG", 3000);
  start();
  struct Case {
    const char* decision;
    bool all;
    // How many conflict events the round must send. An "overwrite" for one file settles A.JPG and
    // leaves B.JPG to be asked, giving 2; with applyToAll the first answer covers both, giving 1;
    // "cancel" ends the round at the first question either way.
    int questions;
    const char* results;  // after answering any later question with skip
    const char* state;
  } cases[] = {
      {"overwrite", false, 2, "A.JPG:Succeeded,B.JPG:Skipped/ConflictSkipped", "Completed"},
      {"overwrite", true, 1, "A.JPG:Succeeded,B.JPG:Succeeded", "Completed"},
      {"skip", false, 2, "A.JPG:Skipped/ConflictSkipped,B.JPG:Skipped/ConflictSkipped", "Completed"},
      {"skip", true, 1, "A.JPG:Skipped/ConflictSkipped,B.JPG:Skipped/ConflictSkipped", "Completed"},
      {"cancel", false, 1, "A.JPG:Cancelled,B.JPG:Cancelled", "Cancelled"},
      {"cancel", true, 1, "A.JPG:Cancelled,B.JPG:Cancelled", "Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.decision) + (c.all ? " for all" : ""));
    // The previous case may have replaced the files, so each one starts again from the two old
    // versions; otherwise the content checks below would prove nothing.
    fs::remove_all(out_);
    put_target("A.JPG", "old A");
    put_target("B.JPG", "old B");
    auto messages = std::make_shared<Messages>();
    const auto id = start_export({a, b}, messages);
    // The answer has to wait for the question, since resolve_conflict gives NoPendingConflict when
    // nothing is being asked.
    ASSERT_TRUE(messages->wait_event("conflict"));
    EXPECT_EQ(call("resolve_conflict",
                   job_args(id, std::string(R"(,"decision":")") + c.decision + R"(","applyToAll":)" +
                                    (c.all ? "true" : "false"))),
              "null");
    if (c.questions == 2) {
      // Waits for the second conflict event; the first is already in the list and would satisfy a
      // plain wait at once.
      ASSERT_TRUE(messages->wait_event("conflict", 2));
      EXPECT_EQ(call("resolve_conflict", job_args(id, R"(,"decision":"skip","applyToAll":false)")), "null");
    }
    auto finished = messages->wait_event("finished");
    ASSERT_TRUE(finished);
    // Counted after finished, when no more questions can come, so a superfluous one is caught as
    // well as a missing one.
    EXPECT_EQ(messages->named("conflict").size(), static_cast<std::size_t>(c.questions));
    EXPECT_EQ(outcomes_of(messages->named("fileDone")), c.results);
    EXPECT_EQ(finished->at("data").at("state"), c.state);
    // A file stands replaced exactly when its result says so.
    const std::string results = c.results;
    EXPECT_EQ(target_content("A.JPG"), results.find("A.JPG:Succeeded") != std::string::npos ? content_["A.JPG"] : "old A");
    EXPECT_EQ(target_content("B.JPG"), results.find("B.JPG:Succeeded") != std::string::npos ? content_["B.JPG"] : "old B");
    EXPECT_EQ(target_names(), (std::vector<std::string>{"A.JPG", "B.JPG"}));
  }
}

TEST_F(ExportCommands, DroppedConnectionIsResumedThenDiscarded) {
  const auto a = card_file("A.JPG", 100000);
  const auto b = card_file("B.JPG", 200000);
  const auto c = card_file("C.JPG", 300000);
  start(R"({"rules":[{"method":"GET","path":"*/B.JPG","action":"close_body","after_bytes":50000,"count":1}]})");
  auto messages = std::make_shared<Messages>();
  const auto id = start_export({a, b, c}, messages);
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("data").at("state"), "Interrupted");
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Succeeded,B.JPG:Failed/ConnectionLost,C.JPG:Failed/ConnectionLost");
  const auto& job = finished->at("data").at("job");
  EXPECT_EQ(job.at("phase"), "Stopped");
  EXPECT_EQ(job.at("unfinished"), 2);
  EXPECT_EQ(job.at("resumable"), 2);
  EXPECT_EQ(target_names(), std::vector<std::string>{"A.JPG"});
  EXPECT_EQ(app::unfinished_file_count(*host_->state()), 2u);
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);

  const auto before = exporter::find_job(host_->state()->jobs, id);
  ASSERT_TRUE(before);
  auto resumed = std::make_shared<Messages>();
  EXPECT_EQ(call("resume_job", job_args(id, R"(,"onEvent":"$channel")"), resumed), R"({"jobId":)" + quoted(id) + "}");
  // The new round has a handle of its own; the replaced one is told to stop.
  EXPECT_TRUE(before->cancel.is_cancelled());
  auto second = resumed->wait_event("finished");
  ASSERT_TRUE(second);
  EXPECT_EQ(json::serialize(resumed->all().front()), R"({"event":"started","data":{"jobId":)" + quoted(id) + R"(,"total":2}})");
  EXPECT_EQ(second->at("data").at("state"), "Completed");
  EXPECT_EQ(outcomes(second->at("data").at("job").at("results").as_array()),
            "A.JPG:Succeeded,B.JPG:Succeeded,C.JPG:Succeeded");
  EXPECT_EQ(second->at("data").at("job").at("attempts"), 2);
  EXPECT_EQ(second->at("data").at("job").at("total"), 3);
  for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) EXPECT_EQ(target_content(name), content_[name]) << name;
  EXPECT_EQ(outcomes(invoke(*host_, "get_export_results", job_args(id)).json.as_array()),
            "B.JPG:Succeeded,C.JPG:Succeeded");

  EXPECT_EQ(call("discard_job", job_args(id)), "null");
  EXPECT_EQ(call("discard_job", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在"})");
  EXPECT_EQ(call("get_export_results", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})");
  EXPECT_EQ(app::unfinished_file_count(*host_->state()), 0u);
}

// Failures that are not a lost connection are never resumed, only retried:
// a busy camera, and a camera path the program refuses to send.
TEST_F(ExportCommands, OtherFailuresAreRetriedNotResumed) {
  const auto a = card_file("A.JPG", 4000);
  const std::string refused = std::string(kContents) + "A.JPG?kind=info";
  // The precheck asks for the size too (twice, the camera being busy), then the round.
  start(R"({"rules":[{"method":"GET","path":"*/A.JPG?kind=info","action":"busy","count":4}]})");
  auto messages = std::make_shared<Messages>();
  const auto id = start_export({a, refused}, messages);
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Failed/DeviceBusy,A.JPG?kind=info:Failed/Other");
  EXPECT_EQ(call("resume_job", job_args(id, R"(,"onEvent":"$channel")"), messages),
            R"({"kind":"NothingSelected","message":"没有要重试的文件"})");

  disconnect();
  EXPECT_EQ(call("retry_job", job_args(id, R"(,"onEvent":"$channel")"), messages),
            R"({"kind":"NotConnected","message":"尚未连接相机"})");
  connect();
  auto retried = std::make_shared<Messages>();
  EXPECT_EQ(call("retry_job", job_args(id, R"(,"onEvent":"$channel")"), retried), R"({"jobId":)" + quoted(id) + "}");
  ASSERT_TRUE(retried->wait_event("finished"));
  EXPECT_EQ(outcomes_of(retried->named("fileDone")), "A.JPG:Succeeded,A.JPG?kind=info:Failed/Other");
  EXPECT_EQ(target_names(), std::vector<std::string>{"A.JPG"});
}

// Another camera connected while the start checks the free space: the round
// still exports from the camera the checks asked, the one its job names.
TEST_F(ExportCommands, ARoundRunsOnTheCameraItsStartChecked) {
  const auto a = card_file("A.JPG", 5000);  // the same path on the camera connected later
  start();
  const std::string first_bytes(3000, 'f');
  FakeHttpCamera first([&](const FakeRequest& r) {
    if (r.target.ends_with("?kind=info")) {
      connect();  // the user switches to the other camera meanwhile
      return FakeReply::json(R"({"filesize":3000})");
    }
    return FakeReply::bytes(first_bytes);
  });
  host_->state()->session.with([&](app::CameraSession& s) {
    s.camera = app::SessionCamera{"uuid:first", "First", "0", first.url(), std::nullopt};
  });
  auto messages = std::make_shared<Messages>();
  start_export({a}, messages);
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "A.JPG:Succeeded");
  EXPECT_TRUE(target_content("A.JPG") == first_bytes) << "the file came from the other camera";
  EXPECT_EQ(first.count("GET " + a), 1u);
  auto attached = json::parse(call("attach_export", R"({"onEvent":"$channel"})"));
  EXPECT_EQ(attached.at("cameraUdn"), "uuid:first");
}

TEST_F(ExportCommands, QuitRemovesPartialFiles) {
  const auto big = card_file("BIG.JPG", 4 << 20);
  start(R"({"rules":[{"method":"GET","path":"*/BIG.JPG","action":"stall_body","after_bytes":262144,"ms":2000}]})");
  auto messages = std::make_shared<Messages>();
  start_export({big}, messages);
  ASSERT_TRUE(messages->wait_event("progress"));
  const auto during = target_names();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".kova-part-", 0), 0u);

  EXPECT_EQ(call("quit_app", "{}"), "null");
  EXPECT_EQ(app_->exits, std::vector<int>{0});
  EXPECT_TRUE(target_names().empty());
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("data").at("state"), "Cancelled");
  EXPECT_EQ(outcomes_of(messages->named("fileDone")), "BIG.JPG:Cancelled");
  EXPECT_TRUE(target_names().empty());
}

namespace {

// Records like RecordingChannels, and holds the round (its worker waits in
// the send) at its first progress message until let go.
class HoldingChannels : public app::ChannelFactory {
 public:
  // held_ is initialized from go_, which works because go_ is declared before it; members are
  // initialized in declaration order, whatever this list says.
  explicit HoldingChannels(std::shared_ptr<Messages> to) : to_(std::move(to)), held_(go_.get_future().share()) {}
  Result<app::ChannelPtr, std::string> from_arg(const json::value&) override {
    struct Channel : app::Channel {
      // A plain pointer, so the factory has to outlive its channels. The test keeps its own shared
      // pointer to the factory until the round has finished.
      HoldingChannels* owner;
      void send(json::value message) override {
        // The && leaves the flag alone for other events, and exchange lets exactly one progress
        // message through as the first, even with several channels or threads.
        const bool first_progress = message.at("event") == "progress" && !owner->holding_.exchange(true);
        // The message is recorded before the wait begins. In the other order the test would wait
        // for a progress event that is itself held back, and would never reach release.
        owner->to_->push(std::move(message));
        if (first_progress) owner->held_.wait();
      }
    };
    auto c = std::make_shared<Channel>();
    c->owner = this;
    return app::ChannelPtr(c);
  }
  // May be called once: a second set_value on the same promise throws. A progress message sent
  // after this does not wait.
  void release() { go_.set_value(); }

 private:
  std::shared_ptr<Messages> to_;
  std::promise<void> go_;
  std::shared_future<void> held_;
  std::atomic<bool> holding_{false};
};

}  // namespace

// A job discarded while its round still downloads: the round goes on until it
// notices the cancellation, and until then it counts as running, so no
// deletion starts beside its download and the quit guard still asks.
TEST_F(ExportCommands, DiscardedRoundCountsAsRunningUntilItEnds) {
  const auto big = card_file("BIG.JPG", 1 << 20);
  const auto other = card_file("OTHER.JPG", 100);
  start();
  auto messages = std::make_shared<Messages>();
  auto channels = std::make_shared<HoldingChannels>(messages);
  // The reply is ignored; the test takes the job id from the progress message instead. The command
  // is invoked directly here because call has no way to pass a channel factory.
  app::ReplyHandle reply([](app::Reply) {});
  host_->invoke("start_export", json::parse(export_args({big})).as_object(), reply, channels);
  auto progress = messages->wait_event("progress");  // the round is held inside its download
  ASSERT_TRUE(progress);
  const std::string id(progress->at("data").at("jobId").as_string());
  EXPECT_EQ(call("discard_job", job_args(id)), "null");

  const std::string refused = R"({"kind":"ExportRunning","message":"正在导出：相机会拒绝与下载并发的删除，等它跑完再删"})";
  const std::string delete_other = R"({"paths":[")" + other + R"("],"onEvent":"$channel"})";
  // OTHER.JPG is not part of the export, so the refusal comes from the running round as a whole
  // and not from a clash over one file.
  EXPECT_EQ(call("delete_contents", delete_other), refused);
  EXPECT_TRUE(fs::exists(card_path("OTHER.JPG")));
  EXPECT_EQ(app::running_job_count(*host_->state()), 1u);
  // True means the close request was held back. The discarded job has left the table, so this has
  // to rest on the count of running rounds.
  EXPECT_TRUE(app::on_close_requested(*host_->state(), *app_));
  // No job command finds the discarded job meanwhile.
  EXPECT_EQ(call("cancel_export", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})");
  EXPECT_EQ(call("get_export_results", job_args(id)), R"({"kind":"UnknownJob","message":"任务不存在或已结束"})");

  // The round resumes from its send, notices the cancellation that discard_job made and ends as
  // Cancelled.
  channels->release();
  auto finished = messages->wait_event("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->at("data").at("state"), "Cancelled");
  EXPECT_EQ(app::running_job_count(*host_->state()), 0u);
  EXPECT_FALSE(host_->state()->exports_busy.load());
  EXPECT_TRUE(host_->state()->jobs.with([](app::JobTable& t) { return t.empty(); }));
  // The very arguments refused above are now accepted, so the refusal depended on the running
  // round and nothing else.
  EXPECT_EQ(call("delete_contents", delete_other), "null");
  EXPECT_FALSE(fs::exists(card_path("OTHER.JPG")));
  EXPECT_TRUE(target_names().empty());
}

namespace {

// A progress channel whose first send throws, as a broken invariant would.
class ThrowingChannels : public app::ChannelFactory {
 public:
  Result<app::ChannelPtr, std::string> from_arg(const json::value&) override {
    struct Channel : app::Channel {
      bool thrown = false;
      void send(json::value) override {
        // exchange returns the old value, so the first send throws and later ones on the same
        // channel do nothing. Messages sent during clean-up therefore raise no second exception.
        if (!std::exchange(thrown, true)) throw std::runtime_error("the round broke");
      }
    };
    return app::ChannelPtr(std::make_shared<Channel>());
  }
};

}  // namespace

// An exception escaping a round's task is not swallowed: it goes through the
// panic path (exit status 101 with the panic text), as for command tasks.
// No camera is needed (nor started: a child process of the dying test would
// keep its pipe open): the round breaks at its first message.
TEST_F(ExportCommands, AnExceptionEscapingARoundPanics) {
  // In this style the child runs the test program anew up to the death statement instead of
  // continuing from a bare fork, which matters because the host starts threads. SetUp runs in the
  // child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string a = std::string(kContents) + "A.JPG";
  // The host is created inside the statement, so it exists in the child alone. The parent only
  // checks the exit status and looks for the exception's text in the child's error output. The
  // sleep gives the round time to fail; if it ends without a panic, the child does not exit with
  // 101 and the test fails.
  EXPECT_EXIT(
      {
        host_ = std::make_unique<app::Host>(app_, 2);
        host_->state()->session.with([&](app::CameraSession& s) {
          // Filled in by hand since connect takes the URL from sim_, which is null here. The
          // session only has to look connected for start_export to accept the job.
          s.camera = app::SessionCamera{"uuid:none", "None", "0", "http://127.0.0.1:9", std::nullopt};
          s.connection_state = app::ConnectionState::Connected;
        });
        app::ReplyHandle reply([](app::Reply) {});
        host_->invoke("start_export", json::parse(export_args({a})).as_object(), reply,
                      std::make_shared<ThrowingChannels>());
        std::this_thread::sleep_for(kPatience);
      },
      ::testing::ExitedWithCode(101), "the round broke");
}
