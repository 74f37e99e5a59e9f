/*
 * Connects one page to the host: JSON texts from the page become calls, and replies, channel
 * messages and events go back as JSON through one send path. Image bytes do not travel in these
 * messages; they wait in a bounded store under a number, and the page receives a URL ending in it.
 * Callbacks hold the session weakly, so whatever finishes after the page has gone is dropped. The
 * dispatch gate orders outgoing messages against calls being dispatched, and a second mutex guards
 * the frame store and delivery.
 */
#include "ipc.hpp"

#include <random>

#include <boost/json.hpp>

#include "kova_ccapi/log_sink.hpp"
#include "kova_ccapi/logging.hpp"

namespace kova::app {

namespace json = boost::json;

std::string random_token() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string t;
  // 62 is the number of letters and digits without the array's terminating zero, so the highest
  // index, 61, picks the final 9.
  for (int i = 0; i < 32; ++i) t += alphabet[rd() % 62];
  return t;
}

// The two image commands get an error of their own kind, while any other command is rejected with
// the plain text.
Reply frame_store_full(std::string_view command) {
  Reply r;
  if (command == "get_thumbnail" || command == "get_full_image") {
    r.kind = Reply::Kind::Error;
    r.error = app_error(command == "get_thumbnail" ? AppErrorKind::ThumbnailFailed : AppErrorKind::PreviewFailed,
                        std::string(kFrameStoreFull));
  } else {
    r.kind = Reply::Kind::Rejected;
    r.text = std::string(kFrameStoreFull);
  }
  return r;
}

namespace {

class PageChannel : public Channel {
 public:
  PageChannel(std::weak_ptr<PageSession> session, std::function<void(json::value)> send)
      : session_(std::move(session)), send_(std::move(send)) {}
  void send(json::value message) override {
    // Spares the callback when the page is gone; the callback locks the session again itself,
    // since this check does not keep it alive.
    if (session_.lock()) send_(std::move(message));
  }

 private:
  std::weak_ptr<PageSession> session_;
  std::function<void(json::value)> send_;
};

class PageChannels : public ChannelFactory {
 public:
  explicit PageChannels(std::function<ChannelPtr(std::uint64_t)> make) : make_(std::move(make)) {}
  kova::Result<ChannelPtr, std::string> from_arg(const json::value& arg) override {
    const auto* o = arg.if_object();
    const auto* k = o ? o->if_contains("__kovaChannel") : nullptr;
    // Both integer kinds are checked because the JSON parser stores 7 as a signed value and uses
    // the unsigned kind only above the signed range.
    if (!k || !(k->is_uint64() || (k->is_int64() && k->get_int64() >= 0)))
      return kova::fail(std::string("invalid type: expected a channel reference"));
    return make_(k->to_number<std::uint64_t>());
  }

 private:
  std::function<ChannelPtr(std::uint64_t)> make_;
};

// A call id is a JSON integer from 0 to 2^64-1. Fractions, negatives,
// numbers too large for 64 bits and texts are not ids: reading them as one
// would either throw or settle some other call of the page.
std::optional<std::uint64_t> call_id_of(const json::value* id) {
  if (!id) return std::nullopt;
  if (id->is_uint64()) return id->get_uint64();
  if (id->is_int64() && id->get_int64() >= 0) return static_cast<std::uint64_t>(id->get_int64());
  return std::nullopt;
}

}  // namespace

PageSession::PageSession(Host& host, Deliver deliver, std::string frame_url_prefix, Interceptor intercept,
                         FrameLimits limits)
    : host_(host),
      deliver_(std::move(deliver)),
      frame_prefix_(std::move(frame_url_prefix)),
      intercept_(std::move(intercept)),
      limits_(limits) {}

// The gate is taken before mutex_, and callers must not hold mutex_ here. While deliver_ runs,
// take_frame on another thread waits.
void PageSession::send(json::value message) {
  std::string text = json::serialize(message);
  std::lock_guard gate(dispatch_gate_);
  std::lock_guard lock(mutex_);
  deliver_(std::move(text));
}

