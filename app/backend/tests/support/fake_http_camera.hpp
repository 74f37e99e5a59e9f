#pragma once
// A tiny HTTP/1.1 camera on 127.0.0.1 for the cases that need precise control
// of a reply: its status, its body, how it is cut into chunks and when each
// arrives, a head that never comes, a dropped connection. Each request is
// answered by the handler given; requests are recorded in order. The server
// underneath is the tests' shared loopback server.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_server.hpp"

namespace kova::test {

struct FakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

struct FakeReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Send the body as these pieces (chunked encoding unless `length` is set),
  // waiting `gap` before each.
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{0};
  bool length = true;          // with pieces: also state a Content-Length
  bool state_length = true;    // without pieces: false gives a body ended by closing
  std::chrono::milliseconds head_delay{0};
  bool never_answer = false;   // keep the connection open, send nothing
  bool drop = false;           // close the connection without a reply
  bool drop_mid_body = false;  // with pieces: close after the first piece

  static FakeReply json(std::string body, unsigned status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
  }
  static FakeReply dropped() {
    FakeReply r;
    r.drop = true;
    return r;
  }
  static FakeReply hanging() {
    FakeReply r;
    r.never_answer = true;
    return r;
  }
  static FakeReply bytes(std::string body, unsigned status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/octet-stream"}};
    return r;
  }
};

// The camera itself: the shared loopback server on a thread of its own, with
// requests and replies in the camera tests' terms.
class FakeHttpCamera {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  explicit FakeHttpCamera(Handler handler)
      : server_([handler = std::move(handler)](const Seen& seen) { return to_reply(handler(to_request(seen))); }) {}

  std::string url() const { return server_.base_url(); }

  std::vector<FakeRequest> requests() const {
    std::vector<FakeRequest> out;
    for (const auto& seen : server_.requests()) out.push_back(to_request(seen));
    return out;
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::size_t count(std::string_view method_and_target) const {
    std::size_t n = 0;
    for (const auto& t : targets()) n += t == method_and_target;
    return n;
  }
  // Connections the client closed while waiting for an answer that never came.
  std::size_t hung_up() const { return server_.hung_up(); }
  // Connections the client closed between requests (idle ones it let go).
  std::size_t closed_by_client() const { return server_.closed_by_client(); }
  void clear() { server_.clear_requests(); }

 private:
  static std::string lower(std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  static FakeRequest to_request(const Seen& seen) {
    FakeRequest req{seen.method, seen.target, {}};
    for (const auto& [name, value] : seen.headers) req.headers.emplace_back(lower(name), value);
    return req;
  }

  static std::string reason(unsigned status) {
    switch (status) {
      case 200: return "OK";
      case 206: return "Partial Content";
      case 400: return "Bad Request";
      case 404: return "Not Found";
      case 416: return "Range Not Satisfiable";
      case 503: return "Service Unavailable";
      default: return "Status";
    }
  }

  static ScriptedReply to_reply(const FakeReply& f) {
    ScriptedReply r;
    r.status = f.status;
    r.reason = reason(f.status);
    r.headers = f.headers;
    r.stall_before_head = f.head_delay;
    r.drop = f.drop;
    r.never_answer = f.never_answer;
    if (f.pieces.empty()) {
      r.body = f.body;
      r.framing = f.state_length ? ScriptedReply::Framing::Length : ScriptedReply::Framing::Close;
    } else {
      r.pieces = f.pieces;
      r.gap = f.gap;
      r.framing = f.length ? ScriptedReply::Framing::Length : ScriptedReply::Framing::Chunked;
      if (f.drop_mid_body) r.close_after_pieces = 1;
    }
    return r;
  }

  LoopbackServer server_;
};

}  // namespace kova::test
