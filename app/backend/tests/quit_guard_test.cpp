// The quit guard's decisions over the job registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/json.hpp>

#include "kova_export/publish.hpp"
#include "quit_guard.hpp"
#include "router.hpp"
#include "state.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace kova;
using namespace kova::app;

namespace {

// Checks when a quit, a window close or an exit is held back because jobs are running or files
// have failed, and what a confirmed quit does to jobs and temporary files. fill() puts jobs and
// records into an AppState, the guard functions run on it, and RecordingApp keeps the exit codes
// and events they send so that the tests can compare them. The cancel tokens returned by fill()
// show afterwards which jobs were stopped.
class RecordingApp : public AppHandle {
 public:
  void exit(int code) override { exits.push_back(code); }
  void emit(std::string_view event, json::value payload) override {
    events.push_back(std::string(event) + " " + json::serialize(payload));
  }
  fs::path log_dir() const override { return {}; }

  std::vector<int> exits;
  std::vector<std::string> events;
};

// The tokens are taken from the handles put into the job table. A copy shares its state with the
// original, so cancelling through the table shows here.
struct Jobs {
  std::vector<CancelToken> running;  // in the table, not listed as finished
  std::vector<CancelToken> listed;   // in the table and in the finished list
};

// A state with `running` running jobs, `listed` finished jobs still in the
// table, and one job record holding `failed` failed files (plus one that
// succeeded, which never counts).
Jobs fill(AppState& state, int running, int listed, int failed) {
  Jobs out;
  auto add = [&](const std::string& id, bool finished) {
    auto h = exporter::JobHandle::fresh();
    // Every job enters the table, finished or not; being in the finished list as well is what
    // takes it out of the running count.
    state.jobs.with([&](exporter::JobTable& t) { t.emplace(id, h); });
    if (finished) state.finished_jobs.with([&](exporter::FinishedJobs& f) { (void)f.push(id); });
    (finished ? out.listed : out.running).push_back(h.cancel);
  };
  for (int i = 0; i < running; ++i) add("job-1-" + std::to_string(i), false);
  for (int i = 0; i < listed; ++i) add("job-2-" + std::to_string(i), true);
  if (failed > 0) {
    std::vector<std::string> paths{"/ok"};
    for (int i = 0; i < failed; ++i) paths.push_back("/f" + std::to_string(i));
    // This id is not in the job table, so the record adds to the unfinished files but not to the
    // running jobs. With failed = 2 it holds /ok, /f0 and /f1, and two of them count.
    auto record = exporter::make_job_record("job-3-0", {}, paths);
    record->with([&](exporter::JobRecord& r) {
      (void)exporter::job_record_result(r, exporter::FileResult::succeeded("/ok", 1));
      for (int i = 0; i < failed; ++i)
        (void)exporter::job_record_result(
            r, exporter::FileResult::failed("/f" + std::to_string(i), exporter::FailureReason::DiskFull));
    });
    state.job_records.with([&](exporter::JobRecordMap& m) { m.emplace("job-3-0", record); });
  }
  return out;
}

int cancelled(const std::vector<CancelToken>& tokens) {
  int n = 0;
  for (const auto& t : tokens) n += t.is_cancelled();
  return n;
}

}  // namespace

