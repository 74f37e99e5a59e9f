#include <gtest/gtest.h>

#include "kova_log/log_format.hpp"

namespace kova::log {
namespace {

using L = Level;

struct Case {
  const char* directives;
  L level;
  const char* target;
  bool passes;
};

TEST(LogFilter, DecidesByMostSpecificTargetPrefix) {
  const Case cases[] = {
      // The default: INFO and above for every target.
      {"info", L::Info, "kova_app_lib", true},
      {"info", L::Debug, "kova_app_lib::commands", false},
      {"info", L::Error, "kova::panic", true},
      {"debug", L::Debug, "other_lib::client", true},
      {"debug", L::Trace, "kova_ccapi::http", false},
      // A target covers its modules below "::", and the most specific wins.
      {"kova_ccapi=debug,warn", L::Debug, "kova_ccapi::http", true},
      {"kova_ccapi=debug,warn", L::Debug, "kova_ccapi", true},
      {"kova_ccapi=debug,warn", L::Info, "kova_app_lib", false},
      {"kova_ccapi=debug,warn", L::Warn, "kova_app_lib::commands", true},
      {"warn,kova_ccapi=debug", L::Debug, "kova_ccapi::retry", true},
      {"kova_ccapi=debug,kova_ccapi::http=error", L::Warn, "kova_ccapi::http", false},
      {"kova_ccapi=debug,kova_ccapi::http=error", L::Debug, "kova_ccapi::discovery", true},
      // A directive covers every target that begins with its text, module
      // boundary or not: kova=debug reaches the camera client's lines too.
      {"kova=debug", L::Debug, "kova_ccapi::http", true},
      {"kova=debug", L::Trace, "kova_ccapi::http", false},
      {"kova=trace,error", L::Info, "kova_ccapi::http", true},
      {"kova=trace,error", L::Trace, "kova::panic", true},
      {"kova_ccapi::h=trace,error", L::Info, "kova_ccapi::http", true},
      {"kova_ccapi::http=trace,error", L::Info, "kova_ccapi::retry", false},
      {"kova=debug", L::Info, "other_lib", false},
      // Without a bare level, targets no directive names get nothing.
      {"kova_app_lib=info", L::Error, "kova_ccapi::http", false},
      // A bare target enables all its levels; off and the numeric forms.
      {"kova_ccapi", L::Trace, "kova_ccapi::http", true},
      {"off", L::Error, "kova::panic", false},
      {"info,kova::panic=off", L::Error, "kova::panic", false},
      {"4", L::Debug, "x", true},
      {"0", L::Error, "x", false},
      {"WARN", L::Warn, "x", true},
      // The later directive for the same target holds.
      {"error,debug", L::Debug, "x", true},
      {"a=debug,a=error", L::Warn, "a", false},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.directives);
    EXPECT_EQ(f.enabled(c.level, c.target), c.passes)
        << c.directives << " / " << level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilter, SkipsBadDirectivesAndKeepsTheRest) {
  std::vector<std::string> rejected;
  auto f = Filter::parse(" kova_ccapi = debug , verbose=loud, a=b=c, x[span]=info,, =info, warn ", &rejected);
  // Spaces inside a directive are not part of a target name.
  EXPECT_EQ(rejected, (std::vector<std::string>{"kova_ccapi = debug", "verbose=loud", "a=b=c",
                                                "x[span]=info", "=info"}));
  EXPECT_FALSE(f.enabled(L::Debug, "kova_ccapi::http"));
  EXPECT_TRUE(f.enabled(L::Warn, "kova_ccapi::http"));
  EXPECT_FALSE(f.enabled(L::Info, "kova_app_lib"));
}

TEST(LogFilter, NoValidDirectiveMeansInfo) {
  for (const char* text : {"", "   ", ",,", "nonsense=1x", "=", "a=b=c"}) {
    auto f = Filter::parse(text);
    EXPECT_TRUE(f.enabled(L::Info, "kova_app_lib")) << '"' << text << '"';
    EXPECT_FALSE(f.enabled(L::Debug, "kova_app_lib")) << '"' << text << '"';
  }
}

TEST(LogFilter, MinimumThresholdIsTheMostVerboseDirective) {
  EXPECT_EQ(Filter::parse("info").min_threshold(), static_cast<std::uint8_t>(L::Info));
  EXPECT_EQ(Filter::parse("warn,kova_ccapi=debug").min_threshold(), static_cast<std::uint8_t>(L::Debug));
  EXPECT_EQ(Filter::parse("off").min_threshold(), 5);
}

}  // namespace
}  // namespace kova::log
