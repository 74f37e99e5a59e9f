#pragma once
// Structured log events: a level, a target naming the module, a Chinese
// message and named fields. Emit through the KOVA_* macros so that an event
// the filter drops costs one check: its fields are never built.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace kova::log {

// Where a panic was raised. Compilers whose library lacks std::source_location
// (clang 14 with this standard library, used for fuzzing) get the same
// information from the builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.line_ = line;
    l.function_ = function;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  const char* function_ = "";
};
#endif


enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// The targets this program emits under.
inline constexpr std::string_view kHttp = "kova_ccapi::http";
inline constexpr std::string_view kRetry = "kova_ccapi::retry";
inline constexpr std::string_view kDiscovery = "kova_ccapi::discovery";
inline constexpr std::string_view kApp = "kova_app_lib";
inline constexpr std::string_view kCommands = "kova_app_lib::commands";
inline constexpr std::string_view kPanic = "kova::panic";

// A value written through its display text, without quotation marks
// (an error text, a kind name, a path that has been rendered already).
struct Display {
  std::string text;
};

class Value {
 public:
  using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Display>;

  Value(const char* s) : v_(std::string(s)) {}          // NOLINT: implicit by design
  Value(std::string_view s) : v_(std::string(s)) {}     // NOLINT
  Value(const std::string& s) : v_(s) {}                 // NOLINT
  Value(std::string&& s) : v_(std::move(s)) {}           // NOLINT
  Value(bool b) : v_(b) {}                               // NOLINT
  Value(double d) : v_(d) {}                             // NOLINT
  Value(Display d) : v_(std::move(d)) {}                 // NOLINT
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) {  // NOLINT
    if constexpr (std::is_signed_v<I>) v_ = static_cast<std::int64_t>(i);
    else v_ = static_cast<std::uint64_t>(i);
  }

  const Storage& get() const { return v_; }

 private:
  Storage v_;
};

struct Field {
  std::string_view name;
  Value value;
};

class LogSink;

// Builds the process-wide pipeline over `sink` (standard error plus the log
// file once one is attached): the filter from KOVA_LOG (default "info"), the
// line formatter, the redacting writer and the ring of recent events. Only
// the first call in a process has an effect; before it, events are dropped.
void init(std::shared_ptr<LogSink> sink);

// Whether an event of this level and target passes the filter. Before the
// pipeline is installed nothing passes. Costs one atomic load for an event
// below every directive's level.
bool enabled(Level level, std::string_view target) noexcept;

// Formats, redacts and writes one event, then records it in the ring of recent
// events. Never fails from the caller's point of view.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) noexcept;

std::string_view level_name(Level level) noexcept;

// Installs, once per process, the handlers that report a broken invariant:
// std::terminate (an exception nobody caught) goes through panic(); the fatal
// signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL write a short report to
// standard error and the log file and are raised again; SIGPIPE is ignored.
void install_panic_hook();

// A broken invariant: logs one ERROR event of target kova::panic with the
// text, the thread, the source location and the recent events (oldest
// first), prints the plain panic message on standard error and ends the
// process with exit status 101. Also the way out for code that caught an
// exception escaping a task or a window-shell callback.
[[noreturn]] void panic(std::string_view text,
                        SourceLocation where = SourceLocation::current()) noexcept;

// The text of an exception: what() of a standard exception, a thrown string
// as it is, otherwise "<非字符串 payload>". For catch blocks, and for the
// exception_ptr a finished task hands to its completion handler:
//   if (e) kova::log::panic(kova::log::exception_text(e));
std::string exception_text(std::exception_ptr e);
std::string current_exception_text();

}  // namespace kova::log

#define KOVA_EVENT(level, target, message, ...)                                       \
  do {                                                                                \
    if (::kova::log::enabled((level), (target)))                                      \
      ::kova::log::emit((level), (target), (message), {__VA_ARGS__});                 \
  } while (0)

#define KOVA_TRACE(target, message, ...) KOVA_EVENT(::kova::log::Level::Trace, target, message __VA_OPT__(,) __VA_ARGS__)
#define KOVA_DEBUG(target, message, ...) KOVA_EVENT(::kova::log::Level::Debug, target, message __VA_OPT__(,) __VA_ARGS__)
#define KOVA_INFO(target, message, ...) KOVA_EVENT(::kova::log::Level::Info, target, message __VA_OPT__(,) __VA_ARGS__)
#define KOVA_WARN(target, message, ...) KOVA_EVENT(::kova::log::Level::Warn, target, message __VA_OPT__(,) __VA_ARGS__)
#define KOVA_ERROR(target, message, ...) KOVA_EVENT(::kova::log::Level::Error, target, message __VA_OPT__(,) __VA_ARGS__)

// An internal check: when `cond` is false the program has a bug and stops
// through kova::log::panic with `text` and the location of the check.
#define KOVA_CHECK(cond, text)                  \
  do {                                          \
    if (!(cond)) [[unlikely]]                   \
      ::kova::log::panic((text));               \
  } while (0)
