/*
 * Turns a JSON document of rules into an ordered list and picks, per request, the plan that spoils
 * the reply. Loading reads the text and hands it to the parser, which checks rules one by one and
 * gives up on the first bad one, so a partly valid document yields no rules. Matching then walks
 * the list under a lock, because it changes the rules' counters and random generators. The plan
 * returned is a copy, and its body offset is worked out later, once the body length is known.
 */
#include "faults.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace camsim {

namespace json = boost::json;

namespace {

struct ActionName {
  const char* name;
  FaultAction action;
};
constexpr ActionName kActions[] = {
    {"busy", FaultAction::Busy},          {"status", FaultAction::Status},
    {"close", FaultAction::Close},        {"stall_head", FaultAction::StallHead},
    {"stall_body", FaultAction::StallBody}, {"close_body", FaultAction::CloseBody},
    {"trickle", FaultAction::Trickle},    {"wrong_length", FaultAction::WrongLength},
    {"malformed_json", FaultAction::MalformedJson}, {"endless", FaultAction::Endless},
};

// "*" matches any run of characters (slashes and "?" included); every other
// character matches itself, so a query such as "?kind=info" needs no escaping.
bool glob_match(std::string_view pattern, std::string_view text) {
  // On a mismatch only the latest star is retried, taking one more character. "*ab" against "aab"
  // first matches "a", fails on "b", then restarts after the star at index 1 and succeeds.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Boost.JSON stores an integer as int64 when it fits and as uint64 only above that, so both kinds
// are accepted. Negative numbers and doubles such as 1.0 give nothing.
std::optional<std::uint64_t> unsigned_of(const json::value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

kova::Result<FaultRule, std::string> parse_rule(std::size_t index, const json::value& v) {
  const std::string where = "rule " + std::to_string(index + 1) + ": ";
  if (!v.is_object()) return kova::fail(where + "not an object");
  const auto& o = v.as_object();
  FaultRule r;
  bool have_action = false;
  for (const auto& [k, val] : o) {
    auto bad = [&] { return kova::fail(where + std::string(k) + " has a wrong type"); };
    if (k == "method") {
      if (!val.is_string()) return bad();
      r.method = std::string(val.as_string());
      for (auto& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (r.method == "*") r.method.clear();
    } else if (k == "path") {
      if (!val.is_string()) return bad();
      r.path = std::string(val.as_string());
    } else if (k == "count") {
      // Zero is accepted and makes a rule that never fires; -1 is the only negative value allowed.
      if (!val.is_int64() || val.as_int64() < -1) return bad();
      r.count = val.as_int64();
    } else if (k == "after") {
      auto n = unsigned_of(val);
      if (!n) return bad();
      r.after = *n;
    } else if (k == "seed") {
      auto n = unsigned_of(val);
      if (!n) return bad();
      r.rng.emplace(*n);
    } else if (k == "action") {
      if (!val.is_string()) return bad();
      for (const auto& a : kActions)
        if (val.as_string() == a.name) {
          r.plan.action = a.action;
          have_action = true;
        }
      if (!have_action) return kova::fail(where + "unknown action " + std::string(val.as_string()));
    } else if (k == "status") {
      auto n = unsigned_of(val);
      if (!n || *n < 100 || *n > 599) return bad();
      r.plan.status = static_cast<unsigned>(*n);
    } else if (k == "body") {
      // A string is sent as written, so it need not be JSON; another kind of value is serialized.
      // "body" and "message" fill the same field, so the later member wins.
      r.plan.body = val.is_string() ? std::string(val.as_string()) : json::serialize(val);
    } else if (k == "message") {
      if (!val.is_string()) return bad();
      r.plan.body = json::serialize(json::object{{"message", val.as_string()}});
    } else if (k == "content_type") {
      if (!val.is_string()) return bad();
      r.plan.content_type = std::string(val.as_string());
    } else if (k == "ms" || k == "bytes" || k == "interval_ms" || k == "after_bytes") {
      auto n = unsigned_of(val);
      if (!n) return bad();
      if (k == "ms") r.plan.ms = *n;
      else if (k == "bytes") r.plan.bytes = std::max<std::uint64_t>(*n, 1);
      else if (k == "interval_ms") r.plan.interval_ms = *n;
      else r.plan.after_bytes = *n;
    } else if (k == "delta") {
      if (!val.is_int64()) return bad();
      r.plan.delta = val.as_int64();
    } else {
      return kova::fail(where + "unknown member " + std::string(k));
    }
  }
  if (!have_action) return kova::fail(where + "no action");
  if (r.path.empty()) return kova::fail(where + "no path");
  r.glob = r.path.find('*') != std::string::npos;
  // Runs after the member loop, so Busy keeps 503 even when the rule gives another status.
  if (r.plan.action == FaultAction::Busy) {
    r.plan.status = 503;
    if (r.plan.body.empty()) r.plan.body = R"({"message":"Device busy"})";
  }
  if (r.plan.action == FaultAction::Status && !o.contains("status")) return kova::fail(where + "status needs a status");
  // With a seed the offset stays absent, which lets the number drawn at each firing choose it.
  if ((r.plan.action == FaultAction::StallBody || r.plan.action == FaultAction::CloseBody) && !r.plan.after_bytes && !r.rng)
    r.plan.after_bytes = 0;
  return r;
}

}  // namespace

std::uint64_t FaultPlan::offset_in(std::uint64_t length) const {
  // A fixed offset wins over a drawn one and is capped at the body's end. A drawn 1234 in a body
  // of 1000 bytes gives 234; the length check avoids a modulo by zero.
  if (after_bytes) return std::min(*after_bytes, length);
  if (random && length > 0) return *random % length;
  return 0;
}

kova::Result<Faults, std::string> Faults::parse(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return kova::fail("not JSON: " + ec.message());
  const json::object* top = doc.if_object();
  const json::value* list = top ? top->if_contains("rules") : nullptr;
  if (!list || !list->is_array()) return kova::fail("expected an object with a \"rules\" array, as in {\"rules\": [...]}");
  const json::array* rules = &list->as_array();
  Faults f;
  for (std::size_t i = 0; i < rules->size(); ++i) {
    auto r = parse_rule(i, (*rules)[i]);
    if (!r) return kova::fail(r.error());
    f.rules_.push_back(std::move(*r));
  }
  return f;
}

kova::Result<Faults, std::string> Faults::load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return kova::fail("cannot read " + file);
  std::ostringstream s;
  s << in.rdbuf();
  auto f = parse(s.str());
  if (!f) return kova::fail(file + ": " + f.error());
  return f;
}

std::optional<FaultPlan> Faults::match(std::string_view method, std::string_view target) {
  std::lock_guard lock(mutex_);
  for (auto& r : rules_) {
    if (r.count == 0) continue;
    if (!r.method.empty() && r.method != method) continue;
    const bool hit = r.glob ? glob_match(r.path, target) : target.find(r.path) != std::string_view::npos;
    if (!hit) continue;
    // With after = 2 the first two matching requests see 0 and 1 and pass on to later rules; the
    // third fires. A request taken by an earlier rule is not counted here.
    if (r.seen++ < r.after) continue;
    if (r.count > 0) --r.count;
    FaultPlan p = r.plan;
    // The generator advances only when the rule fires, so a seed gives the same sequence of draws
    // whatever other requests arrive between.
    if (r.rng) p.random = (*r.rng)();
    return p;
  }
  return std::nullopt;
}

}  // namespace camsim
