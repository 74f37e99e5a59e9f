// The process-wide pipeline: filter, line formatter and redacting writer over
// the shared sink, then the ring of recent events.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "internal.hpp"
#include "kova_log/log_format.hpp"
#include "kova_log/log_sink.hpp"

namespace kova::log {
namespace {

struct Pipeline {
  Filter filter;
  bool colour;
  std::shared_ptr<LogSink> sink;
};

// Set once and never freed: events may be emitted until the process ends.
std::atomic<const Pipeline*> g_pipeline{nullptr};
// The lowest level any directive lets through; above every level until the
// pipeline exists, so that enabled() is one load for the common rejection.
std::atomic<std::uint8_t> g_min_level{0xFF};

}  // namespace

namespace detail {
int pipeline_log_fd() noexcept {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p ? p->sink->file_descriptor() : -1;
}
}  // namespace detail

void init(std::shared_ptr<LogSink> sink) {
  static std::once_flag once;
  std::call_once(once, [&] {
    const char* env = std::getenv("KOVA_LOG");
    std::string_view text = "info";
    if (env && utf8::is_valid(env)) text = env;
    std::vector<std::string> rejected;
    auto* p = new Pipeline{Filter::parse(text, &rejected), ::isatty(2) == 1,
                           sink ? std::move(sink) : std::make_shared<LogSink>()};
    for (const auto& d : rejected) {
      std::string note = "KOVA_LOG：跳过无法解析的过滤指令 ";
      append_escaped(note, d, true);
      note.push_back('\n');
      detail::write_stderr(2, note);
    }
    recent_events();
    g_pipeline.store(p, std::memory_order_release);
    g_min_level.store(p->filter.min_threshold(), std::memory_order_release);
  });
}

bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) < g_min_level.load(std::memory_order_relaxed)) return false;
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p && p->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) noexcept {
  const Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p || !p->filter.enabled(level, target)) return;
  std::span<const Field> fs(fields.begin(), fields.size());
  try {
    std::string line;
    line.reserve(160);
    format_line(line, now_unix_micros(), level, target, message, fs, p->colour);
    RedactingWriter writer(*p->sink);
    writer.write(line);
    if (level >= Level::Info) recent_events().record(ring_text(level, target, message, fs));
  } catch (...) {
    // Out of memory while building the line: the event is dropped.
  }
}

}  // namespace kova::log
