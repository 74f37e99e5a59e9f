// kova-devhost: a test host for real browsers. Serves the built front end and
// the page's command transport over HTTP on 127.0.0.1 only:
//   POST /__ipc/invoke          a call (JSON body), answered 204
//   GET  /__ipc/events          the ordered messages to the page (Server-Sent Events)
//   GET  /__ipc/frame/<n>       a binary frame, once
// Every request must carry the random token printed at start (header
// X-Kova-Token, query token= or kovaToken=, or the cookie set by the page
// load), so no other local process can call commands. Prints the page URL as
// its first line. Test tooling only; it is not part of the program.
// It behaves as the window does where the page can tell: each message is its
// own event (the page's code awaiting a reply runs before the next message is
// handled), a page that opens the event stream anew starts a new session
// (nothing addressed to the page before reaches it), and `quit_app` ends the
// host after stopping its tasks and removing temporary files.
// The shell's folder dialog has no window here: with --pick-folder DIR it
// answers with DIR (as if the user chose it), without it as if cancelled.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include "assets.hpp"
#include "kova_app/host.hpp"
#include "kova_app/ipc.hpp"
#include "kova_app/quit_guard.hpp"
#include "kova_app/startup.hpp"
#include "kova_export/publish.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace kova::app;

namespace {

// Messages for the page, kept until the event stream takes them.
// Each message is tagged with the page session it was written for; only the
// current session's messages are taken.
class Outbox {
 public:
  explicit Outbox(asio::any_io_executor ex) : timer_(ex) { timer_.expires_at(asio::steady_timer::time_point::max()); }
  void push(std::uint64_t page, std::string m) {
    {
      std::lock_guard lock(m_);
      q_.emplace_back(page, std::move(m));
    }
    asio::post(timer_.get_executor(), [this] { timer_.cancel(); });
  }
  std::deque<std::string> take(std::uint64_t page) {
    std::lock_guard lock(m_);
    std::deque<std::string> out;
    for (auto& [p, m] : q_)
      if (p == page) out.push_back(std::move(m));
    q_.clear();
    return out;
  }
  asio::awaitable<void> wait() {
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    timer_.expires_at(asio::steady_timer::time_point::max());
  }

 private:
  std::mutex m_;
  std::deque<std::pair<std::uint64_t, std::string>> q_;
  asio::steady_timer timer_;
};

class DevApp : public AppHandle {
 public:
  explicit DevApp(asio::io_context& io) : io_(io) {}
  // Ends the serving loop; main then tears the host down in order.
  void exit(int code) override {
    code_ = code;
    asio::post(io_, [this] { io_.stop(); });
  }
  int code() const { return code_; }
  void emit(std::string_view event, json::value payload) override {
    if (auto p = page.lock()) p->emit_event(event, std::move(payload));
  }
  std::filesystem::path log_dir() const override { return application_log_dir(); }
  std::weak_ptr<PageSession> page;

 private:
  asio::io_context& io_;
  std::atomic<int> code_{0};
};

struct Server {
  std::string token;
  Host* host;
  DevApp* app;
  Outbox* outbox;
  std::shared_ptr<PageSession> page;  // the current page's; used on the io thread only
  PageSession::Interceptor folder_dialog;
  std::uint64_t page_number = 0;

  // A page that opens the event stream is a new page.
  void new_page() {
    const auto number = ++page_number;
    Outbox* out = outbox;
    page = std::make_shared<PageSession>(*host, [out, number](std::string m) { out->push(number, std::move(m)); },
                                         "/__ipc/frame/", folder_dialog);
    app->page = page;
  }

