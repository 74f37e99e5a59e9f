/*
 * Tests delete runs against a fake camera and a recording channel: which outcome a camera answer
 * becomes, the exact JSON messages, when the run stops asking the camera, and that a slot admits
 * one run at a time. Answers are planted in the fake's files or through its on_delete hook before
 * the run; the checks then read the summary, the recorded messages and the requested paths.
 */
#include "kova_export/delete.hpp"

#include <gtest/gtest.h>

#include "support/fake_camera_source.hpp"

namespace kova::exporter {
namespace {

using test::FakeCameraSource;
using test::RecordingChannel;

std::string path(int i) { return "/ccapi/ver110/contents/sd/100CANON/IMG_000" + std::to_string(i) + ".JPG"; }

TEST(DeleteRun, OutcomesByCameraAnswer) {
  struct Case {
    const char* name;
    std::optional<CameraError> answer;
    DeleteOutcome outcome;
  };
  // No answer planted means the delete succeeds. The protocol and authentication errors share the
  // outcome Failed.
  const std::vector<Case> cases = {
      {"deleted", std::nullopt, DeleteOutcome::Deleted},
      {"not found", CameraError::not_found("x"), DeleteOutcome::AlreadyGone},
      {"protected", CameraError::content_protected("file protected"), DeleteOutcome::Protected},
      {"no card", CameraError::storage_unavailable("x"), DeleteOutcome::StorageUnavailable},
      {"busy", CameraError::retryable("busy"), DeleteOutcome::Busy},
      {"lost", CameraError::connection_lost("reset"), DeleteOutcome::Interrupted},
      {"protocol", CameraError::protocol(500, "x"), DeleteOutcome::Failed},
      {"authentication", CameraError::authentication_required(), DeleteOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    FakeCameraSource cam;
    cam.add(path(1), {});
    cam.files[path(1)].delete_error = c.answer;
    RecordingChannel ch;
    ChannelDeleteReporter reporter(ch.channel());
    auto summary = test::run(io, run_delete(cam, {path(1)}, CancelToken(), reporter));
    EXPECT_EQ(summary.total, 1u);
    // Started, one fileDone and finished, so the message about the file is at index 1.
    ASSERT_EQ(ch.messages->size(), 3u);
    EXPECT_EQ((*ch.messages)[1], R"({"event":"fileDone","data":{"done":1,"total":1,"path":")" + path(1) +
                                     R"(","outcome":")" + std::string(delete_outcome_name(c.outcome)) + R"("}})");
  }
}

TEST(DeleteRun, MessagesOfAWholeRun) {
  boost::asio::io_context io;
  FakeCameraSource cam;
  for (int i = 1; i <= 3; ++i) cam.add(path(i), {});
  RecordingChannel ch;
  ChannelDeleteReporter reporter(ch.channel());
  auto summary = test::run(io, run_delete(cam, {path(1), path(2), path(3)}, CancelToken(), reporter));
  EXPECT_EQ(summary.deleted, 3u);
  // One started, three fileDone and one finished: index 3 is the third file's message, where done
  // has reached total.
  ASSERT_EQ(ch.messages->size(), 5u);
  EXPECT_EQ(ch.messages->front(), R"({"event":"started","data":{"total":3}})");
  EXPECT_EQ((*ch.messages)[3],
            R"({"event":"fileDone","data":{"done":3,"total":3,"path":")" + path(3) + R"(","outcome":"Deleted"}})");
  EXPECT_EQ(ch.messages->back(),
            R"({"event":"finished","data":{"summary":{"total":3,"deleted":3,"alreadyGone":0,"protected":0,)"
            R"("storageUnavailable":0,"busy":0,"interrupted":0,"cancelled":0,"failed":0}}})");
}

