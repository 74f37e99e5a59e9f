// The messages of a round, the progress throttle, the conflict exchange and
// the round task with its guard.
#include "kova_export/round.hpp"

#include <boost/asio/detached.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "kova_export/events.hpp"
#include "kova_export/json.hpp"
#include "kova_export/publish.hpp"
#include "kova_export/round_events.hpp"
#include "support/fake_camera_source.hpp"

namespace kova::exporter {
namespace {

using test::FakeCameraSource;
using test::pattern;
using test::RecordingChannel;
using test::ScratchDir;

// The last segments are the names the files get in the target folder; the conflict tests put files
// there under these names first.
const std::string kA = "/ccapi/ver110/contents/sd/100CANON/IMG_0001.JPG";
const std::string kB = "/ccapi/ver110/contents/sd/100CANON/IMG_0002.JPG";

TEST(ExportEvents, ProgressIsThinnedToOneMessagePer100ms) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point(seconds(100));
  // Counted from the last message sent: 0 goes out, 40 and 90 are too soon, 120 goes out, 150 is
  // only 30 ms later, and 100 lies before it. That makes two messages.
  std::vector<milliseconds> at = {0ms, 40ms, 90ms, 120ms, 150ms, 100ms};  // the last one runs backwards
  std::size_t next = 0;
  RecordingChannel ch;
  // The clock hands out the next time at each reading, so the sink has to read it once per
  // progress call; a second reading would shift the times and run past the end of the list.
  ChannelExportSink sink("job-1-0", nullptr, ch.channel(), [&] { return t0 + at[next++]; });
  for (std::size_t i = 0; i < at.size(); ++i) sink.progress(0, 2, kA, i * 10, 100);
  ASSERT_EQ(ch.messages->size(), 2u);
  EXPECT_EQ((*ch.messages)[0],
            R"({"event":"progress","data":{"jobId":"job-1-0","completed":0,"total":2,"currentFile":")" + kA +
                R"(","bytesTransferred":0,"fileBytes":100}})");
  // Bytes are i * 10, so 30 marks the fourth call, the one at 120 ms.
  EXPECT_NE((*ch.messages)[1].find(R"("bytesTransferred":30)"), std::string::npos);
}

TEST(ExportEvents, ConflictMessageShape) {
  // Comparing the text fixes the order of the keys as well as their values.
  EXPECT_EQ(boost::json::serialize(export_event_json(event::Conflict{"job-9-3", "IMG_0001.JPG", "/x/IMG_0001.JPG"})),
            R"({"event":"conflict","data":{"jobId":"job-9-3","cameraFileName":"IMG_0001.JPG","targetPath":"/x/IMG_0001.JPG"}})");
}

TEST(ConflictExchange, AnswersAndTheirCodes) {
  using D = ConflictDecision;
  EXPECT_EQ(answer_for(D::Overwrite, false), ConflictAnswer::OverwriteOnce);
  EXPECT_EQ(answer_for(D::Overwrite, true), ConflictAnswer::OverwriteAll);
  EXPECT_EQ(answer_for(D::Skip, false), ConflictAnswer::SkipOnce);
  EXPECT_EQ(answer_for(D::Skip, true), ConflictAnswer::SkipAll);
  // Cancel has no "all" form: it ends the round whether the flag is set or not.
  EXPECT_EQ(answer_for(D::Cancel, false), ConflictAnswer::Cancel);
  EXPECT_EQ(answer_for(D::Cancel, true), ConflictAnswer::Cancel);
}

// One question with both its parties: the asker sends it over the channel and leaves a sender in
// the slot, and the test answers through that slot. The asker is built from the members above it,
// so it has to be declared last.
struct AskFixture {
  boost::asio::io_context io;
  CancelToken token;
  std::shared_ptr<ConflictSlot> slot = std::make_shared<ConflictSlot>();
  RecordingChannel ch;
  ChannelConflictAsker asker{"job-1-0", token, slot, ch.channel()};

