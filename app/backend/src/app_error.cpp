/*
 * Builds the JSON form of an error, writing the kind by name, not number.
 */
#include "app_error.hpp"

#include <boost/json.hpp>

namespace kova::app {

boost::json::value app_error_to_json(const AppError& error) {
  boost::json::object o;
  o.reserve(2);
  o.emplace("kind", kind_name(error.kind));
  o.emplace("message", error.message);
  return o;
}

}  // namespace kova::app
