/*
 * Provides a ready-made picture with the HeicParts that describe it, built from constant arrays
 * and without a colour description.
 */
#include <cstddef>
#include <cstdint>

#include "kova_ccapi/heic_builder.hpp"

namespace kova::ccapi {
namespace detail {
// Generated data (heic_sample_data.cpp).
extern const std::uint32_t kSampleWidth;
extern const std::uint32_t kSampleHeight;
extern const std::uint8_t kSampleHvcc[];
extern const std::size_t kSampleHvccSize;
extern const std::uint8_t kSamplePicture[];
extern const std::size_t kSamplePictureSize;
}  // namespace detail

BuiltinHeicSample builtin_heic_sample() {
  using namespace detail;
  // The hvcC bytes are copied into a vector, while the picture is only a view of the constant
  // array.
  return {HeicParts{std::vector<std::uint8_t>(kSampleHvcc, kSampleHvcc + kSampleHvccSize), kSampleWidth,
                    kSampleHeight, std::nullopt},
          ByteSpan(kSamplePicture, kSamplePictureSize)};
}

}  // namespace kova::ccapi
