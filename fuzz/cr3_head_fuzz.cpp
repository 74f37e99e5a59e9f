// read_cr3_head and cr3_orientation over arbitrary heads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kova_ccapi/cr3.hpp"

using namespace kova::ccapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ByteSpan head(bytes, size);
  (void)cr3_orientation(head);
  const auto found = read_cr3_head(head);
  if (!found) return 0;
  const HeicParts& p = found->parts;
  // Whatever the parser accepts must keep these bounds: a configuration of at least 8 bytes, never
  // longer than the input.
  if (found->rotation > 3 || p.hvcc.size() < 8 || p.hvcc.size() > size) std::abort();
  // The picture is at most 4096 wide, never taller than wide, and carries no colour.
  if (p.width < 1 || p.width > 4096 || p.height < 1 || p.height > p.width || p.colour) std::abort();
  return 0;
}
