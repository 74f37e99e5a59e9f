// The ring of recent events and the reports of a broken invariant: panic(),
// std::terminate and the fatal signals.

#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

#include "internal.hpp"
#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"
#include "kova_log/logging.hpp"

namespace kova::log {

// ---- Ring -----------------------------------------------------------------

void RecentEvents::record(std::string text) {
  std::lock_guard guard(mutex_);
  if (texts_.size() >= kCapacity) texts_.pop_front();
  texts_.push_back(std::move(text));
}

std::vector<std::string> RecentEvents::snapshot() const {
  std::lock_guard guard(mutex_);
  return {texts_.begin(), texts_.end()};
}

RecentEvents& recent_events() {
  // Never destroyed: threads may still log while the process exits.
  static auto* ring = new RecentEvents();
  return *ring;
}

std::string recent_summary() {
  auto texts = recent_events().snapshot();  // copied; the lock is released here
  if (texts.empty()) return "-";
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out.append(" \xE2\x86\x90 ");  // " ← "
    out.append(t);
  }
  return out;
}

// ---- Panic ----------------------------------------------------------------

namespace {

constexpr int kPanicExitStatus = 101;
constexpr std::string_view kNonTextPayload = "<非字符串 payload>";
constexpr std::string_view kUnknownLocation = "<未知位置>";

std::string main_thread_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

[[noreturn]] void report_and_exit(std::string_view text, std::string location) noexcept {
  static thread_local bool panicking = false;
  if (panicking) {
    // The report itself broke: say so without logging and stop.
    detail::write_stderr(2, "panic while reporting a panic\n");
    std::_Exit(kPanicExitStatus);
  }
  panicking = true;
  try {
    std::string thread = current_thread_name();
    std::string message = "panic: ";
    message.append(text);
    KOVA_ERROR(kPanic, message, {"thread", Display{thread}}, {"location", Display{location}},
               {"recent", Display{recent_summary()}});
    // The plain message of the panic, also when the event was filtered out;
    // redacted like every other line on standard error.
    std::string head = fmt::format("thread '{}' panicked at {}:", thread, location);
    std::string body;
    append_escaped(body, text, false);
    std::string plain = redact_line(head);
    plain.push_back('\n');
    plain.append(redact_line(body)).push_back('\n');
    detail::write_stderr(2, plain);
  } catch (...) {
    detail::write_stderr(2, "panic\n");
  }
  std::_Exit(kPanicExitStatus);
}

void on_terminate() noexcept {
  std::string text = std::current_exception() ? current_exception_text() : "调用了 std::terminate";
  report_and_exit(text, std::string(kUnknownLocation));
}

// ---- Fatal signals ----------------------------------------------------------

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "?";
  }
}

// Runs in a signal handler: no allocation, no lock, no camera text (the ring
// holds unredacted texts, so it stays out of this report).
extern "C" void on_fatal_signal(int sig) {
  int saved = errno;
  char line[128];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    std::size_t len = std::strlen(s);
    if (n + len > sizeof line) len = sizeof line - n;
    std::memcpy(line + n, s, len);
    n += len;
  };
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  n = format_rfc3339_micros(line, static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000);
  put(" ERROR kova::panic: 致命信号 ");
  put(signal_name(sig));
  put("\n");
  detail::write_all(2, line, n);
  detail::write_all(detail::pipeline_log_fd(), line, n);
  errno = saved;
  // The handler was reset on entry: the signal now takes its default action.
  ::raise(sig);
}

// A stack of its own so that a stack overflow can still be reported.
alignas(16) char g_signal_stack[64 * 1024];

void install_signal_handlers() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ss{};
    ss.ss_sp = g_signal_stack;
    ss.ss_size = sizeof g_signal_stack;
    ::sigaltstack(&ss, nullptr);
  }
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

std::string_view file_name_of(std::string_view path) noexcept {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string current_thread_name() {
  if (::gettid() == ::getpid()) return "main";
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  // A thread nobody named carries the name it inherited from the process.
  if (name[0] == '\0' || main_thread_name() == name) return "<未命名线程>";
  return name;
}

std::string current_exception_text() { return exception_text(std::current_exception()); }

std::string exception_text(std::exception_ptr e) {
  if (!e) return std::string(kNonTextPayload);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : std::string(kNonTextPayload);
  } catch (...) {
  }
  return std::string(kNonTextPayload);
}

void panic(std::string_view text, SourceLocation where) noexcept {
  std::string location;
  try {
    location = fmt::format("{}:{}:{}", file_name_of(where.file_name()), where.line(), where.column());
  } catch (...) {
    location = kUnknownLocation;
  }
  report_and_exit(text, std::move(location));
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    recent_events();
    std::set_terminate(on_terminate);
    install_signal_handlers();
  });
}

}  // namespace kova::log