  ConflictAnswer ask() { return test::run(io, asker.ask(ConflictRequest{"/x/A.JPG", "A.JPG"})); }
};

TEST(ConflictExchange, OneAnswerPerQuestion) {
  AskFixture f;
  std::vector<ResolveOutcome> replies;
  *f.ch.on_message = [&](const std::string&) {
    // Answered from another party later on, through the executor.
    boost::asio::post(f.io, [&] {
      // The first answer takes the sender out of the slot, so the second finds nobody to answer
      // and does not replace SkipAll.
      replies.push_back(resolve_pending_conflict(*f.slot, ConflictAnswer::SkipAll));
      replies.push_back(resolve_pending_conflict(*f.slot, ConflictAnswer::OverwriteOnce));
    });
  };
  EXPECT_EQ(f.ask(), ConflictAnswer::SkipAll);
  EXPECT_EQ(replies, (std::vector<ResolveOutcome>{ResolveOutcome::Delivered, ResolveOutcome::NoPendingConflict}));
  EXPECT_EQ(f.ch.names(), std::vector<std::string>{"conflict"});

  // An answer given before the wait begins is not lost.
  *f.ch.on_message = [&](const std::string&) { resolve_pending_conflict(*f.slot, ConflictAnswer::OverwriteOnce); };
  // Here the answer comes from within the sending of the message. The sender must therefore stand
  // in the slot before the question goes out.
  EXPECT_EQ(f.ask(), ConflictAnswer::OverwriteOnce);
}

TEST(ConflictExchange, CancellationEndsTheWaitWithCancel) {
  AskFixture f;
  *f.ch.on_message = [&](const std::string&) { boost::asio::post(f.io, [&] { f.token.cancel(); }); };
  EXPECT_EQ(f.ask(), ConflictAnswer::Cancel);
  // The sender stays in the slot, but nobody waits on it any more.
  EXPECT_EQ(resolve_pending_conflict(*f.slot, ConflictAnswer::SkipOnce), ResolveOutcome::NoPendingConflict);
  // The call before took the abandoned sender out, so this one finds the slot empty; an answering
  // party gets the same reply in both cases.
  EXPECT_EQ(resolve_pending_conflict(*f.slot, ConflictAnswer::SkipOnce), ResolveOutcome::NoPendingConflict);

  // A token cancelled before the question: Cancel at once.
  EXPECT_EQ(f.ask(), ConflictAnswer::Cancel);

  // A sender dropped without an answer (the handle went away).
  AskFixture g;
  *g.ch.on_message = [&](const std::string&) {
    // Resetting the sender destroys it without an answer. The wait has to notice that, or the
    // round would hang on a question nobody can answer any more.
    boost::asio::post(g.io, [&] { g.slot->with([](std::optional<ConflictSender>& s) { s.reset(); }); });
  };
  EXPECT_EQ(g.ask(), ConflictAnswer::Cancel);
}

// Everything a round needs, kept by the test so that it can look at each part afterwards. A round
// works on the fixture's own members, so the fixture must outlive it.
struct RoundFixture {
  // Held by pointer so that a test can destroy the executor, and the round suspended on it, while
  // the rest of the fixture lives on.
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  std::shared_ptr<FakeCameraSource> cam = std::make_shared<FakeCameraSource>();
  ScratchDir dir;
  RecordingChannel ch;
  // The round gets this handle through its context and shares its state: the test cancels, answers
  // questions and reads results through its own one.
  JobHandle handle = JobHandle::fresh();
  // Counts the calls of the round's end callback; exactly one is expected however the round ends.
  int ended = 0;

