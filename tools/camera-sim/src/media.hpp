#pragma once
// Byte-level readers for the files a camera card holds: where a JPEG keeps its
// orientation and embedded thumbnail, where a HEIF keeps its thumbnail item,
// where a CR3 keeps its THMB picture, preview and orientation, how long a
// movie plays. Pure functions over bytes; nothing here throws or fails loudly:
// an unreadable structure simply yields nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

// A read-only file, open for as long as someone holds it.
class File {
 public:
  static std::shared_ptr<File> open(const std::filesystem::path& path);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const noexcept { return fd_; }
  std::uint64_t size() const noexcept { return size_; }
  // Up to n bytes from offset; shorter at the end of the file or on error.
  std::string read(std::uint64_t offset, std::size_t n) const;

 private:
  File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// A run of bytes inside a file.
struct Slice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Big-endian and TIFF-ordered integer reads; absent when out of range.
std::optional<std::uint16_t> be16(std::string_view d, std::uint64_t at);
std::optional<std::uint32_t> be32(std::string_view d, std::uint64_t at);
std::optional<std::uint64_t> be64(std::string_view d, std::uint64_t at);

// One box of the ISO base media file format.
struct Box {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;
  std::array<char, 4> type{};

  std::uint64_t payload() const { return offset + header; }
  std::uint64_t end() const { return offset + size; }
  bool is(std::string_view t) const { return t.size() == 4 && std::string_view(type.data(), 4) == t; }
};

// The boxes that follow one another within data[start, min(end, size)).
std::vector<Box> parse_boxes(std::string_view data, std::uint64_t start, std::uint64_t end);
std::optional<Box> first_box(const std::vector<Box>& boxes, std::string_view type);

// The item structure of a HEIF "meta" box.
struct HeifItem {
  std::uint32_t id = 0;
  std::string type;                     // four characters, e.g. "hvc1", "Exif"
  std::uint8_t construction = 0;        // 0: extents are file offsets
  std::vector<Slice> extents;           // base offset already added
  std::vector<std::uint16_t> properties;  // 1-based indices into `properties` of HeifMeta
};

struct HeifMeta {
  Box meta;
  std::uint32_t primary = 0;
  std::vector<HeifItem> items;
  std::vector<Box> properties;  // the children of ipco, in order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> thumbnails;  // (thumbnail item, master item)
  // Positions that an editor needs.
  std::optional<Box> iloc, iprp, ipco, ipma;

  const HeifItem* item(std::uint32_t id) const;
  // The property box of an item with the given type, the last one associated.
  std::optional<Box> property(const HeifItem& item, std::string_view type) const;
};

// Reads the meta box found at the top level of data (a file head).
std::optional<HeifMeta> parse_heif_meta(std::string_view data);

// Orientation tag (0x0112) of IFD0 of a TIFF block; tiff starts at its byte-order mark.
std::optional<std::uint16_t> tiff_orientation(std::string_view tiff);
// Degrees clockwise a viewer turns a picture with this EXIF orientation.
int orientation_degrees(std::optional<std::uint16_t> orientation);

struct JpegFacts {
  std::optional<std::uint16_t> orientation;
  std::optional<Slice> thumbnail;  // the JPEG embedded in IFD1 of the EXIF block
};
JpegFacts read_jpeg(const File& file);

struct HeifFacts {
  std::vector<Slice> thumbnail;      // empty when the file has no thumbnail item
  std::optional<int> primary_degrees;  // clockwise, from the primary item's irot
};
HeifFacts read_heif(const File& file);

struct Cr3Facts {
  std::optional<std::uint16_t> orientation;  // from CMT1
  std::optional<Slice> thumbnail;            // THMB data: a bare HEVC picture or a JPEG
  std::optional<Slice> preview;              // the PRVW JPEG
};
Cr3Facts read_cr3(const File& file);

// The THMB and PRVW boxes of a CR3 share one layout, counted from the first
// byte of their four-character marker: version and flags at +4, width at +8,
// height at +10, the picture's length (32 bits) at +12, two 16-bit fields at
// +16 and +18 and the picture from +20, as real files have them. A THMB that holds an
// HEVC picture puts the decoder configuration ("hvcC" box) right before it.
inline constexpr std::uint64_t kCr3WidthAt = 8;
inline constexpr std::uint64_t kCr3HeightAt = 10;
inline constexpr std::uint64_t kCr3LengthAt = 12;
inline constexpr std::uint64_t kCr3DataAt = 20;

// Whole seconds of a QuickTime/MP4 movie, from moov/mvhd.
std::optional<std::uint64_t> read_movie_seconds(const File& file);

}  // namespace camsim