  bool authorised(const http::request<http::string_body>& req, std::string_view target) const {
    if (auto h = req.find("X-Kova-Token"); h != req.end() && h->value() == token) return true;
    for (std::string_view key : {"token=", "kovaToken="}) {
      auto q = target.find('?');
      if (q == std::string_view::npos) break;
      std::string_view query = target.substr(q + 1);
      for (std::size_t pos = 0; pos <= query.size();) {
        auto amp = query.find('&', pos);
        std::string_view part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (part.substr(0, key.size()) == key && part.substr(key.size()) == token) return true;
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
      }
    }
    if (auto c = req.find(http::field::cookie); c != req.end()) {
      const std::string cookie(c->value());
      if (cookie.find("kova_token=" + token) != std::string::npos) return true;
    }
    return false;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const std::string target(req.target());
      const std::string path = target.substr(0, target.find('?'));
      http::response<http::vector_body<unsigned char>> res{http::status::ok, req.version()};
      res.keep_alive(req.keep_alive());
      if (!authorised(req, target)) {
        res.result(http::status::forbidden);
      } else if (path == "/__ipc/invoke" && req.method() == http::verb::post) {
        page->handle_call(req.body());
        res.result(http::status::no_content);
      } else if (path == "/__ipc/events") {
        co_await stream_events(socket, req.version());
        co_return;
      } else if (path.rfind("/__ipc/frame/", 0) == 0) {
        auto frame = page->take_frame(std::strtoull(path.c_str() + 13, nullptr, 10));
        if (frame) {
          res.set(http::field::content_type, "application/octet-stream");
          res.body() = std::move(*frame);
        } else {
          res.result(http::status::not_found);
        }
      } else if (auto asset = find_asset(path)) {
        res.set(http::field::content_type, asset->mime);
        res.set(http::field::cache_control, "no-store");
        if (target.find("kovaToken=") != std::string::npos)
          res.set(http::field::set_cookie, "kova_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.body() = std::move(asset->bytes);
      } else {
        res.result(http::status::not_found);
      }
      res.prepare_payload();
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> stream_events(tcp::socket& socket, unsigned version) {
    new_page();
    const auto number = page_number;
    http::response<http::empty_body> head{http::status::ok, version};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.keep_alive(true);
    http::response_serializer<http::empty_body> sr{head};
    boost::system::error_code ec;
    co_await http::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_write(socket, asio::buffer(std::string(":ok\n\n")), asio::redirect_error(asio::use_awaitable, ec));
    while (number == page_number) {
      auto batch = outbox->take(number);
      if (batch.empty()) {
        co_await outbox->wait();
        continue;
      }
      std::string text;
      for (auto& m : batch) text += "data: " + m + "\n\n";
      co_await asio::async_write(socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::optional<std::string> pick_folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = static_cast<unsigned short>(std::stoi(argv[++i]));
    else if (a == "--pick-folder" && i + 1 < argc) pick_folder = argv[++i];
    else {
      std::fprintf(stderr, "usage: kova-devhost [--port N] [--pick-folder DIR]\n");
      return 2;
    }
  }
  start_headless();
  attach_log_file();
  asio::io_context io;
  Outbox outbox(io.get_executor());
  auto app = std::make_shared<DevApp>(io);
  auto host = std::make_unique<Host>(app);
  Server server{random_token(), host.get(), app.get(), &outbox};
  server.folder_dialog = [pick_folder](const std::string& cmd, json::object&, ReplyHandle& reply) {
    if (cmd != "plugin:dialog|open") return false;
    if (pick_folder) reply.ok(json::value(*pick_folder));
    else reply.ok_null();
    return true;
  };
  server.new_page();

  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
  std::printf("http://127.0.0.1:%u/?kovaToken=%s\n", acceptor.local_endpoint().port(), server.token.c_str());
  std::fflush(stdout);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, server.serve(std::move(s)), asio::detached);
    }
  }, asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { io.stop(); });
  io.run();
  // As the window does: cancel the rounds, stop and join the runtime, then
  // remove the temporary files left.
  server.page.reset();
  cancel_all_jobs(*host->state());
  host.reset();
  kova::exporter::remove_live_temporary_files();
  std::fflush(stdout);
  return app->code();
}
