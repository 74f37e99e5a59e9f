// kova-invoke: hosts the real command router and application state without a
// window. Reads one command a line on standard input and writes one JSON
// object a line on standard output:
//   in:  {"cmd": NAME, "args": {...}, "wait": false?}   or   {"sleep": MS}
//        a string argument "$channel" becomes a fresh progress channel
//   out: {"id":N,"cmd":NAME,"ok":VALUE} | {"id":N,"cmd":NAME,"error":{...}}
//        {"id":N,"cmd":NAME,"rejected":TEXT} | {"id":N,"cmd":NAME,"frame":{"header":{...},"size":BYTES}}
//        {"id":N,"channel":MESSAGE} | {"event":NAME,"payload":...}
// Options: --frames DIR writes each frame's image to DIR/N.jpg or DIR/N.heic.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "kova_app/host.hpp"
#include "kova_app/startup.hpp"
#include "kova_log/logging.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace kova::app;

namespace {

// Held while a line is written, so lines from different threads do not mix.
std::mutex out_mutex;

// The text is built before the lock is taken, and each line is flushed at once so that a program
// reading through a pipe sees it without delay.
void print_line(const json::value& v) {
  std::string line = json::serialize(v);
  line += '\n';
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Counts the commands still without a reply, and lets the main loop sleep until one reply or all
// of them are in. One mutex guards both the count and the callers' reply flags.
class Pending {
 public:
  void add() {
    std::lock_guard lock(m_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(m_);
    --n_;
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }
  // The flag is read again on each wake-up, so it must outlive the wait and be changed only with
  // mutex() held.
  void wait_for(const bool& flag) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return flag; });
  }
  std::mutex& mutex() { return m_; }
  void notify() { cv_.notify_all(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

class InvokeApp : public AppHandle {
 public:
  void exit(int code) override {
    // _Exit runs no destructors or exit handlers and need not flush stdio, so pending output is
    // flushed first.
    std::fflush(stdout);
    std::_Exit(code);
  }
  void emit(std::string_view event, json::value payload) override {
    json::object o;
    o.emplace("event", event);
    o.emplace("payload", std::move(payload));
    print_line(o);
  }
  fs::path log_dir() const override { return application_log_dir(); }
};

// Tags each progress message with its command's id, since output of several commands can
// interleave when they are not waited for.
class LineChannel : public Channel {
 public:
  explicit LineChannel(std::uint64_t id) : id_(id) {}
  void send(json::value message) override {
    json::object o;
    o.emplace("id", id_);
    o.emplace("channel", std::move(message));
    print_line(o);
  }

 private:
  std::uint64_t id_;
};

class LineChannels : public ChannelFactory {
 public:
  explicit LineChannels(std::uint64_t id) : id_(id) {}
  kova::Result<ChannelPtr, std::string> from_arg(const json::value& arg) override {
    // Only the exact string "$channel" is accepted; channels made for one command share its id.
    if (arg.is_string() && arg.get_string() == "$channel") return ChannelPtr(std::make_shared<LineChannel>(id_));
    return kova::fail(std::string("invalid type: expected a channel reference"));
  }

 private:
  std::uint64_t id_;
};

// A frame is a four-byte big-endian header length, the JSON header, then the image. Length bytes
// 0, 0, 0, 16 put the image at offset 20. A frame too short for its header gives null and an
// offset at its end, so the image counts as empty.
json::value frame_header(const FrameBytes& frame, std::size_t& image_offset) {
  image_offset = frame.size();
  if (frame.size() < 4) return nullptr;
  const std::size_t n = (std::size_t(frame[0]) << 24) | (std::size_t(frame[1]) << 16) | (std::size_t(frame[2]) << 8) | frame[3];
  if (4 + n > frame.size()) return nullptr;
  image_offset = 4 + n;
  boost::system::error_code ec;
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(frame.data() + 4), n), ec);
  // An unreadable header gives null, but the image offset set above still holds.
  return ec ? json::value(nullptr) : v;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> frames_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kova-invoke [--frames DIR] < commands\n");
      return 2;
    }
  }

  start_headless();
  attach_log_file();

  auto app = std::make_shared<InvokeApp>();
  Host host(app);
  Pending pending;

  std::string line;
  std::uint64_t id = 0;
  while (std::getline(std::cin, line)) {
    // Blank lines, bad lines and sleeps take no id, so ids count only the commands passed to the
    // host, from 1.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    boost::system::error_code ec;
    json::value in = json::parse(line, ec);
    if (ec || !in.is_object()) {
      std::fprintf(stderr, "kova-invoke: not a JSON object: %s\n", line.c_str());
      continue;
    }
    auto& o = in.get_object();
    if (const auto* ms = o.if_contains("sleep")) {
      // Pauses only the reading of input; commands sent with "wait": false can go on meanwhile. A
      // value that is not a number means no pause.
      const auto n = ms->is_number() ? ms->to_number<double>() : 0.0;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(n));
      continue;
    }
    const auto* cmd = o.if_contains("cmd");
    if (!cmd || !cmd->is_string()) {
      std::fprintf(stderr, "kova-invoke: a line needs \"cmd\" or \"sleep\"\n");
      continue;
    }
    const std::string name(cmd->get_string());
    json::object args;
    // Arguments that are missing or not an object become an empty object.
    if (const auto* a = o.if_contains("args"); a && a->is_object()) args = a->get_object();
    bool wait = true;
    if (const auto* w = o.if_contains("wait"); w && w->is_bool()) wait = w->get_bool();

    const std::uint64_t n = ++id;
    // Shared with the reply handler, which may run after this loop pass has ended when the command
    // is not waited for.
    auto replied = std::make_shared<bool>(false);
    // Counted before the call, because the reply may arrive before invoke returns and done() must
    // find the command in the count.
    pending.add();
    ReplyHandle reply([n, name, replied, &pending, frames_dir](Reply r) {
      json::object out;
      out.emplace("id", n);
      out.emplace("cmd", name);
      switch (r.kind) {
        case Reply::Kind::Json: out.emplace("ok", std::move(r.json)); break;
        case Reply::Kind::Error: out.emplace("error", app_error_to_json(r.error)); break;
        case Reply::Kind::Rejected: out.emplace("rejected", r.text); break;
        case Reply::Kind::Frame: {
          std::size_t offset = 0;
          json::value header = frame_header(r.frame, offset);
          json::object f;
          f.emplace("header", header);
          // Size of the image alone: a 1000-byte frame with a 16-byte header reports 980.
          f.emplace("size", r.frame.size() - offset);
          out.emplace("frame", std::move(f));
          if (frames_dir) {
            // Anything but "image/heif", including an unreadable header, is saved as .jpg.
            const bool heic = header.is_object() && header.get_object().contains("mime") &&
                              header.get_object().at("mime") == "image/heif";
            std::ofstream file(*frames_dir / (std::to_string(n) + (heic ? ".heic" : ".jpg")), std::ios::binary);
            file.write(reinterpret_cast<const char*>(r.frame.data() + offset),
                       static_cast<std::streamsize>(r.frame.size() - offset));
          }
          break;
        }
      }
      // Printed before the waiter is released, so a waited command's result comes out before the
      // next command starts.
      print_line(out);
      {
        // The flag is set under the waiter's mutex and before done() notifies; in the other order
        // the waiter could wake, see false and sleep on.
        std::lock_guard lock(pending.mutex());
        *replied = true;
      }
      pending.done();
    });
    host.invoke(name, std::move(args), reply, std::make_shared<LineChannels>(n));
    if (wait) pending.wait_for(*replied);
  }
  // Commands sent with "wait": false may still be running at the end of input, and their handlers
  // refer to the local pending object.
  pending.wait_all();
  std::fflush(stdout);
  return 0;
}
