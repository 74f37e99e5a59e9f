/*
 * Connects named commands to their bodies, reads their JSON arguments and delivers one reply per
 * call. Router::dispatch finds the entry, then runs a synchronous body on the calling thread or
 * starts a coroutine on the executor. A body reads its arguments through ArgReader, which keeps
 * the first failure, and answers through the call's ReplyHandle. The handle's shared state lets
 * the first reply through and drops later ones. Commands are to be registered before calls are
 * dispatched, as nothing here locks the table.
 */
#include "router.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "kova_ccapi/logging.hpp"

namespace kova::app {

namespace json = boost::json;

// ---- reply handle -----------------------------------------------------------

struct ReplyHandle::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  // Runs when the last holder of the state lets go. A command that ended without answering is
  // rejected here, so its caller is not left waiting.
  ~State() {
    if (!done.exchange(true) && sink) {
      Reply r;
      r.kind = Reply::Kind::Rejected;
      r.text = "command ended without a reply";
      sink(std::move(r));
    }
  }
  Sink sink;
  std::atomic<bool> done{false};
};

ReplyHandle::ReplyHandle(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void ReplyHandle::send(Reply reply) const {
  // exchange returns the old value, so of several threads replying at once exactly one reaches the
  // sink. The flag is set before the sink runs, so a sink that throws is not tried again.
  if (state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(reply));
}

void ReplyHandle::ok(json::value value) const {
  Reply r;
  r.kind = Reply::Kind::Json;
  r.json = std::move(value);
  send(std::move(r));
}

void ReplyHandle::frame(FrameBytes bytes) const {
  Reply r;
  r.kind = Reply::Kind::Frame;
  r.frame = std::move(bytes);
  send(std::move(r));
}

void ReplyHandle::error(AppError error) const {
  Reply r;
  r.kind = Reply::Kind::Error;
  r.error = std::move(error);
  send(std::move(r));
}

// Carries bare text instead of an AppError; argument failures and commands that end unanswered
// take this form.
void ReplyHandle::reject(std::string text) const {
  Reply r;
  r.kind = Reply::Kind::Rejected;
  r.text = std::move(text);
  send(std::move(r));
}

// ---- router -----------------------------------------------------------------

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Router::Router(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

// Synchronous and asynchronous commands share one set of names. The length is also the bucket
// index, so the window is checked before by_length_ is touched.
void Router::add(Entry entry) {
  const auto n = entry.name.size();
  if (n < kShortestName || n > kLongestName || has(entry.name)) {
    // A table entry outside the window or twice is a programming error.
    std::terminate();
  }
  by_length_[n].push_back(std::move(entry));
}

void Router::add_sync(std::string_view name, SyncBody body) { add({std::string(name), std::move(body), {}}); }

void Router::add_async(std::string_view name, AsyncBody body) { add({std::string(name), {}, std::move(body)}); }

// Only names of the same length are compared. The pointer leads into a bucket, and a later add to
// that bucket may move its entries and leave it dangling.
const Router::Entry* Router::find(std::string_view name) const {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& e : by_length_[name.size()])
    if (e.name == name) return &e;
  return nullptr;
}

bool Router::has(std::string_view name) const { return find(name) != nullptr; }

bool Router::is_sync(std::string_view name) const {
  const Entry* e = find(name);
  return e && e->sync;
}

// Listed by length, shorter names first, and in order of registration within one length.
std::vector<std::string> Router::names() const {
  std::vector<std::string> out;
  for (const auto& bucket : by_length_)
    for (const auto& e : bucket) out.push_back(e.name);
  return out;
}

// On false no body has run and no reply was sent from here. If the call carried the last copy of
// its reply handle, destroying it on return sends the rejection from ~State, so a caller with its
// own answer must keep a copy.
bool Router::dispatch(Call call) const {
  const Entry* entry = find(call.name);
  if (!entry) return false;
  if (entry->sync) {
    // The body has finished when dispatch returns, and anything it throws passes to the caller.
    entry->sync(call);
    return true;
  }
  // The call is moved into the body because the coroutine may outlive this function. The handler
  // also runs after a normal end, with a null exception.
  boost::asio::co_spawn(executor_, entry->async(std::move(call)), [](std::exception_ptr e) {
    // An exception escaping a command task is a broken invariant.
    if (e) kova::log::panic(kova::log::exception_text(e));
  });
  return true;
}

// ---- argument reading ---------------------------------------------------------

namespace json_read {

// Names the value for an error text. Strings are serialized, so they appear quoted and escaped;
// arrays and objects are named without their contents.
std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
    case json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
    case json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
    case json::kind::double_: return fmt::format("floating point `{}`", v.get_double());
    case json::kind::string: return fmt::format("string {}", json::serialize(v));
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const json::value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

kova::Result<std::string, std::string> text(const json::value& v) {
  if (!v.is_string()) return kova::fail(invalid_type(v, "a string"));
  return std::string(v.get_string());
}

// The parser stores 5 as int64 and uses uint64 only above that range, so both kinds are accepted.
// -1 is an invalid value, while 1.5 is an invalid type.
kova::Result<std::uint64_t, std::string> uint(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64()) {
    if (v.get_int64() < 0) return kova::fail(fmt::format("invalid value: integer `{}`, expected u64", v.get_int64()));
    return static_cast<std::uint64_t>(v.get_int64());
  }
  return kova::fail(invalid_type(v, "u64"));
}

kova::Result<bool, std::string> boolean(const json::value& v) {
  if (!v.is_bool()) return kova::fail(invalid_type(v, "a boolean"));
  return v.get_bool();
}

// One bad item fails the whole list: ["a", 2] gives "invalid type: integer `2`, expected a
// string". An empty array gives an empty list.
kova::Result<std::vector<std::string>, std::string> texts(const json::value& v) {
  if (!v.is_array()) return kova::fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    if (!item.is_string()) return kova::fail(invalid_type(item, "a string"));
    out.emplace_back(item.get_string());
  }
  return out;
}

}  // namespace json_read

