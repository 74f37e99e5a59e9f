#pragma once
// The command router: matches a call's name against the command table, runs
// synchronous commands on the calling thread and starts every asynchronous
// one as a task of its own on the runtime.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "app_error.hpp"
#include "image_frame.hpp"
#include "kova_ccapi/result.hpp"

namespace kova::app {

struct AppState;

// What a call ends with.
struct Reply {
  enum class Kind : std::uint8_t { Json, Frame, Error, Rejected };
  Kind kind = Kind::Json;
  boost::json::value json;  // Json (null for commands that return nothing)
  FrameBytes frame;         // Frame
  AppError error{};         // Error
  std::string text;         // Rejected: a plain-text rejection
};

// A one-shot reply handle, usable from any thread. The first reply wins;
// later ones are ignored. A call whose last handle is dropped without a reply
// is rejected, so the page never waits forever.
class ReplyHandle {
 public:
  using Sink = std::function<void(Reply)>;
  explicit ReplyHandle(Sink sink);

  void ok(boost::json::value value) const;
  void ok_null() const { ok(nullptr); }
  void frame(FrameBytes bytes) const;
  void error(AppError error) const;
  void reject(std::string text) const;
  void send(Reply reply) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A progress channel the front end passed as an argument.
class Channel {
 public:
  virtual ~Channel() = default;
  // Messages of one channel arrive in the order they are sent.
  virtual void send(boost::json::value message) = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

// Turns a channel argument (the front end's reference) into a channel.
class ChannelFactory {
 public:
  virtual ~ChannelFactory() = default;
  // Error: the complaint of the argument reader.
  virtual kova::Result<ChannelPtr, std::string> from_arg(const boost::json::value& arg) = 0;
};

// What commands may ask of the application: exit, emit an application event,
// find the log directory.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void exit(int code) = 0;
  virtual void emit(std::string_view event, boost::json::value payload) = 0;
  virtual std::filesystem::path log_dir() const = 0;
};

struct Call {
  std::string name;
  boost::json::object args;
  ReplyHandle reply;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<ChannelFactory> channels;
};

class Router {
 public:
  using SyncBody = std::function<void(Call&)>;
  using AsyncBody = std::function<boost::asio::awaitable<void>(Call)>;

  explicit Router(boost::asio::any_io_executor executor);

  void add_sync(std::string_view name, SyncBody body);
  void add_async(std::string_view name, AsyncBody body);

  // False when no command has this name: the shell then rejects the call with
  // not_found_text(name). Nothing else happens in that case.
  bool dispatch(Call call) const;

  bool has(std::string_view name) const;
  // Whether the command runs on the calling thread (false: as a task of its own).
  bool is_sync(std::string_view name) const;
  std::vector<std::string> names() const;

  static constexpr std::size_t kShortestName = 8;  // quit_app
  static constexpr std::size_t kLongestName = 22;  // discovery_capabilities, save_diagnostic_report

 private:
  struct Entry {
    std::string name;
    SyncBody sync;
    AsyncBody async;
  };
  const Entry* find(std::string_view name) const;
  void add(Entry entry);

  boost::asio::any_io_executor executor_;
  // Names are compared only with names of the same length.
  std::array<std::vector<Entry>, kLongestName + 1> by_length_;
};

std::string not_found_text(std::string_view name);

// Reads a call's arguments one after the other. The first argument that
// fails ends the reading: later reads return empty values and leave the
// first complaint in place.
class ArgReader {
 public:
  explicit ArgReader(const Call& call) : call_(call) {}

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  std::uint64_t uint(std::string_view key);
  std::optional<std::uint64_t> opt_uint(std::string_view key);
  bool boolean(std::string_view key);
  std::vector<std::string> texts(std::string_view key);
  ChannelPtr channel(std::string_view key);

  // A required value read by `read` (which returns the reader's complaint).
  template <class T, class F>
  T record(std::string_view key, F&& read) {
    const auto* v = required(key);
    if (!v) return T{};
    kova::Result<T, std::string> r = std::forward<F>(read)(*v);
    if (!r) {
      fail(key, std::move(r).error());
      return T{};
    }
    return std::move(r).value();
  }
  // An optional value (absent key or null) read by `read`.
  template <class T, class F>
  std::optional<T> opt_record(std::string_view key, F&& read) {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    kova::Result<T, std::string> r = std::forward<F>(read)(*v);
    if (!r) {
      fail(key, std::move(r).error());
      return std::nullopt;
    }
    return std::move(r).value();
  }

  bool ok() const { return !error_; }
  // "invalid args `key` for command `name`: detail"
  const std::string& error() const { return *error_; }
  // Rejects the call with the first complaint; true when it did.
  bool reject_if_failed() const;

 private:
  const boost::json::value* required(std::string_view key);
  const boost::json::value* optional(std::string_view key);
  void fail(std::string_view key, std::string detail);

  const Call& call_;
  std::optional<std::string> error_;
};

// The JSON reader's complaints, shared by every argument reader.
namespace json_read {
std::string describe(const boost::json::value& v);  // "integer `5`", "a string", ...
std::string invalid_type(const boost::json::value& v, std::string_view expected);
kova::Result<std::string, std::string> text(const boost::json::value& v);
kova::Result<std::uint64_t, std::string> uint(const boost::json::value& v);
kova::Result<bool, std::string> boolean(const boost::json::value& v);
kova::Result<std::vector<std::string>, std::string> texts(const boost::json::value& v);
}  // namespace json_read

}  // namespace kova::app