  // job_paths are the files the job's record holds, round_paths those this round goes through.
  // Without a policy a name that is taken leads to a question.
  RoundContext context(std::vector<std::string> job_paths, std::vector<std::string> round_paths,
                       std::optional<ConflictPolicy> policy = std::nullopt) {
    job = make_job_record("job-1-0", ExportTarget{ExportTarget::Kind::Path, dir.path()}, std::move(job_paths));
    RoundContext ctx{"job-1-0", job, ch.channel(), cam, Folder{dir.path()}, std::move(round_paths), policy, handle,
                     [this] { ++ended; }};
    // A clock that stands still: only the first progress message of a round
    // goes out, however slowly the machine runs the test.
    ctx.clock = [] { return std::chrono::steady_clock::time_point{}; };
    return ctx;
  }
  // Set by context(), so it can be read only after that call.
  SharedJobRecord job;
};

// The path is put in as it stands, without JSON escaping, which suits only paths that need none,
// like kA and kB.
std::string result_json(const std::string& path, std::uint64_t bytes) {
  return R"({"path":")" + path + R"(","outcome":"Succeeded","failureReason":null,"verified":true,"bytesTransferred":)" +
         std::to_string(bytes) + "}";
}

TEST(Round, MessagesOfARoundByteForByte) {
  RoundFixture f;
  // 1024 bytes arrive in a single chunk, so the one progress message already reports the whole
  // file.
  f.cam->add(kA, pattern(1024, 1));
  test::run(*f.io, run_round(f.context({kA}, {kA})));
  const std::vector<std::string> expected = {
      R"({"event":"started","data":{"jobId":"job-1-0","total":1}})",
      R"({"event":"progress","data":{"jobId":"job-1-0","completed":0,"total":1,"currentFile":")" + kA +
          R"(","bytesTransferred":1024,"fileBytes":1024}})",
      R"({"event":"fileDone","data":{"jobId":"job-1-0","result":)" + result_json(kA, 1024) + "}}",
      R"({"event":"finished","data":{"jobId":"job-1-0","state":"Completed","summary":{"succeeded":1,"failed":0,"skipped":0,"cancelled":0},)"
      R"("job":{"jobId":"job-1-0","attempts":1,"phase":"Settled","succeeded":1,"total":1,"unfinished":0,"resumable":0,"results":[)" +
          result_json(kA, 1024) + "]}}}",
  };
  EXPECT_EQ(*f.ch.messages, expected);
  // The end is kept in three places: the results behind the handle, the last state in the job's
  // record, and the callback. A party that saw no message can still learn it from the first two.
  EXPECT_EQ(job_results_snapshot(f.handle.results), std::vector<FileResult>{FileResult::succeeded(kA, 1024)});
  EXPECT_EQ(f.job->with([](JobRecord& r) { return r.last_state; }), RunState::Completed);
  EXPECT_EQ(f.ended, 1);
}

TEST(Round, ConflictsAnsweredOverTheSlot) {
  struct Case {
    const char* name;
    ConflictDecision decision;
    bool all;
    std::vector<std::string> events;
    RunState state;
  };
  // Both names are taken. "Skip all" settles the second file without asking, "skip once" leads to
  // a second question, and "cancel" closes the second file with its own fileDone but no question.
  // In each row every file gets one fileDone before finished.
  const std::vector<Case> cases = {
      {"skip all", ConflictDecision::Skip, true, {"started", "conflict", "fileDone", "fileDone", "finished"},
       RunState::Completed},
      {"skip once", ConflictDecision::Skip, false,
       {"started", "conflict", "fileDone", "conflict", "fileDone", "finished"}, RunState::Completed},
      {"cancel", ConflictDecision::Cancel, true, {"started", "conflict", "fileDone", "fileDone", "finished"},
       RunState::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoundFixture f;
    f.cam->add(kA, pattern(10, 1));
    f.cam->add(kB, pattern(10, 2));
    test::write_file(f.dir / "IMG_0001.JPG", {'1'});
    test::write_file(f.dir / "IMG_0002.JPG", {'2'});
    int questions = 0;
    *f.ch.on_message = [&](const std::string& m) {
      if (m.find(R"("event":"conflict")") == std::string::npos) return;
      if (questions++ == 0) {
        EXPECT_EQ(m, R"({"event":"conflict","data":{"jobId":"job-1-0","cameraFileName":"IMG_0001.JPG","targetPath":")" +
                         (f.dir / "IMG_0001.JPG") + R"("}})");
      }
      // Posted, so that the answer comes after the message was sent, as from a separate party.
      boost::asio::post(*f.io, [&] {
        EXPECT_EQ(resolve_pending_conflict(*f.handle.pending_conflict, answer_for(c.decision, c.all)),
                  ResolveOutcome::Delivered);
      });
    };
    test::run(*f.io, run_round(f.context({kA, kB}, {kA, kB})));
    EXPECT_EQ(f.ch.names(), c.events);
    EXPECT_NE(f.ch.messages->back().find(std::string(R"("state":")") + std::string(state_name(c.state))),
              std::string::npos);
    // Neither skip nor cancel may touch the file that was there first.
    EXPECT_EQ(test::read_file(f.dir / "IMG_0001.JPG"), (Bytes{'1'}));
    // The conflict is settled before the camera is asked for a size, so files that are not
    // exported cost no request.
    EXPECT_TRUE(f.cam->info_requests.empty());
  }
}

