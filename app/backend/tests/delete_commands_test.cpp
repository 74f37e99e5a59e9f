// The deletion command through the real router, against the simulated
// camera: each file's outcome, the run's summary, and the one slot it holds.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/card_commands.hpp"

using namespace kova;
using namespace kova::test;

namespace {

// Joins the messages into one line such as "1 D1.JPG:Deleted,2 D1.JPG:AlreadyGone": the running
// count, the last part of the path and the outcome. A path without a slash is kept whole, since
// npos + 1 wraps round to 0.
std::string delete_outcomes(const std::vector<json::value>& file_done) {
  std::string out;
  for (const auto& m : file_done) {
    const auto& d = m.at("data");
    std::string path(d.at("path").as_string());
    if (!out.empty()) out += ',';
    out += std::to_string(d.at("done").to_number<std::uint64_t>()) + " " + path.substr(path.rfind('/') + 1) + ":" +
           std::string(d.at("outcome").as_string());
  }
  return out;
}

class DeleteCommands : public CardCommands {};

}  // namespace

TEST_F(DeleteCommands, DeletionOutcomes) {
  std::map<std::string, std::string> path;
  for (const char* n : {"D1.JPG", "D2.JPG", "P.JPG", "BUSY.JPG", "D3.JPG", "DROP.JPG", "D4.JPG", "D5.JPG", "D6.JPG",
                        "SLOW.JPG", "D7.JPG", "D8.JPG"})
    path[n] = card_file(n, 100);
  manifest(R"({"files":{"sd/DCIM/100CANON/P.JPG":{"protected":true}}})");
  // The rules match DELETE requests by file name. The 3000 ms stall on SLOW.JPG is the window in
  // which the calls made from the test thread, further down, must find the deletion still running.
  start(R"({"rules":[{"method":"DELETE","path":"*/BUSY.JPG","action":"busy","count":-1},)"
        R"({"method":"DELETE","path":"*/DROP.JPG","action":"close","count":-1},)"
        R"({"method":"DELETE","path":"*/SLOW.JPG","action":"stall_head","ms":3000,"count":-1}]})");
  // The reply comes back when the run is over, so its events can be read straight after the call.
  // That is also why the run to be cancelled needs a thread of its own.
  auto run = [&](const std::vector<std::string>& paths, std::shared_ptr<Messages> messages) {
    json::array a;
    for (const auto& p : paths) a.emplace_back(p);
    return call("delete_contents", R"({"paths":)" + json::serialize(a) + R"(,"onEvent":"$channel"})", messages);
  };
  // A run that sent no "finished" event gives an empty text, which shows up as a mismatch instead
  // of calling back() on an empty list.
  auto summary = [](const std::shared_ptr<Messages>& m) {
    auto f = m->named("finished");
    return f.empty() ? std::string() : json::serialize(f.back().at("data").at("summary"));
  };

  auto first = std::make_shared<Messages>();
  // One file for each outcome that doesn't stop a run. D1 is listed twice, so its second deletion
  // finds it gone. The path under "elsewhere" fails by itself, and the real D2.JPG is still
  // deleted as the sixth. The reply is null all the same: failures are told through the events.
  EXPECT_EQ(run({path["D1.JPG"], path["D1.JPG"], path["P.JPG"], "/ccapi/ver120/elsewhere/D2.JPG", path["BUSY.JPG"],
                 path["D2.JPG"]},
                first),
            "null");
  EXPECT_EQ(json::serialize(first->all().front()), R"({"event":"started","data":{"total":6}})");
  EXPECT_EQ(delete_outcomes(first->named("fileDone")),
            "1 D1.JPG:Deleted,2 D1.JPG:AlreadyGone,3 P.JPG:Protected,4 D2.JPG:Failed,5 BUSY.JPG:Busy,6 D2.JPG:Deleted");
  // The counters add up to the total: 2 deleted, 1 already gone, 1 protected, 1 busy and 1 failed
  // make 6.
  EXPECT_EQ(summary(first), R"({"total":6,"deleted":2,"alreadyGone":1,"protected":1,"storageUnavailable":0,)"
                            R"("busy":1,"interrupted":0,"cancelled":0,"failed":1})");
  EXPECT_TRUE(fs::exists(card_path("P.JPG")));
  EXPECT_TRUE(fs::exists(card_path("BUSY.JPG")));

  auto dropped = std::make_shared<Messages>();
  EXPECT_EQ(run({path["D3.JPG"], path["DROP.JPG"], path["D4.JPG"], path["D5.JPG"]}, dropped), "null");
  // A lost connection ends the run. D4 and D5 are never tried and get no fileDone, yet the summary
  // counts them as interrupted along with DROP.JPG: 1 deleted and 3 interrupted make 4.
  EXPECT_EQ(delete_outcomes(dropped->named("fileDone")), "1 D3.JPG:Deleted,2 DROP.JPG:Interrupted");
  EXPECT_EQ(summary(dropped), R"({"total":4,"deleted":1,"alreadyGone":0,"protected":0,"storageUnavailable":0,)"
                              R"("busy":0,"interrupted":3,"cancelled":0,"failed":0})");
  EXPECT_TRUE(fs::exists(card_path("D4.JPG")) && fs::exists(card_path("D5.JPG")));

  // Cancelled while the camera holds the second request: later paths are
  // never sent; meanwhile neither an export nor a second deletion may start.
  auto cancelled = std::make_shared<Messages>();
  // Written by the runner thread and read only after join(), so it needs no lock.
  std::string reply;
  std::thread runner([&] { reply = run({path["D6.JPG"], path["SLOW.JPG"], path["D7.JPG"], path["D8.JPG"]}, cancelled); });
  // The first fileDone proves that the run has begun and holds the slot; without this wait the
  // refusals below could come too early.
  ASSERT_TRUE(cancelled->wait_event("fileDone"));
  // Gathers the events of the refused commands. It must still be empty at the end, as a refusal
  // sends none.
  auto other = std::make_shared<Messages>();
  EXPECT_EQ(call("start_export", export_args({path["D7.JPG"]}), other),
            R"({"kind":"DeleteRunning","message":"正在删除相机上的文件：等它跑完再导出"})");
  EXPECT_EQ(run({path["D7.JPG"]}, other), R"({"kind":"DeleteRunning","message":"已经在删了：同一时刻只允许一个删除"})");
  EXPECT_EQ(call("cancel_delete", "{}"), "true");
  runner.join();
  EXPECT_EQ(reply, "null");
  const auto done = delete_outcomes(cancelled->named("fileDone"));
  // Both results are right, depending on whether the cancel takes effect before SLOW.JPG's answer
  // is recorded. If it does, 1 file is deleted and 3 are cancelled; if not, 2 and 2. For that
  // reason nothing is claimed about SLOW.JPG on the card.
  EXPECT_TRUE(done == "1 D6.JPG:Deleted" || done == "1 D6.JPG:Deleted,2 SLOW.JPG:Deleted") << done;
  EXPECT_TRUE(fs::exists(card_path("D7.JPG")) && fs::exists(card_path("D8.JPG")));
  EXPECT_EQ(cancelled->named("finished").back().at("data").at("summary").at("cancelled").to_number<std::uint64_t>(),
            done.find("SLOW") == std::string::npos ? 3u : 2u);
  EXPECT_TRUE(other->all().empty());

  // The slot is free again: no cancel to make, and an export starts.
  EXPECT_EQ(call("cancel_delete", "{}"), "false");
  disconnect();
  EXPECT_EQ(run({path["D7.JPG"]}, other), R"({"kind":"NotConnected","message":"尚未连接相机"})");
  connect();
  auto exported = std::make_shared<Messages>();
  EXPECT_FALSE(start_export({path["D7.JPG"]}, exported).empty());
  ASSERT_TRUE(exported->wait_event("finished"));
  // D7.JPG was named in four earlier calls, one cancelled and three refused. Exporting it whole
  // shows that none of them touched it.
  EXPECT_EQ(target_content("D7.JPG"), content_["D7.JPG"]);
}