// Runs each case through the four ways out: exit, restart, close and menu. Work is pending if jobs
// run or files have failed and the user has not confirmed yet.
TEST(QuitGuard, Decisions) {
  struct Case {
    const char* name;
    int running, listed, failed;
    bool confirmed;
    std::optional<const char*> payload;  // the event when work is pending and unconfirmed
  } cases[] = {
      {"nothing", 0, 0, 0, false, std::nullopt},
      {"one running job", 1, 0, 0, false, R"({"runningJobs":1,"unfinishedFiles":0})"},
      {"failed files of a finished job", 0, 0, 2, false, R"({"runningJobs":0,"unfinishedFiles":2})"},
      {"a job both in the table and listed as finished", 0, 1, 0, false, std::nullopt},
      {"running, listed and failed", 2, 1, 3, false, R"({"runningJobs":2,"unfinishedFiles":3})"},
      {"confirmed", 1, 0, 2, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with an expected payload is a pending one, so the table needs no separate flag. The
    // same event is expected from all four ways out.
    const bool pending = c.payload.has_value();
    const std::vector<std::string> event =
        pending ? std::vector<std::string>{std::string("quit://requested ") + *c.payload} : std::vector<std::string>{};

    auto state = make_app_state();
    fill(*state, c.running, c.listed, c.failed);
    state->quit_confirmed = c.confirmed;
    // Counts table entries that are not listed as finished: with 2 running and 1 listed the table
    // holds 3 and the result is 2.
    EXPECT_EQ(running_job_count(*state), static_cast<std::uint64_t>(c.running));

    RecordingApp exit_app;
    // True means that the exit is held back.
    EXPECT_EQ(on_app_event_exit(*state, exit_app, 0), pending);
    EXPECT_EQ(exit_app.events, event);

    // The restart code is never held back, but the front end still hears of it.
    RecordingApp restart_app;
    EXPECT_FALSE(on_app_event_exit(*state, restart_app, kRestartExitCode));
    EXPECT_EQ(restart_app.events, event);

    // Uses the state that the exit and restart calls have already seen, so it also shows that they
    // did not mark the quit as confirmed.
    RecordingApp close_app;
    EXPECT_EQ(on_close_requested(*state, close_app), pending);
    EXPECT_EQ(close_app.events, event);

    // The menu path gets a state of its own because it may set quit_confirmed and cancel jobs.
    auto menu_state = make_app_state();
    auto jobs = fill(*menu_state, c.running, c.listed, c.failed);
    menu_state->quit_confirmed = c.confirmed;
    RecordingApp menu_app;
    on_quit_menu(*menu_state, menu_app);
    EXPECT_EQ(menu_app.events, event);
    // With nothing pending the menu quits at once: one exit with code 0, the flag set and running
    // jobs cancelled. In the "confirmed" case that is 1 job, although its failed files remain.
    // Finished jobs are left alone in every case.
    EXPECT_EQ(menu_app.exits, pending ? std::vector<int>{} : std::vector<int>{0});
    EXPECT_EQ(menu_state->quit_confirmed.load(), !pending);
    EXPECT_EQ(cancelled(jobs.running), pending ? 0 : c.running);
    EXPECT_EQ(cancelled(jobs.listed), 0);
  }
}

TEST(QuitGuard, ConfirmedQuitCancelsRunningJobsAndRemovesPartialFiles) {
  auto state = make_app_state();
  auto jobs = fill(*state, 2, 1, 1);

  // The process id keeps test runs that happen at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("kova-quit-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // `part` stays in scope to the end of the test, so when its file is found missing below, the
  // quit removed it and not the destructor.
  auto part = exporter::TempFile::create(dir.string());
  ASSERT_TRUE(part);
  const std::string part_path = part->path();
  const fs::path published = dir / "IMG_0001.JPG";
  {
    auto done = exporter::TempFile::create(dir.string());
    ASSERT_TRUE(done);
    // A published file is no longer temporary; it has to survive both the end of this scope and
    // the quit.
    ASSERT_TRUE(done->publish(published.string(), exporter::PublishMode::NoReplace));
  }
  const fs::path foreign = dir / ".kova-part-AAAAAA";  // not this process's: left alone
  { std::ofstream(foreign) << "x"; }

  RecordingApp app;
  // Confirming goes ahead despite 2 running jobs and 1 failed file, and sends no further event to
  // the front end.
  confirm_quit(*state, app);
  EXPECT_TRUE(state->quit_confirmed.load());
  EXPECT_EQ(app.exits, std::vector<int>{0});
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(cancelled(jobs.running), 2);
  EXPECT_EQ(cancelled(jobs.listed), 0);
  EXPECT_FALSE(fs::exists(part_path));
  EXPECT_TRUE(fs::exists(published));
  EXPECT_TRUE(fs::exists(foreign));
  // The list of live temporary files is emptied too, while `part` itself still exists.
  EXPECT_TRUE(exporter::live_temporary_files().empty());

  // Once confirmed, nothing holds the window or the exit back any more.
  RecordingApp later;
  // The failed file is still on record here, so it is the confirmed flag that lets the close and
  // the exit through.
  EXPECT_FALSE(on_close_requested(*state, later));
  EXPECT_FALSE(on_app_event_exit(*state, later, 0));
  EXPECT_TRUE(later.events.empty());
  fs::remove_all(dir);
}
