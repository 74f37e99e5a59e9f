#pragma once
// The camera's battery answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kova_ccapi/error.hpp"

namespace kova::ccapi {

// Codes 0-9; the words are also the texts toward the front end.
enum class BatteryLevel : std::uint8_t {
  Low = 0,
  Quarter = 1,
  Half = 2,
  High = 3,
  Full = 4,
  Unknown = 5,
  Charge = 6,
  ChargeStop = 7,
  ChargeComp = 8,
  None = 9,
};

// "low", "quarter", ... "none".
std::string_view battery_level_word(BatteryLevel level) noexcept;
// The level a word selects, compared after ASCII lower-casing; absent for any other word.
std::optional<BatteryLevel> battery_level_from_word(std::string_view word);

struct BatteryStatus {
  std::optional<std::string> name;
  std::optional<std::string> quality;
  std::optional<BatteryLevel> level;

  friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};

CameraResult<BatteryStatus> parse_battery_status(std::string_view text);

}  // namespace kova::ccapi