TEST(Round, CancelWhileAQuestionIsPending) {
  RoundFixture f;
  f.cam->add(kA, pattern(10, 1));
  test::write_file(f.dir / "IMG_0001.JPG", {'1'});
  *f.ch.on_message = [&](const std::string& m) {
    if (m.find(R"("event":"conflict")") != std::string::npos)
      boost::asio::post(*f.io, [&] { f.handle.cancel.cancel(); });
  };
  test::run(*f.io, run_round(f.context({kA}, {kA})));
  EXPECT_EQ(job_results_snapshot(f.handle.results), std::vector<FileResult>{FileResult::cancelled(kA)});
  // The cancelled round no longer waits, so a late answer is turned away instead of being reported
  // as delivered.
  EXPECT_EQ(resolve_pending_conflict(*f.handle.pending_conflict, ConflictAnswer::OverwriteOnce),
            ResolveOutcome::NoPendingConflict);
  EXPECT_EQ(f.job->with([](JobRecord& r) { return r.last_state; }), RunState::Cancelled);
}

TEST(Round, TheGuardCompletesARoundThatEndsWithALedgerError) {
  RoundFixture f;
  f.cam->add(kA, pattern(10, 1));
  f.cam->add(kB, pattern(10, 2));
  // The round names kA twice while the job holds it once, which the bookkeeping refuses. Overwrite
  // is set so that no question comes in between.
  test::run(*f.io, run_round(f.context({kA, kB}, {kA, kA, kB}, ConflictPolicy::Overwrite)));
  EXPECT_EQ(f.ch.names(), (std::vector<std::string>{"started", "progress", "fileDone", "fileDone", "finished"}));
  // The summary is all zeros although fileDone messages went out: a round that ends this way
  // counts none of its files.
  EXPECT_NE(f.ch.messages->back().find(
                R"("state":"Failed","summary":{"succeeded":0,"failed":0,"skipped":0,"cancelled":0})"),
            std::string::npos);
  EXPECT_TRUE(job_results_snapshot(f.handle.results).empty());
  EXPECT_EQ(f.job->with([](JobRecord& r) { return r.last_state; }), RunState::Failed);
  EXPECT_EQ(f.ended, 1);
}

