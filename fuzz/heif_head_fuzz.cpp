// read_heif_head over arbitrary heads. The first four bytes give the picture
// length; what the reader finds must wrap into a HEIC file that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kova_ccapi/heic_builder.hpp"
#include "kova_ccapi/heif.hpp"

using namespace kova::ccapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  const ByteSpan head(bytes + 4, size - 4);
  const auto found = read_heif_head(head, length);
  if (!found) return 0;
  if (found->rotation > 3) std::abort();
  if (found->parts.hvcc.size() > head.size()) std::abort();

  // A stand-in picture of a small length: the layout does not depend on it.
  const std::uint8_t picture[3] = {1, 2, 3};
  const auto file = build_heic(found->parts, picture);
  const bool acceptable = found->parts.width > 0 && found->parts.height > 0 && found->parts.hvcc.size() >= 8;
  if (file.has_value() != acceptable) std::abort();
  // A decoder configuration whose size field states its length reads back
  // unchanged (one of size 0, "to the end", would swallow what follows).
  const auto stated = read_u32_be(found->parts.hvcc, 0);
  if (file && stated && (*stated == found->parts.hvcc.size() || *stated == 1)) {
    const auto again = read_heif_head(*file, sizeof picture);
    if (!again || again->parts != found->parts || again->rotation != 0) std::abort();
  }
  return 0;
}
