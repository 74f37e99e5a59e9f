#include "image_frame.hpp"

#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace kova::app {

FrameBytes encode_image_frame(std::string_view mime, unsigned rotation, std::vector<std::uint8_t> image) {
  // The MIME text goes through the JSON writer, so a type with a quotation
  // mark or a backslash can never break the header.
  std::string header = "{\"mime\":";
  header += boost::json::serialize(boost::json::string(mime));
  header += ",\"rotation\":";
  header += static_cast<char>('0' + (rotation & 3u));
  header += '}';

  FrameBytes frame;
  frame.reserve(4 + header.size() + image.size());
  const auto n = static_cast<std::uint32_t>(header.size());
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), image.begin(), image.end());
  return frame;
}

}  // namespace kova::app
