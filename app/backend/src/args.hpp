#pragma once
// The records and enumerations that command arguments are read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "kova_ccapi/result.hpp"
#include "kova_export/conflict.hpp"

namespace kova::app {

struct PathTarget {
  std::string path;
  friend bool operator==(const PathTarget&, const PathTarget&) = default;
};
struct TreeTarget {
  std::string uri;
  std::string name;
  friend bool operator==(const TreeTarget&, const TreeTarget&) = default;
};
// Where exported files are written; the JSON tag is the member "kind".
using ExportTargetArg = std::variant<PathTarget, TreeTarget>;

// The export library's own enumerations, read here from the front end's names.
using ConflictPolicy = exporter::ConflictPolicy;
using ConflictDecision = exporter::ConflictDecision;
enum class CodecComponent : std::uint8_t { Heif = 0, Hevc = 1, HevcOem = 2 };
enum class CodecChannel : std::uint8_t { Store = 0, Web = 1 };
enum class DonateTheme : std::uint8_t { Light = 0, Dark = 1 };

struct ExportRequestArgs {
  ExportTargetArg target;
  std::vector<std::string> paths;
  std::optional<ConflictPolicy> on_conflict;  // absent means ask
};

// "明亮" or "暗黑".
std::string_view label_of(DonateTheme v) noexcept;

// Readers: the error is the JSON reader's complaint, which the router puts
// into its invalid-args text.
kova::Result<ConflictPolicy, std::string> read_conflict_policy(const boost::json::value& v);
kova::Result<ConflictDecision, std::string> read_conflict_decision(const boost::json::value& v);
kova::Result<CodecComponent, std::string> read_codec_component(const boost::json::value& v);
kova::Result<CodecChannel, std::string> read_codec_channel(const boost::json::value& v);
kova::Result<DonateTheme, std::string> read_donate_theme(const boost::json::value& v);
kova::Result<ExportTargetArg, std::string> read_export_target(const boost::json::value& v);
kova::Result<ExportRequestArgs, std::string> read_export_request(const boost::json::value& v);

}  // namespace kova::app
