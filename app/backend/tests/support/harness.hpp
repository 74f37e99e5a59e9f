#pragma once
// Running browsing commands in a test: through the real router (Host), or as
// the coroutines behind them; and a session connected to a given camera URL
// with a client whose deadlines the test chooses.

#include <chrono>
#include <thread>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "host.hpp"
#include "kova_ccapi/http.hpp"
#include "reply_text.hpp"
#include "router.hpp"
#include "session.hpp"
#include "state.hpp"

namespace kova::test {

class NullApp : public app::AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, boost::json::value) override {}
  std::filesystem::path log_dir() const override { return {}; }
};

inline std::unique_ptr<app::Host> make_host() { return std::make_unique<app::Host>(std::make_shared<NullApp>(), 2); }

// Routes one call and waits for its reply.
inline app::Reply call(app::Host& host, std::string name, std::string_view args_json = "{}") {
  auto done = std::make_shared<std::promise<app::Reply>>();
  auto future = done->get_future();
  app::ReplyHandle reply([done](app::Reply r) { done->set_value(std::move(r)); });
  host.invoke(std::move(name), boost::json::parse(args_json).as_object(), reply);
  return future.get();
}

// Runs a coroutine on the host's runtime and waits for its value.
template <class T>
T run(app::Host& host, boost::asio::awaitable<T> op) {
  // A future needs a default value; the results of the commands have none.
  auto wrapped = [op = std::move(op)]() mutable -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(op);
  };
  return std::move(*boost::asio::co_spawn(host.runtime().executor(), std::move(wrapped), boost::asio::use_future).get());
}

// Deadlines short enough for tests that wait for one to pass.
inline ccapi::ClientTimeouts quick_timeouts(std::chrono::milliseconds request = std::chrono::milliseconds(300)) {
  return {std::chrono::milliseconds(300), request, request, request * 3};
}

// Waits up to `limit` for `done()` to hold, looking every 10 ms.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Stores a connected camera at `url` and the session client for it.
inline void connect_to(app::AppState& state, const std::string& url,
                       ccapi::ClientTimeouts timeouts = ccapi::ClientTimeouts::standard(),
                       std::string udn = "uuid:test-camera") {
  state.session.with([&](app::CameraSession& s) {
    s.camera = app::SessionCamera{udn, "Test R", "SN1", url, std::nullopt};
    s.connection_state = app::ConnectionState::Connected;
  });
  auto client = ccapi::build_camera_client(url, timeouts);
  state.session_client_cache.with([&](auto& c) { c = app::SessionClientCache{url, client.value()}; });
}

// An API list publishing the given endpoint paths, grouped by their version
// segment, each with GET permitted.
inline std::string api_list_json(std::initializer_list<std::string_view> paths) {
  boost::json::object doc;
  for (auto p : paths) {
    const auto start = std::string_view("/ccapi/").size();
    const std::string version(p.substr(start, p.find('/', start) - start));
    boost::json::object item{{"path", p}, {"get", true}, {"post", false}, {"put", false}, {"delete", true}};
    auto& group = doc[version];
    if (!group.is_array()) group = boost::json::array();
    group.as_array().push_back(std::move(item));
  }
  return boost::json::serialize(doc);
}

// The endpoints a current camera publishes.
inline std::string standard_api_list() {
  return api_list_json({"/ccapi/ver100/deviceinformation", "/ccapi/ver100/devicestatus/battery",
                        "/ccapi/ver110/devicestatus/storage", "/ccapi/ver110/devicestatus/currentstorage",
                        "/ccapi/ver100/event/polling", "/ccapi/ver110/contents"});
}

}  // namespace kova::test

#include <optional>

#include "fake_http_camera.hpp"

namespace kova::test {

// The replies of a plain camera to the API list and the four status
// endpoints; absent for any other request.
inline std::optional<FakeReply> status_replies(const FakeRequest& req) {
  if (req.method != "GET") return std::nullopt;
  if (req.target == "/ccapi") return FakeReply::json(standard_api_list());
  if (req.target == "/ccapi/ver100/deviceinformation")
    return FakeReply::json(R"({"manufacturer":"Maker","productname":"Test R","serialnumber":"012345",)"
                           R"("firmwareversion":" 1.6.0 ","macaddress":"00:00:00:00:00:00","guid":"g"})");
  if (req.target == "/ccapi/ver100/devicestatus/battery")
    return FakeReply::json(R"({"name":"LP-E6NH","kind":"battery","level":"Full","quality":"good"})");
  if (req.target == "/ccapi/ver110/devicestatus/storage")
    return FakeReply::json(
        R"({"storagelist":[{"name":"sd1","url":"","path":"/ccapi/ver110/contents/sd1","accesscapability":"readwrite",)"
        R"("maxsize":63864569856,"spacesize":12000000000,"contentsnumber":150},)"
        R"({"name":"sd2","path":"/ccapi/ver110/contents/sd2","accesscapability":"readonly"}]})");
  if (req.target == "/ccapi/ver110/devicestatus/currentstorage")
    return FakeReply::json(R"({"name":"sd1","path":"/ccapi/ver110/contents/sd1"})");
  return std::nullopt;
}

inline FakeReply not_found() { return FakeReply::json(R"({"message":"Not Found"})", 404); }

}  // namespace kova::test

#include <fstream>
#include <iterator>

namespace kova::test {

struct FrameParts {
  boost::json::value header;
  std::string image;
};

// Splits an image frame into its JSON header and its image bytes.
inline FrameParts split_frame(const app::FrameBytes& f) {
  if (f.size() < 4) return {};
  const std::size_t n = (std::size_t(f[0]) << 24) | (std::size_t(f[1]) << 16) | (std::size_t(f[2]) << 8) | f[3];
  if (4 + n > f.size()) return {};
  return {boost::json::parse(std::string(f.begin() + 4, f.begin() + 4 + static_cast<std::ptrdiff_t>(n))),
          std::string(f.begin() + 4 + static_cast<std::ptrdiff_t>(n), f.end())};
}

// A file of the camera client's test data.
inline std::string ccapi_test_data(std::string_view name) {
  std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/libs/kova-ccapi/tests/data/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kova::test

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace kova::test {

// The log lines this test program writes, from a file of its own. The
// pipeline is installed once per process; `since` marks where a test starts.
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  std::size_t mark() const { return read().size(); }
  // The lines written after `from` that contain every one of `parts`.
  std::vector<std::string> lines(std::size_t from, std::initializer_list<std::string_view> parts) const {
    std::vector<std::string> out;
    const std::string all = read();
    std::size_t pos = from;
    while (pos < all.size()) {
      auto end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      bool every = true;
      for (auto p : parts) every = every && line.find(p) != std::string::npos;
      if (every) out.push_back(std::move(line));
      pos = end + 1;
    }
    return out;
  }

 private:
  LogCapture() : path_(std::filesystem::temp_directory_path() / ("kova-test-log-" + std::to_string(::getpid()))) {
    std::filesystem::remove(path_);
    setenv("KOVA_LOG", "debug", 0);
    auto sink = std::make_shared<log::LogSink>(-1);
    if (auto file = log::LogFile::open(path_, 64 << 20)) sink->attach(std::move(file).value());
    log::init(sink);
  }
  ~LogCapture() { std::filesystem::remove(path_); }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path path_;
};

}  // namespace kova::test
