/*
 * Turns the JSON values of command arguments into enumerations and records, handing every refusal
 * back as text. Enumerations go through constant name tables that share one lookup, while the two
 * record readers pick members out by hand and stop at the first one that does not fit. An outer
 * reader puts the field name before an inner reader's text, so a message reads from the outside
 * in: "field `target`: missing field `uri`". Members that no reader looks for are ignored.
 */
#include "args.hpp"

#include <array>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "router.hpp"

namespace kova::app {

namespace json = boost::json;

namespace {

// Each name is written next to the value it reads as, so the tables do not
// depend on the order or the numbering of the enums' members.
template <class E, std::size_t N>
struct EnumTable {
  struct Entry {
    std::string_view name;
    E value;
  };
  std::array<Entry, N> entries;

  // Lists the names for an error message, with a comma between them and "or" before the last:
  // three entries give "`ask`, `overwrite` or `skip`", two give "`store` or `web`".
  std::string expected() const {
    std::string s;
    for (std::size_t i = 0; i < N; ++i) {
      if (i) s += i + 1 == N ? " or " : ", ";
      s += fmt::format("`{}`", entries[i].name);
    }
    return s;
  }

  // The comparison is exact, case included: "Ask" is refused with "unknown variant `Ask`, expected
  // `ask`, `overwrite` or `skip`".
  kova::Result<E, std::string> read(const json::value& v) const {
    if (!v.is_string()) return kova::fail(json_read::invalid_type(v, "a variant name"));
    const std::string_view s = v.get_string();
    for (const auto& e : entries)
      if (e.name == s) return e.value;
    // The conditional yields a string_view, which may point into the temporary string from
    // expected(). That string lives until the whole return expression is done, so keep the format
    // call inside it.
    return kova::fail(fmt::format("unknown variant `{}`, expected {}", s, N == 1 ? entries[0].name : expected()));
  }
};

constexpr EnumTable<ConflictPolicy, 3> kPolicy{
    {{{"ask", ConflictPolicy::Ask}, {"overwrite", ConflictPolicy::Overwrite}, {"skip", ConflictPolicy::Skip}}}};
// A decision has "cancel" where the policy has "ask", so the two tables are not interchangeable.
constexpr EnumTable<ConflictDecision, 3> kDecision{{{{"overwrite", ConflictDecision::Overwrite},
                                                     {"skip", ConflictDecision::Skip},
                                                     {"cancel", ConflictDecision::Cancel}}}};
constexpr EnumTable<CodecComponent, 3> kComponent{
    {{{"heif", CodecComponent::Heif}, {"hevc", CodecComponent::Hevc}, {"hevc-oem", CodecComponent::HevcOem}}}};
constexpr EnumTable<CodecChannel, 2> kChannel{{{{"store", CodecChannel::Store}, {"web", CodecChannel::Web}}}};
constexpr EnumTable<DonateTheme, 2> kTheme{{{{"light", DonateTheme::Light}, {"dark", DonateTheme::Dark}}}};

// Tells an absent member from one of the wrong type; a null counts as the wrong type. An empty
// string passes. The text is copied, so the result does not depend on the JSON value staying
// alive.
kova::Result<std::string, std::string> member_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return kova::fail(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return kova::fail(fmt::format("field `{}`: {}", key, json_read::invalid_type(*v, "a string")));
  return std::string(v->get_string());
}

}  // namespace

std::string_view label_of(DonateTheme v) noexcept { return v == DonateTheme::Dark ? "暗黑" : "明亮"; }

kova::Result<ConflictPolicy, std::string> read_conflict_policy(const json::value& v) { return kPolicy.read(v); }
kova::Result<ConflictDecision, std::string> read_conflict_decision(const json::value& v) { return kDecision.read(v); }
kova::Result<CodecComponent, std::string> read_codec_component(const json::value& v) { return kComponent.read(v); }
kova::Result<CodecChannel, std::string> read_codec_channel(const json::value& v) { return kChannel.read(v); }
kova::Result<DonateTheme, std::string> read_donate_theme(const json::value& v) { return kTheme.read(v); }

// The member "kind" alone decides which other members are read: with "path" a stray "uri" is
// ignored, and with "tree" both "uri" and "name" are required.
kova::Result<ExportTargetArg, std::string> read_export_target(const json::value& v) {
  if (!v.is_object()) return kova::fail(json_read::invalid_type(v, "internally tagged enum ExportTargetArg"));
  const auto& o = v.get_object();
  const auto* kind = o.if_contains("kind");
  if (!kind) return kova::fail(std::string("missing field `kind`"));
  if (!kind->is_string()) return kova::fail(fmt::format("field `kind`: {}", json_read::invalid_type(*kind, "a variant name")));
  const std::string_view k = kind->get_string();
  if (k == "path") {
    auto path = member_text(o, "path");
    if (!path) return kova::fail(std::move(path).error());
    return ExportTargetArg{PathTarget{std::move(path).value()}};
  }
  if (k == "tree") {
    auto uri = member_text(o, "uri");
    if (!uri) return kova::fail(std::move(uri).error());
    // Read only after "uri" has passed, so when both are missing the message names "uri".
    auto name = member_text(o, "name");
    if (!name) return kova::fail(std::move(name).error());
    return ExportTargetArg{TreeTarget{std::move(uri).value(), std::move(name).value()}};
  }
  return kova::fail(fmt::format("unknown variant `{}`, expected `path` or `tree`", k));
}

kova::Result<ExportRequestArgs, std::string> read_export_request(const json::value& v) {
  if (!v.is_object()) return kova::fail(json_read::invalid_type(v, "struct ExportRequestArgs"));
  const auto& o = v.get_object();
  const auto* target = o.if_contains("target");
  if (!target) return kova::fail(std::string("missing field `target`"));
  // Both required members are looked up before either is parsed, so a missing "paths" is reported
  // even if "target" is malformed too.
  const auto* paths = o.if_contains("paths");
  if (!paths) return kova::fail(std::string("missing field `paths`"));

  ExportRequestArgs out;
  auto t = read_export_target(*target);
  if (!t) return kova::fail(fmt::format("field `target`: {}", std::move(t).error()));
  out.target = std::move(t).value();
  auto p = json_read::texts(*paths);
  if (!p) return kova::fail(fmt::format("field `paths`: {}", std::move(p).error()));
  out.paths = std::move(p).value();
  // An absent member and a null both leave on_conflict empty. Any other value must be a policy
  // name, or the whole request is refused.
  if (const auto* c = o.if_contains("onConflict"); c && !c->is_null()) {
    auto policy = read_conflict_policy(*c);
    if (!policy) return kova::fail(fmt::format("field `onConflict`: {}", std::move(policy).error()));
    out.on_conflict = policy.value();
  }
  return out;
}

}  // namespace kova::app
