#pragma once
// One page's conversation with the backend, independent of the toolkit that
// carries it. Calls arrive as {"id":N,"cmd":NAME,"args":{...}}; everything the
// backend says to the page (replies, channel messages, events) leaves through
// one ordered path as one JSON text each:
//   {"id":N,"ok":VALUE} {"id":N,"error":{"kind","message"}} {"id":N,"rejected":TEXT}
//   {"id":N,"frame":URL} {"channel":K,"message":{...}} {"event":NAME,"payload":...}
// A frame's bytes are fetched once from URL (prefix + number).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "host.hpp"

namespace kova::app {

// How much the frame store keeps for the page to fetch. A frame that does
// not fit fails its own call with a clear error; frames already announced to
// the page are never dropped, so a fetch the page was told to make works.
struct FrameLimits {
  std::size_t frames = 64;
  std::size_t bytes = std::size_t{256} << 20;  // one frame larger than this still fits an empty store
};

// 32 random letters and digits: a secret of one run that a transport asks of
// everything it takes as coming from the program's own page.
std::string random_token();

inline constexpr std::string_view kFrameStoreFull = "待取的图像太多，已放弃这张图像，请稍后重试";

// The reply of a call whose frame found no room: the image commands fail in
// their own error kind, any other command is rejected with the text.
Reply frame_store_full(std::string_view command);

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  // `deliver` receives the messages in the order they were sent; it is called
  // under the session's lock and must not call back into the session.
  using Deliver = std::function<void(std::string message)>;
  // Calls the shell answers itself (its dialog plugin); true when handled.
  using Interceptor = std::function<bool(const std::string& cmd, boost::json::object& args, ReplyHandle& reply)>;

  PageSession(Host& host, Deliver deliver, std::string frame_url_prefix, Interceptor intercept = nullptr,
              FrameLimits limits = {});

  // Handles one call text from the page. A text that is not a call is ignored.
  void handle_call(std::string_view call_json);

  // The bytes of frame `n`, once.
  std::optional<FrameBytes> take_frame(std::uint64_t n);

  void emit_event(std::string_view name, boost::json::value payload);

 private:
  void send(boost::json::value message);
  void reply(std::uint64_t id, const std::string& command, Reply r);

  Host& host_;
  Deliver deliver_;
  std::string frame_prefix_;
  Interceptor intercept_;
  FrameLimits limits_;
  // Held while a call is dispatched on the calling thread and by every send:
  // a synchronous command's reply leaves before anything that command set
  // going on another thread (a round woken by a conflict answer) can send.
  std::recursive_mutex dispatch_gate_;
  std::mutex mutex_;
  std::uint64_t next_frame_ = 1;
  std::map<std::uint64_t, FrameBytes> frames_;
  std::size_t frame_bytes_ = 0;
};

}  // namespace kova::app
