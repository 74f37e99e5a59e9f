/*
 * Reads a battery reply into a BatteryStatus and translates level words to BatteryLevel and back,
 * both ways through one table.
 */
#include "kova_ccapi/battery.hpp"

#include <array>

#include "json_fields.hpp"
#include "kova_ccapi/text.hpp"

namespace kova::ccapi {

namespace {

// The index is the enumerator's number: "full" at index 4 is the level with value 4. Reordering
// the table or the enum alone would silently change meanings.
constexpr std::array<std::string_view, 10> kLevelWords = {
    "low", "quarter", "half", "high", "full", "unknown", "charge", "chargestop", "chargecomp", "none"};

}  // namespace

std::string_view battery_level_word(BatteryLevel level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  // A value outside the table must not index it, so it reads as "unknown".
  return i < kLevelWords.size() ? kLevelWords[i] : std::string_view("unknown");
}

std::optional<BatteryLevel> battery_level_from_word(std::string_view word) {
  const std::string lower = ascii_lower(word);
  for (std::size_t i = 0; i < kLevelWords.size(); ++i)
    if (lower == kLevelWords[i]) return static_cast<BatteryLevel>(i);
  return std::nullopt;
}

CameraResult<BatteryStatus> detail::battery_from_json(const boost::json::value& doc) {
  if (!doc.is_object()) return fail(CameraError::protocol(0, "电池状态不是对象"));
  const auto& o = doc.get_object();
  BatteryStatus b;
  b.name = optional_text_field(o, "name");
  b.quality = optional_text_field(o, "quality");
  // An unlisted word leaves the level empty and does not fail the reply. Case is ignored.
  if (auto word = optional_text_field(o, "level")) b.level = battery_level_from_word(*word);
  return b;
}

CameraResult<BatteryStatus> parse_battery_status(std::string_view text) {
  auto doc = detail::parse_reply(text, "电池状态不是合法 JSON：");
  if (!doc) return fail(std::move(doc).error());
  return detail::battery_from_json(*doc);
}

}  // namespace kova::ccapi
