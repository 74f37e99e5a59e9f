#pragma once
// The front end's files as stored in the program.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::app {

struct EmbeddedAsset {
  const char* path;             // "/index.html"
  const unsigned char* gzip;    // compressed bytes
  std::size_t gzip_size;
  std::size_t size;             // uncompressed size
};

struct Asset {
  std::string mime;
  std::vector<unsigned char> bytes;
};

// The file at `path` ("/" means "/index.html"), decompressed; absent when
// there is none. A query or fragment is ignored.
std::optional<Asset> find_asset(std::string_view path);

std::string_view mime_for(std::string_view path);

}  // namespace kova::app
