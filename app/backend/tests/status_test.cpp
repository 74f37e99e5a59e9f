// Device status and storage selection.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/harness.hpp"

namespace json = boost::json;
using namespace kova::app;
using namespace kova::test;

namespace {

// A camera answering from a table of GET targets; everything else is 404.
FakeHttpCamera::Handler table(std::map<std::string, FakeReply> replies) {
  // The match is on the exact target string, query included, and the method is not looked at. The
  // map is moved into the lambda, so the handler owns its replies and outlives the caller's table.
  return [replies = std::move(replies)](const FakeRequest& req) {
    auto it = replies.find(req.target);
    return it == replies.end() ? not_found() : it->second;
  };
}

// The five answers of a camera whose reads all succeed. Tests take a copy and replace or erase
// single entries, and an erased target then answers 404. Each target listed must be one
// status_replies knows, because its result is dereferenced unchecked.
std::map<std::string, FakeReply> standard_table() {
  std::map<std::string, FakeReply> t;
  for (const char* target :
       {"/ccapi", "/ccapi/ver100/deviceinformation", "/ccapi/ver100/devicestatus/battery",
        "/ccapi/ver110/devicestatus/storage", "/ccapi/ver110/devicestatus/currentstorage"})
    t[target] = *status_replies({"GET", target, {}});
  return t;
}

// Every test gets its own fixture and so its own host: session, cached API list and camera facts
// do not carry over from one test to the next.
class StatusTest : public ::testing::Test {
 protected:
  Reply status() { return call(*host, "get_device_status"); }
  Reply select(std::string_view name) {
    return call(*host, "select_storage", json::serialize(json::object{{"name", name}}));
  }
  // One pair per storage, in the order of the reply: first whether the camera writes to it now,
  // then whether the user's choice falls on it. Needs a Json reply, since at() throws when
  // "storages" is absent.
  std::vector<std::pair<bool, bool>> marks(const Reply& r) {
    std::vector<std::pair<bool, bool>> out;
    for (const auto& s : r.json.at("storages").as_array())
      out.emplace_back(s.at("isCameraCurrent").as_bool(), s.at("isSelected").as_bool());
    return out;
  }
  std::unique_ptr<Host> host = make_host();
};

}  // namespace

// The API list names only the live view, so the status has nothing further to ask for. The serial
// number then comes from the session's camera, and storagesRead is still true because no storage
// read failed.
TEST_F(StatusTest, NothingPublishedGivesAnEmptyStatusFromOneRequest) {
  FakeHttpCamera cam(table({{"/ccapi", FakeReply::json(api_list_json({"/ccapi/ver100/shooting/liveview"}))}}));
  connect_to(*host->state(), cam.url());
  // Set directly, as select_storage would look for the name among the camera's storages and there
  // are none here.
  host->state()->session.with([](CameraSession& s) { s.selected_storage = "sd"; });
  // The second round must give the same text without another request.
  for (int i = 0; i < 2; ++i) {
    auto r = status();
    ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
    EXPECT_EQ(json::serialize(r.json),
              R"({"camera":{"udn":"uuid:test-camera","friendlyName":"Test R","modelName":"Test R",)"
              R"("serialNumber":"SN1","nickname":null,"accessUrl":")" + cam.url() +
                  R"("},"firmwareVersion":null,"serialNumber":"SN1","battery":null,"storages":[],)"
                  R"("currentStorage":null,"selectedStorage":"sd","storagesRead":true})");
  }
  EXPECT_EQ(cam.targets(), std::vector<std::string>{"GET /ccapi"});  // the list is cached
}

TEST_F(StatusTest, FullStatusAndFirmwareFact) {
  FakeHttpCamera cam(table(standard_table()));
  connect_to(*host->state(), cam.url());
  auto r = status();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  // The device information wins over the session here: the serial is 012345, not the SN1 seen when
  // nothing is published.
  EXPECT_EQ(r.json.at("firmwareVersion"), "1.6.0");
  EXPECT_EQ(r.json.at("serialNumber"), "012345");
  // Nothing was selected, yet isSelected is true: without a choice the camera's current storage
  // counts as the selected one.
  EXPECT_EQ(json::serialize(r.json.at("storages").at(0)),
            R"({"name":"sd1","path":"/ccapi/ver110/contents/sd1","readWrite":true,"maxSize":63864569856,)"
            R"("spaceSize":12000000000,"contentsNumber":150,"isCameraCurrent":true,"isSelected":true})");
  EXPECT_EQ(r.json.at("storages").at(1).at("readWrite"), false);
  // A firmware version read by the status is also kept in the shared camera facts, outside the
  // reply.
  EXPECT_EQ(host->state()->camera_facts.lock()->firmware_version, "1.6.0");
}

