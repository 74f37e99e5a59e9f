/*
 * Gives a test a card folder of its own under the system's temporary directory, opens a Camera on
 * it, and passes requests straight to that camera without a socket. Put the files in place before
 * calling camera(), which opens the card at that moment. The folder goes when the CardDir does, so
 * keep the CardDir alive while the camera is in use.
 */
#pragma once
// A throw-away card folder for the camera's tests.

#include <atomic>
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

namespace camsim::testing {

class CardDir {
 public:
  CardDir() {
    static std::atomic<int> n{0};
    root_ = std::filesystem::temp_directory_path() /
            ("camera-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // A process id can come round again, so files from a killed run may already sit under this
    // name.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~CardDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CardDir(const CardDir&) = delete;
  CardDir& operator=(const CardDir&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void put(const std::string& relative, const std::string& content) const {
    const auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  std::shared_ptr<Camera> camera(bool api_v100 = false) const {
    auto card = Card::open(root_);
    EXPECT_TRUE(card.has_value());
    return std::make_shared<Camera>(std::move(*card), CameraOptions{api_v100, "http://127.0.0.1:9"});
  }

 private:
  std::filesystem::path root_;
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

inline std::string header(const Reply& r, const std::string& name) {
  // Names are compared with letter case, and an absent header looks the same as an empty one.
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace camsim::testing
