#pragma once
// A command's reply as one comparable text, for expectations and for the
// message of a failed check.

#include <string>

#include <boost/json.hpp>

#include "app_error.hpp"
#include "router.hpp"

namespace kova::test {

// The JSON value, {"kind","message"} of an error, "rejected: " and the text,
// or the size of a frame.
inline std::string text_of(const app::Reply& r) {
  switch (r.kind) {
    case app::Reply::Kind::Json: return boost::json::serialize(r.json);
    case app::Reply::Kind::Error: return boost::json::serialize(app::app_error_to_json(r.error));
    case app::Reply::Kind::Rejected: return "rejected: " + r.text;
    case app::Reply::Kind::Frame: return "frame of " + std::to_string(r.frame.size()) + " bytes";
  }
  return {};
}

}  // namespace kova::test
