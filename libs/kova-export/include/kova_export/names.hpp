#pragma once
// The names camera files are exported under: the camera path's last segment,
// the check a name passes before anything is written under it, and the
// comparison of names in a folder that ignores case.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::exporter {

// The text after the last "/" (the whole path without one; empty after a trailing "/").
std::string_view file_name_of(std::string_view camera_path) noexcept;
// The name a camera file is exported under: its last segment with the
// camera's percent-escapes decoded (see ccapi::decoded_segment); the segment
// as the camera lists it when only the decoded text is refused ("A%2FB.JPG").
std::string export_name_of(std::string_view camera_path);

// The most bytes of a file name in the target folder (the system's limit).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A character that does not stand for itself in a name: a control (C0, DEL,
// C1), a line or paragraph separator, or a format character (Unicode
// category Cf), which reorders or hides the text around it: with one,
// "IMG_\u202egpj.exe" reads as "IMG_exe.jpg" and "ZW\u200bSP.JPG" as "ZWSP.JPG".
bool is_deceptive(char32_t c) noexcept;

enum class NameCheck : std::uint8_t { Usable, Unsafe, TooLong };
// Whether a name may be used in the target folder. Unsafe: empty, ".", "..",
// a NUL or "/", one of our temporary names, text that is not UTF-8, or a
// deceptive character. TooLong: past kMaxFileNameBytes.
NameCheck check_export_name(std::string_view name) noexcept;
bool usable_file_name(std::string_view name) noexcept;

// Unicode simple case folding of one character, and of a name (UTF-8; a
// broken sequence folds to U+FFFD). Folders that ignore case (exFAT, FAT,
// many document trees) take two names for one file when their foldings agree.
char32_t fold_case(char32_t c) noexcept;
std::string folded_name(std::string_view name);

}  // namespace kova::exporter