TEST(DeleteRun, StopsRequestingAfterALostConnectionOrACancel) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::function<void(FakeCameraSource&, CancelToken&)> setup;
    std::vector<std::string> requested;
    std::vector<std::string> file_done;  // outcomes that got a message
    DeleteSummary summary;
  };
  // The summary numbers follow the order of the finished message: total, deleted, alreadyGone,
  // protected, storageUnavailable, busy, interrupted, cancelled, failed. In the first case 4 files
  // give 1 deleted and 3 interrupted: the one that lost the connection and the two never
  // requested, which get no message of their own. In the second, the delete under way at the
  // cancel still counts as deleted, and the other 3 of 5 are cancelled. In the third, the storage
  // path fails without a request, and the repeated path is requested again and found gone.
  const std::vector<Case> cases = {
      {"lost on the second of four",
       {path(1), path(2), path(3), path(4)},
       [](FakeCameraSource& cam, CancelToken&) { cam.files[path(2)].delete_error = CameraError::connection_lost("x"); },
       {path(1), path(2)},
       {"Deleted", "Interrupted"},
       DeleteSummary{4, 1, 0, 0, 0, 0, 3, 0, 0}},
      {"cancelled while the second is under way",
       {path(1), path(2), path(3), path(4), path(5)},
       [](FakeCameraSource& cam, CancelToken& token) {
         cam.on_delete = [&token](const std::string& p) {
           if (p == path(2)) token.cancel();
         };
       },
       {path(1), path(2)},
       {"Deleted", "Deleted"},
       DeleteSummary{5, 2, 0, 0, 0, 0, 0, 3, 0}},
      {"not a content path, deleted twice",
       {"/ccapi/ver110/storage/sd", path(1), path(1), "/contents/"},
       [](FakeCameraSource& cam, CancelToken&) { cam.add("/contents/", {}); },
       {path(1), path(1), "/contents/"},
       {"Failed", "Deleted", "AlreadyGone", "Deleted"},
       DeleteSummary{4, 2, 1, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    FakeCameraSource cam;
    for (const auto& p : c.paths) cam.add(p, {});
    CancelToken token;
    // Comes after the files are added, since a setup may change the entry of a file already there.
    c.setup(cam, token);
    RecordingChannel ch;
    ChannelDeleteReporter reporter(ch.channel());
    auto summary = test::run(io, run_delete(cam, c.paths, token, reporter));
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(cam.deletes, c.requested);
    std::vector<std::string> outcomes;
    for (const auto& m : *ch.messages) {
      // The key with its quotes, colon and opening quote is 11 characters long, so the outcome
      // runs from at + 11 to the next quote. The started and finished messages have no such key
      // and are skipped.
      auto at = m.find(R"("outcome":")");
      if (at != std::string::npos) outcomes.push_back(m.substr(at + 11, m.find('"', at + 11) - at - 11));
    }
    EXPECT_EQ(outcomes, c.file_done);
  }
}

TEST(DeleteSlotClaim, OneRunAtATime) {
  DeleteSlot slot;
  Guarded<JobTable> jobs;
  Guarded<FinishedJobs> finished;
  // With no run in the slot there is nothing to cancel, and the call says so by returning false.
  EXPECT_FALSE(cancel_running_delete(slot));
  {
    auto claim = DeleteClaim::take(slot, jobs, finished);
    ASSERT_TRUE(claim);
    // The first claim is still alive, so a second take must come back empty. The cancel below goes
    // through the slot and must reach the token the claim holds.
    EXPECT_FALSE(DeleteClaim::take(slot, jobs, finished));
    EXPECT_TRUE(delete_running(slot));
    EXPECT_TRUE(cancel_running_delete(slot));
    EXPECT_TRUE(claim->token().is_cancelled());
  }
  // The claim's end frees the slot, and the earlier cancel does not keep a new claim from being
  // taken.
  EXPECT_FALSE(delete_running(slot));
  EXPECT_TRUE(DeleteClaim::take(slot, jobs, finished));
}

}  // namespace
}  // namespace kova::exporter
