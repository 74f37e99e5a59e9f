// The box walker over arbitrary bytes: every box it lists lies inside the
// range, and walking each payload again (as the readers do) stays inside too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kova_ccapi/heif.hpp"

using namespace kova::ccapi;

namespace {

void walk(ByteSpan data, std::uint64_t start, std::uint64_t end, int depth) {
  const std::uint64_t limit = end < data.size() ? end : data.size();
  std::uint64_t previous_end = start;
  for (const BmffBox& b : parse_boxes(data, start, end)) {
    if (b.offset != previous_end || b.size < b.header_length || b.end() > limit) std::abort();
    previous_end = b.end();
    if (b.type == fourcc("ipma")) {
      for (std::uint32_t id : {0u, 1u, 2u, 0xFFFFu}) (void)item_property_indices(data, b, id);
    }
    if (b.type == fourcc("colr")) (void)parse_nclx(data.subspan(b.payload_offset(), b.size - b.header_length));
    if (depth < 6) {
      walk(data, b.payload_offset(), b.end(), depth + 1);
      walk(data, b.payload_offset() + 4, b.end(), depth + 1);  // after a full box's version and flags
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteSpan data(bytes, size);
  walk(data, 0, size, 0);
  // A range end past the data, as a box of size 0 may ask.
  (void)parse_boxes(data, 0, size + 64);
  (void)find_ipma(data, 0, size);
  return 0;
}