void PageSession::reply(std::uint64_t id, const std::string& command, Reply r) {
  if (r.kind == Reply::Kind::Frame) {
    std::uint64_t n = 0;
    {
      // Admitted when the store is empty or the frame fits both bounds.
      std::lock_guard lock(mutex_);
      const auto size = r.frame.size();
      // With a limit of 10 bytes and 6 stored, a frame of 4 is admitted and one of 5 is refused.
      // An empty store takes a frame of any size, so one larger than the limit can still be shown.
      if (frames_.empty() || (frames_.size() < limits_.frames && frame_bytes_ + size <= limits_.bytes)) {
        n = next_frame_++;
        frame_bytes_ += size;
        frames_.emplace(n, std::move(r.frame));
      }
    }
    // Zero means not admitted, so next_frame_ must never hand out 0. The store's lock is already
    // released here because send takes it again.
    if (n == 0) {
      KOVA_WARN(kova::log::kCommands, "待取的图像帧已满，这次调用以错误结束", {"command", command});
      // The reply is now an Error or Rejected one and continues into the switch below under the
      // same call id.
      r = frame_store_full(command);
    } else {
      json::object o;
      o.emplace("id", id);
      o.emplace("frame", frame_prefix_ + std::to_string(n));
      send(std::move(o));
      return;
    }
  }
  json::object o;
  o.emplace("id", id);
  switch (r.kind) {
    case Reply::Kind::Json: o.emplace("ok", std::move(r.json)); break;
    case Reply::Kind::Error: o.emplace("error", app_error_to_json(r.error)); break;
    case Reply::Kind::Rejected: o.emplace("rejected", r.text); break;
    case Reply::Kind::Frame: break;  // handled above
  }
  send(std::move(o));
}

void PageSession::handle_call(std::string_view call_json) {
  // Runs inside a toolkit callback: nothing here may throw, and a text that
  // is not a call is dropped with a warning (its content is not logged).
  boost::system::error_code ec;
  json::value v = json::parse(call_json, ec);
  const auto* o = !ec ? v.if_object() : nullptr;
  const auto* cmd = o ? o->if_contains("cmd") : nullptr;
  const auto id = o ? call_id_of(o->if_contains("id")) : std::nullopt;
  if (!id || !cmd || !cmd->is_string()) {
    KOVA_WARN(kova::log::kCommands, "忽略一条不是调用的页面消息");
    return;
  }
  const auto call_id = *id;
  json::object args;
  // Missing args, or args that are not an object, reach the handler as an empty object.
  if (const auto* a = o->if_contains("args"); a && a->is_object()) args = a->get_object();

  std::string name(cmd->get_string());
  // Needs the session to be owned by a shared_ptr; otherwise this pointer is empty and every reply
  // is dropped.
  std::weak_ptr<PageSession> weak = weak_from_this();
  // The name is copied into the callback because the original is moved into the host below, and a
  // refused frame needs it to choose the error.
  ReplyHandle handle([weak, call_id, name](Reply r) {
    if (auto self = weak.lock()) self->reply(call_id, name, std::move(r));
  });
  auto channels = std::make_shared<PageChannels>([weak](std::uint64_t k) -> ChannelPtr {
    return std::make_shared<PageChannel>(weak, [weak, k](json::value message) {
      auto self = weak.lock();
      if (!self) return;
      json::object m;
      m.emplace("channel", k);
      m.emplace("message", std::move(message));
      self->send(std::move(m));
    });
  });
  // Held until dispatch returns, so a message from another thread cannot reach the page in the
  // middle of it. A reply made on this thread during dispatch locks the gate again, so its type
  // must allow that.
  std::lock_guard gate(dispatch_gate_);
  // The window framework's own app interface: the page shows this version
  // in its settings.
  if (name == "plugin:app|version") {
    handle.ok(json::value(std::string(kova::log::kAppVersion)));
    return;
  }
  // The interceptor sees the call before the host; returning true means it has taken the call
  // over, reply included.
  if (intercept_ && intercept_(name, args, handle)) return;
  host_.invoke(std::move(name), std::move(args), handle, channels);
}

// A frame can be fetched once: taking it frees its slot and bytes for the next one, and asking
// again for the same number yields nothing.
std::optional<FrameBytes> PageSession::take_frame(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  auto it = frames_.find(n);
  if (it == frames_.end()) return std::nullopt;
  FrameBytes out = std::move(it->second);
  frames_.erase(it);
  // Counted from out, because the stored vector was emptied by the move.
  frame_bytes_ -= out.size();
  return out;
}

// Events carry no call id; the page can tell them from replies and channel messages by the event
// key.
void PageSession::emit_event(std::string_view name, json::value payload) {
  json::object o;
  o.emplace("event", name);
  o.emplace("payload", std::move(payload));
  send(std::move(o));
}

}  // namespace kova::app
