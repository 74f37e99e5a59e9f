#pragma once
// Builders of the sample card's files that the image tools cannot write
// themselves: a JPEG with an EXIF orientation and embedded thumbnail, a CR3
// container around a small HEVC or JPEG thumbnail, a HEIF turned by irot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kova_base/result.hpp"

namespace camsim {

// `image` with an EXIF block holding `orientation` and `thumb` as its IFD1 thumbnail.
kova::Result<std::string, std::string> build_exif_jpeg(std::string_view image, std::string_view thumb,
                                                       std::uint16_t orientation);

// The picture that goes into a CR3's THMB box.
struct Cr3Thumbnail {
  std::string hvcc;  // the whole "hvcC" box; empty for a JPEG thumbnail
  std::string data;  // the bare HEVC picture, or the JPEG
  std::uint16_t width = 0, height = 0;
};
// The primary picture of a small HEIF: its decoder configuration, size and data.
kova::Result<Cr3Thumbnail, std::string> hevc_thumbnail(std::string_view heif);
kova::Result<Cr3Thumbnail, std::string> jpeg_thumbnail(std::string_view jpeg);

struct Cr3Options {
  std::uint16_t orientation = 1;
  bool big_endian = false;               // byte order of the CMT1 TIFF block
  std::optional<std::string> preview;    // a JPEG for the PRVW box
  std::uint64_t raw_bytes = 256 * 1024;  // the raw data stand-in in mdat
};
// ftyp "crx ", moov with the maker box (CNCV, CMT1, THMB) and mvhd, the preview
// box with PRVW when asked for, then mdat.
kova::Result<std::string, std::string> build_cr3(const Cr3Thumbnail& thumb, const Cr3Options& options);

// The HEIF with an irot property of `turns` counter-clockwise quarter turns on
// every coded picture item; item data after the meta box moves accordingly.
kova::Result<std::string, std::string> heif_add_rotation(std::string_view heif, int turns);

}  // namespace camsim