TEST_F(StatusTest, FailedPartsStayEmptyAndOthersAreRead) {
  auto t = standard_table();
  // Three different failures at once: an HTTP error, an answer lacking the firmware field, and a
  // battery level outside the known words.
  t["/ccapi/ver110/devicestatus/currentstorage"] = FakeReply::json(R"({"message":"x"})", 500);
  t["/ccapi/ver100/deviceinformation"] = FakeReply::json(R"({"serialnumber":"9"})");
  t["/ccapi/ver100/devicestatus/battery"] = FakeReply::json(R"({"name":"B","level":"sparkling","quality":"good"})");
  FakeHttpCamera cam(table(t));
  connect_to(*host->state(), cam.url());
  // Puts an earlier version into the facts, to show below that an answer without one does not wipe
  // it.
  update_camera_facts(*host->state(), std::nullopt, "1.0.0");
  auto r = status();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << text_of(r);
  EXPECT_EQ(r.json.at("storages").as_array().size(), 2u);
  EXPECT_TRUE(r.json.at("currentStorage").is_null());
  // The reply tells what this read gave, so it holds null although the facts still remember 1.0.0.
  EXPECT_TRUE(r.json.at("firmwareVersion").is_null());
  EXPECT_EQ(host->state()->camera_facts.lock()->firmware_version, "1.0.0");
  // Only the unknown level turns null; name and quality of the same battery survive.
  EXPECT_EQ(json::serialize(r.json.at("battery")), R"({"name":"B","level":null,"quality":"good"})");
}

// A failed read is not shown as a missing card; only the camera's own "no
// card" answers (an empty list, a 404) are.
TEST_F(StatusTest, StorageReadAnswersAndWhatTheStatusMakesOfThem) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    FakeReply reply;
    // When set, the whole status must fail with this kind, though the other four targets answer
    // well.
    std::optional<AppErrorKind> kind;  // none: a status with an empty list
  } cases[] = {
      {"HTTP 500", FakeReply::json(R"({"message":"x"})", 500), AppErrorKind::StatusFailed},
      {"busy", FakeReply::json(R"({"message":"Device busy"})", 503), AppErrorKind::DeviceBusy},
      {"not JSON", FakeReply::json("{storagelist", 200), AppErrorKind::StatusFailed},
      {"no list", FakeReply::json(R"({"other":[]})", 200), AppErrorKind::StatusFailed},
      {"connection dropped", FakeReply::dropped(), AppErrorKind::ConnectionFailed},
      {"no answer in time", FakeReply::hanging(), AppErrorKind::ConnectionFailed},
      {"empty list", FakeReply::json(R"({"storagelist":[]})"), std::nullopt},
      {"no card (404)", not_found(), std::nullopt},
  };
  kova::ccapi::ClientTimeouts quick;
  // Bounds the case that never answers: it has to end as ConnectionFailed after about 300 ms
  // instead of the default wait.
  quick.request = 300ms;
  for (const auto& c : cases) {
    auto t = standard_table();
    t["/ccapi/ver110/devicestatus/storage"] = c.reply;
    FakeHttpCamera cam(table(t));
    // A new host for each case, so that no API list or fact from the previous camera can answer
    // for this one.
    auto fresh = make_host();
    connect_to(*fresh->state(), cam.url(), quick);
    auto r = call(*fresh, "get_device_status");
    if (c.kind) {
      ASSERT_EQ(r.kind, Reply::Kind::Error) << c.what << ": " << text_of(r);
      EXPECT_EQ(r.error.kind, *c.kind) << c.what;
      EXPECT_FALSE(r.error.message.empty()) << c.what;
    } else {
      ASSERT_EQ(r.kind, Reply::Kind::Json) << c.what << ": " << text_of(r);
      EXPECT_TRUE(r.json.at("storages").as_array().empty()) << c.what;
      // The path still names sd1 although the list is empty, which shows that currentStorage is
      // passed on as read and not checked against the list.
      EXPECT_EQ(r.json.at("currentStorage"), "/ccapi/ver110/contents/sd1") << c.what;  // the later reads still run
    }
  }
}

