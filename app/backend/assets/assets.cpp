/*
 * Finds a front-end file by request path in a table built into the program, inflates its gzip data
 * and pairs the bytes with a MIME type chosen from the path's extension. Nothing is cached: each
 * successful lookup decompresses again and gives the caller a buffer of its own.
 */
#include "assets.hpp"

#include <zlib.h>

#include <cstring>

namespace kova::app {

namespace assets_data {
// The last entry must have a null path, since that is what ends the scan in find_asset.
extern const EmbeddedAsset table[];
}

std::string_view mime_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
      {".webp", "image/webp"},               {".txt", "text/plain; charset=utf-8"},
  };
  // The comparison is case-sensitive, so "/a.png" is image/png while "/a.PNG" gets the fallback
  // type.
  for (const auto& t : kTypes)
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.mime;
  return "application/octet-stream";
}

std::optional<Asset> find_asset(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedAsset* a = assets_data::table; a->path; ++a) {
    if (path != a->path) continue;
    Asset out;
    out.mime = std::string(mime_for(path));
    out.bytes.resize(a->size);
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<unsigned char*>(a->gzip);
    zs.avail_in = static_cast<uInt>(a->gzip_size);
    zs.next_out = out.bytes.data();
    zs.avail_out = static_cast<uInt>(out.bytes.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    // The output buffer has exactly the recorded size, so longer data never reaches Z_STREAM_END
    // and shorter data fails the total_out comparison.
    if (rc != Z_STREAM_END || zs.total_out != a->size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace kova::app
