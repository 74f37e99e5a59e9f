// The level filter taken from KOVA_LOG.

#include <algorithm>
#include <optional>

#include "kova_log/log_format.hpp"

namespace kova::log {
namespace {

// One above error, which has index 4 in the names table, so no level from trace to error reaches
// this threshold.
constexpr std::uint8_t kOff = 5;

// Only `a` is folded to lower case, so `b` must already be lower case.
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

std::optional<std::uint8_t> parse_threshold(std::string_view s) noexcept {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  // The index is the threshold: "WARN" matches names[3] and gives 3.
  for (std::uint8_t i = 0; i < 6; ++i)
    if (iequals(s, names[i])) return i;
  // Numeric form: 0 = off, 1 = error ... 5 = trace.
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<std::uint8_t>(kOff - (s[0] - '0'));
  return std::nullopt;
}

bool valid_target(std::string_view t) noexcept {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

std::string_view trim(std::string_view s) noexcept {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Filter::Directive> parse_directive(std::string_view d) {
  auto eq = d.find('=');
  if (eq == std::string_view::npos) {
    // Levels are tried before targets, so a bare "debug" or "3" sets the level for every target;
    // the empty target is a prefix of all names.
    if (auto t = parse_threshold(d)) return Filter::Directive{{}, *t};
    // A target without a level gets threshold 0, which lets trace and everything above it through.
    if (valid_target(d)) return Filter::Directive{std::string(d), 0};
    return std::nullopt;
  }
  auto target = d.substr(0, eq);
  auto level = d.substr(eq + 1);
  // Spaces around "=" are not trimmed, so "kova = info" fails here because its target ends in a
  // space.
  if (!valid_target(target)) return std::nullopt;
  auto t = parse_threshold(level);
  if (!t) return std::nullopt;
  return Filter::Directive{std::string(target), *t};
}

// A directive covers every target that begins with its own text, as the usual
// directive syntax has it: "kova" covers "kova_ccapi::http" and "kova::panic".
bool covers(std::string_view prefix, std::string_view target) noexcept { return target.starts_with(prefix); }

}  // namespace

Filter Filter::parse(std::string_view text, std::vector<std::string>* rejected) {
  Filter f;
  std::size_t start = 0;
  // The bound includes text.size() because a trailing comma puts start there; the empty piece is
  // then skipped.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto end = comma == std::string_view::npos ? text.size() : comma;
    auto d = trim(text.substr(start, end - start));
    if (!d.empty()) {
      if (auto dir = parse_directive(d)) {
        // A later directive for the same target replaces the earlier one.
        auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                                 [&](const Directive& x) { return x.target == dir->target; });
        if (same != f.directives_.end()) *same = std::move(*dir);
        else f.directives_.push_back(std::move(*dir));
      } else if (rejected) {
        rejected->emplace_back(d);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // With no usable directive the filter falls back to info for all targets.
  if (f.directives_.empty()) f.directives_.push_back({{}, 2});
  // enabled() stops at the first directive that covers the target, so longer targets must come
  // first: in "info,kova=debug" the kova entry moves ahead of the general one.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // The lowest threshold allows a quick rejection without looking at targets: "warn,kova=debug"
  // gives 1, so trace is refused at once.
  f.min_threshold_ = kOff;
  for (const auto& d : f.directives_) f.min_threshold_ = std::min(f.min_threshold_, d.threshold);
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  auto l = static_cast<std::uint8_t>(level);
  if (l < min_threshold_) return false;
  // The first match decides even when it refuses: with "trace,kova=off" an error from kova::http
  // stays silent.
  for (const auto& d : directives_)
    if (covers(d.target, target)) return l >= d.threshold;
  // Reached when only named targets are configured: "kova=debug" lets nothing through from other
  // targets.
  return false;
}

}  // namespace kova::log