TEST_F(StatusTest, SelectionMarksStoragesByNameOrPath) {
  auto t = standard_table();
  FakeHttpCamera cam(table(t));
  connect_to(*host->state(), cam.url());
  EXPECT_EQ(marks(status()), (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));

  auto by_name = select("sd2");
  ASSERT_EQ(by_name.kind, Reply::Kind::Json) << text_of(by_name);
  EXPECT_EQ(by_name.json.at("selectedStorage"), "sd2");
  // Choosing sd2 moves only the second mark of each pair. The camera itself goes on using sd1, so
  // its first mark stays true.
  EXPECT_EQ(marks(by_name), (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

  auto by_path = select("/ccapi/ver110/contents/sd1");
  ASSERT_EQ(by_path.kind, Reply::Kind::Json);
  EXPECT_EQ(by_path.json.at("selectedStorage"), "/ccapi/ver110/contents/sd1");  // stored as given

  // Names are compared with case: SD1 is not sd1. The refused choice must leave the earlier one in
  // place, which the check of the session below confirms.
  auto unknown = select("SD1");
  ASSERT_EQ(unknown.kind, Reply::Kind::Error);
  EXPECT_EQ(unknown.error, app_error(AppErrorKind::UnknownStorage, "相机上没有这块存储介质"));
  EXPECT_EQ(host->state()->session.lock()->selected_storage, "/ccapi/ver110/contents/sd1");

  // A missing argument is answered with plain text, not with an AppError, hence the look at text
  // instead of error.
  EXPECT_EQ(call(*host, "select_storage", "{}").text,
            "invalid args `name` for command `select_storage`: command select_storage missing required key name");
}

TEST_F(StatusTest, NoCurrentStorageAndNoSelectionMarkNothing) {
  auto t = standard_table();
  // With the current storage unknown there is nothing to fall back on, so no storage is marked
  // selected, not even the first.
  t.erase("/ccapi/ver110/devicestatus/currentstorage");
  FakeHttpCamera cam(table(t));
  connect_to(*host->state(), cam.url());
  EXPECT_EQ(marks(status()), (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
}

TEST_F(StatusTest, ApiListFailuresByKind) {
  struct Case {
    FakeReply reply;
    AppErrorKind kind;
  };
  const Case cases[] = {
      {FakeReply::json(R"({"message":"busy"})", 503), AppErrorKind::DeviceBusy},
      {FakeReply::dropped(), AppErrorKind::ConnectionFailed},
      {FakeReply::json(R"({"message":"gateway"})", 504), AppErrorKind::StatusFailed},
      {FakeReply::json("[1]"), AppErrorKind::StatusFailed},
  };
  for (const auto& c : cases) {
    // The same reply goes to every target, so the very first request, the one for the API list,
    // already fails. Capturing by reference is enough, as the camera ends with each round of the
    // loop, before c does.
    FakeHttpCamera cam([&](const FakeRequest&) { return c.reply; });
    connect_to(*host->state(), cam.url());
    // The host is shared by all cases here. Dropping the cached list makes each status ask the
    // camera of its own case.
    host->state()->api_list_cache.with([](auto& v) { v.reset(); });
    auto r = status();
    ASSERT_EQ(r.kind, Reply::Kind::Error) << text_of(r);
    EXPECT_EQ(r.error.kind, c.kind) << r.error.message;
  }
  // Called on the spot, so the camera lives exactly as long as the status that needs it. The text
  // shows the camera's own message appended to the fixed wording.
  auto busy_text = [&] {
    FakeHttpCamera cam([](const FakeRequest&) { return FakeReply::json(R"({"message":"busy"})", 503); });
    connect_to(*host->state(), cam.url());
    return status().error.message;
  }();
  EXPECT_EQ(busy_text, "相机暂时不可用：busy");
}

// No connect_to was called, so the command has to refuse by the session alone.
TEST_F(StatusTest, NotConnected) {
  auto r = status();
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, app_error(AppErrorKind::NotConnected, "尚未连接相机"));
}
