#pragma once
// Fault rules: ways to make the simulated camera misbehave on chosen requests,
// read from a JSON file. Each rule names a method, a path pattern and how many
// times it fires; the first rule that matches a request and still has firings
// left decides what goes wrong with its reply.

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kova_base/result.hpp"

namespace camsim {

enum class FaultAction {
  Busy,           // 503 with a JSON message
  Status,         // any status and body
  Close,          // drop the connection without a reply
  StallHead,      // wait before the reply head
  StallBody,      // send part of the body, wait, send the rest
  CloseBody,      // send part of the body, then drop the connection
  Trickle,        // send the body a few bytes at a time
  WrongLength,    // declare a Content-Length that is off by `delta`
  MalformedJson,  // a reply body that is no longer valid JSON
  Endless,        // the body without a length, followed by zeros until the peer goes (at most 1 GiB)
};

// What one firing of a rule does to one reply.
struct FaultPlan {
  FaultAction action = FaultAction::Busy;
  unsigned status = 503;
  std::string body;
  std::string content_type = "application/json";
  std::uint64_t ms = 0;
  std::optional<std::uint64_t> after_bytes;  // absent with a seed: drawn per firing
  std::optional<std::uint64_t> random;       // the drawn value; offset = random % body length
  std::uint64_t bytes = 1;                   // trickle: bytes per step
  std::uint64_t interval_ms = 10;            // trickle: pause between steps
  std::int64_t delta = 0;                    // wrong length

  // The body offset for a stall or a close within a body of `length` bytes.
  std::uint64_t offset_in(std::uint64_t length) const;
};

struct FaultRule {
  std::string method;  // empty: any method
  std::string path;    // with a "*": a pattern matched against the whole target; else a substring
  bool glob = false;
  std::int64_t count = 1;   // firings left; -1 forever
  std::uint64_t after = 0;  // matching requests let through before the first firing
  std::uint64_t seen = 0;
  FaultPlan plan;
  std::optional<std::mt19937_64> rng;
};

class Faults {
 public:
  static kova::Result<Faults, std::string> parse(std::string_view text);
  static kova::Result<Faults, std::string> load(const std::string& file);

  // The plan of the first rule that fires for this request, counted as fired.
  std::optional<FaultPlan> match(std::string_view method, std::string_view target);
  bool empty() const { return rules_.empty(); }

  Faults() = default;
  Faults(Faults&& o) noexcept : rules_(std::move(o.rules_)) {}
  Faults& operator=(Faults&& o) noexcept {
    rules_ = std::move(o.rules_);
    return *this;
  }

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace camsim
