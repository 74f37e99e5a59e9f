#include "ipc.hpp"

#include <boost/json.hpp>

namespace kova::app {

namespace json = boost::json;

namespace {

// Keeps at most this many unfetched frames, so a page that never fetches
// cannot grow the backend without bound.
constexpr std::size_t kMaxPendingFrames = 64;

class PageChannel : public Channel {
 public:
  PageChannel(std::weak_ptr<PageSession> session, std::function<void(json::value)> send)
      : session_(std::move(session)), send_(std::move(send)) {}
  void send(json::value message) override {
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
    if (!k || !(k->is_uint64() || (k->is_int64() && k->get_int64() >= 0)))
      return kova::fail(std::string("invalid type: expected a channel reference"));
    return make_(k->to_number<std::uint64_t>());
  }

 private:
  std::function<ChannelPtr(std::uint64_t)> make_;
};

}  // namespace

PageSession::PageSession(Host& host, Deliver deliver, std::string frame_url_prefix, Interceptor intercept)
    : host_(host), deliver_(std::move(deliver)), frame_prefix_(std::move(frame_url_prefix)), intercept_(std::move(intercept)) {}

void PageSession::send(json::value message) {
  std::string text = json::serialize(message);
  std::lock_guard lock(mutex_);
  deliver_(std::move(text));
}

void PageSession::reply(std::uint64_t id, Reply r) {
  json::object o;
  o.emplace("id", id);
  switch (r.kind) {
    case Reply::Kind::Json: o.emplace("ok", std::move(r.json)); break;
    case Reply::Kind::Error: o.emplace("error", app_error_to_json(r.error)); break;
    case Reply::Kind::Rejected: o.emplace("rejected", r.text); break;
    case Reply::Kind::Frame: {
      std::uint64_t n;
      {
        std::lock_guard lock(mutex_);
        n = next_frame_++;
        frames_.emplace(n, std::move(r.frame));
        while (frames_.size() > kMaxPendingFrames) frames_.erase(frames_.begin());
      }
      o.emplace("frame", frame_prefix_ + std::to_string(n));
      break;
    }
  }
  send(std::move(o));
}

void PageSession::handle_call(std::string_view call_json) {
  boost::system::error_code ec;
  json::value v = json::parse(call_json, ec);
  if (ec || !v.is_object()) return;
  auto& o = v.get_object();
  const auto* id = o.if_contains("id");
  const auto* cmd = o.if_contains("cmd");
  if (!id || !id->is_number() || !cmd || !cmd->is_string()) return;
  const auto call_id = id->to_number<std::uint64_t>();
  json::object args;
  if (const auto* a = o.if_contains("args"); a && a->is_object()) args = a->get_object();

  std::weak_ptr<PageSession> weak = weak_from_this();
  ReplyHandle handle([weak, call_id](Reply r) {
    if (auto self = weak.lock()) self->reply(call_id, std::move(r));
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
  std::string name(cmd->get_string());
  if (intercept_ && intercept_(name, args, handle)) return;
  host_.invoke(std::move(name), std::move(args), handle, channels);
}

std::optional<FrameBytes> PageSession::take_frame(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  auto it = frames_.find(n);
  if (it == frames_.end()) return std::nullopt;
  FrameBytes out = std::move(it->second);
  frames_.erase(it);
  return out;
}

std::size_t PageSession::pending_frames() {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

void PageSession::emit_event(std::string_view name, json::value payload) {
  json::object o;
  o.emplace("event", name);
  o.emplace("payload", std::move(payload));
  send(std::move(o));
}

}  // namespace kova::app