// The first failure is kept, so the reply names the argument that went wrong first.
void ArgReader::fail(std::string_view key, std::string detail) {
  if (error_) return;
  error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, detail);
}

// A key present with null is returned as found, so a converter such as json_read::text reports the
// null as a wrong type.
const json::value* ArgReader::required(std::string_view key) {
  if (error_) return nullptr;
  const auto* v = call_.args.if_contains(key);
  if (!v) {
    fail(key, fmt::format("command {} missing required key {}", call_.name, key));
    return nullptr;
  }
  return v;
}

// A missing key and an explicit null both count as absent, and neither is a failure.
const json::value* ArgReader::optional(std::string_view key) {
  if (error_) return nullptr;
  const auto* v = call_.args.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

// The plain return types cannot show a failure, so a body must call reject_if_failed before it
// acts on what it read.
std::string ArgReader::text(std::string_view key) { return record<std::string>(key, json_read::text); }
std::optional<std::string> ArgReader::opt_text(std::string_view key) {
  return opt_record<std::string>(key, json_read::text);
}
std::uint64_t ArgReader::uint(std::string_view key) { return record<std::uint64_t>(key, json_read::uint); }
std::optional<std::uint64_t> ArgReader::opt_uint(std::string_view key) {
  return opt_record<std::uint64_t>(key, json_read::uint);
}
bool ArgReader::boolean(std::string_view key) { return record<bool>(key, json_read::boolean); }
std::vector<std::string> ArgReader::texts(std::string_view key) {
  return record<std::vector<std::string>>(key, json_read::texts);
}

// Null means the failure has been recorded, whether the key was missing, the call has no channel
// transport or from_arg refused the value.
ChannelPtr ArgReader::channel(std::string_view key) {
  const auto* v = required(key);
  if (!v) return nullptr;
  if (!call_.channels) {
    fail(key, "no channel transport for this call");
    return nullptr;
  }
  auto ch = call_.channels->from_arg(*v);
  if (!ch) {
    fail(key, std::move(ch).error());
    return nullptr;
  }
  return std::move(ch).value();
}

// True means the rejection has been sent and the body should stop; a later reply on this handle
// would be dropped.
bool ArgReader::reject_if_failed() const {
  if (!error_) return false;
  call_.reply.reject(*error_);
  return true;
}

}  // namespace kova::app