TEST(Round, ADroppedTaskLeavesNoTemporaryFileAndIsCompleted) {
  RoundFixture f;
  f.cam->add(kA, pattern(300000, 1));
  // The download stops after its first chunk of 300000 bytes, so a progress message has gone out
  // and a temporary file exists when the round is dropped.
  f.cam->files[kA].stall_at = f.cam->chunk_size;
  boost::asio::co_spawn(*f.io, run_round(f.context({kA, kB}, {kA, kB})), boost::asio::detached);
  // poll runs what is ready without waiting and returns 0 once only the stall is left; run would
  // block on it.
  while (f.io->poll() > 0) {
  }
  ASSERT_TRUE(f.dir.has_temporary_files());  // the download is under way
  f.io.reset();                              // the task is dropped with its executor
  EXPECT_TRUE(f.dir.entries().empty());
  EXPECT_TRUE(live_temporary_files().empty());
  // No coroutine runs any more at this point, so the last three messages can come only from
  // destructors: each file is closed with a fileDone, kB too, which was never begun, and then the
  // round itself.
  EXPECT_EQ(f.ch.names(), (std::vector<std::string>{"started", "progress", "fileDone", "fileDone", "finished"}));
  auto results = f.job->with([](JobRecord& r) { return job_snapshot(r).results; });
  ASSERT_EQ(results.size(), 2u);
  // The failure reports 0 bytes although a chunk had arrived.
  EXPECT_EQ(results[0], FileResult::failed(kA, FailureReason::Other, 0, std::string(kRoundEndedEarly)));
  EXPECT_EQ(f.ended, 1);
}

// The round's message path as a page that comes back sees it: the question
// asked and not yet followed by its file's end, the messages after the
// takeover on the new channel only, and a held finished message leaving on
// the channel that holds the round when its end is booked.
TEST(RoundEvents, APageTakingTheRoundOverGetsWhatFollows) {
  auto conflict = [](const char* name) -> ExportEvent { return event::Conflict{"job-1-0", name, std::string("/t/") + name}; };
  // It names kA, while the questions are about A.JPG and B.JPG: any fileDone clears the waiting
  // question, without the names being compared.
  auto done = []() -> ExportEvent { return event::FileDone{"job-1-0", FileResult::cancelled(kA)}; };
  auto finished = []() -> ExportEvent { return event::Finished{"job-1-0", RunState::Completed, {}, {}}; };
  struct Case {
    const char* what;
    std::vector<ExportEvent> before;  // sent before the takeover
    const char* question;                    // the question reported, "" for none
  } cases[] = {
      {"nothing asked", {}, ""},
      {"a question waiting", {conflict("A.JPG")}, "A.JPG"},
      {"a question whose file ended", {conflict("A.JPG"), done()}, ""},
      {"the next file's question", {conflict("A.JPG"), done(), conflict("B.JPG")}, "B.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingChannel old_page, new_page;
    RoundEvents events;
    events.bind(old_page.channel());
    for (const auto& m : c.before) events.send(m);
    int looked = 0;
    // The callback runs once within the takeover, before take_over returns, which lets a caller
    // read other state at the moment the channel changes.
    auto taken = events.take_over(new_page.channel(), [&] { ++looked; });
    EXPECT_FALSE(taken.ended);
    EXPECT_EQ(looked, 1);
    EXPECT_EQ(taken.question ? taken.question->camera_file_name : "", c.question);
    if (taken.question) {
      EXPECT_EQ(taken.question->target_path, std::string("/t/") + c.question);
    }
    events.send(done());
    events.send(finished());  // held until the end is booked
    // finished was sent but does not show yet; end() below lets it out, on the channel bound at
    // that time.
    EXPECT_EQ(new_page.names(), std::vector<std::string>{"fileDone"});
    events.end();
    EXPECT_EQ(new_page.names(), (std::vector<std::string>{"fileDone", "finished"}));
    // The old page keeps exactly what it got before the takeover: nothing is sent to both.
    EXPECT_EQ(old_page.messages->size(), c.before.size());
  }
  // After the end nothing is taken over: the page reads the job's record instead.
  RecordingChannel late;
  RoundEvents ended;
  // end() needs neither a channel nor a held message before it.
  ended.end();
  // No callback is passed, as an ended round has nothing to hand over; the late channel is not
  // bound either, so the send below reaches nobody.
  EXPECT_TRUE(ended.take_over(late.channel(), nullptr).ended);
  ended.send(done());
  EXPECT_TRUE(late.messages->empty());
}

}  // namespace
}  // namespace kova::exporter
