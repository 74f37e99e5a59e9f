/*
 * Builds a temporary card folder, opens a Camera on it and puts requests to it by calling its
 * handler directly. A test writes files with put, gets a camera from camera() and passes it to
 * ask; json_of and header then pick the reply apart.
 */
#pragma once
// A throw-away card folder for the camera's tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "camera.hpp"
#include "temp_dir.hpp"

namespace camsim::testing {

class CardDir {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }

  void put(const std::string& relative, const std::string& content) const {
    const auto p = dir_.path() / relative;
    // An output stream does not create missing folders, so nested paths need this first.
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // put returns.
    std::ofstream(p, std::ios::binary) << content;
  }

  std::shared_ptr<Camera> camera(bool api_v100 = false) const {
    auto card = Card::open(dir_.path());
    EXPECT_TRUE(card.has_value());
    return std::make_shared<Camera>(std::move(*card), CameraOptions{api_v100, "http://127.0.0.1:9"});
  }

 private:
  kova::test::TempDir dir_{"camera-sim-test"};
};

inline Reply ask(Camera& c, const std::string& method, const std::string& target,
                 std::optional<std::string> range = std::nullopt) {
  Request r;
  r.method = method;
  r.target = target;
  r.host = "127.0.0.1:9";
  r.range = std::move(range);
  return c.handle(r);
}

inline boost::json::value json_of(const Reply& r) {
  boost::system::error_code ec;
  auto v = boost::json::parse(r.flatten(), ec);
  EXPECT_FALSE(ec) << r.flatten();
  return v;
}

// Names are compared exactly, including case; the first match wins, and a missing header gives an
// empty string.
inline std::string header(const Reply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace camsim::testing
