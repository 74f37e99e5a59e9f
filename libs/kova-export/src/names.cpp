/*
 * Turns a camera path into the name the exported file gets, judges whether a name may be used at
 * all, and folds names so that spellings differing only in case compare equal. The check walks the
 * bytes one UTF-8 character at a time, so a broken sequence is refused just like a separator, a
 * control character or a format character. Both table lookups need their tables sorted by first
 * code point.
 */
#include "kova_export/names.hpp"

#include <algorithm>

#include "kova_base/utf8.hpp"
#include "kova_ccapi/contents.hpp"
#include "kova_export/publish.hpp"
#include "unicode_tables.hpp"

namespace kova::exporter {

std::string_view file_name_of(std::string_view camera_path) noexcept {
  auto slash = camera_path.rfind('/');
  return slash == std::string_view::npos ? camera_path : camera_path.substr(slash + 1);
}

std::string export_name_of(std::string_view camera_path) {
  const std::string_view listed = file_name_of(camera_path);
  std::string decoded = ccapi::decoded_segment(listed);
  // A decoded name that is refused (an escaped "/", say) while the camera's
  // own text is a fine name: that text is what the user sees on the card.
  if (check_export_name(decoded) == NameCheck::Unsafe && check_export_name(listed) == NameCheck::Usable)
    return std::string(listed);
  return decoded;
}

bool is_deceptive(char32_t c) noexcept {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  const auto& cf = unicode::kFormatCharacters;
  // The search gives the first range starting after c, so just the range before it can hold c. At
  // begin() there is no range before it, and c lies below the whole table.
  auto it = std::upper_bound(cf.begin(), cf.end(), c,
                             [](char32_t v, const unicode::CodeRange& r) { return v < r.first; });
  return it != cf.begin() && c <= std::prev(it)->last;
}

NameCheck check_export_name(std::string_view name) noexcept {
  if (name.empty() || name == "." || name == ".." || is_temporary_name(name)) return NameCheck::Unsafe;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    if (!kova::utf8::next_valid(name, i, c) || c == '/' || is_deceptive(c)) return NameCheck::Unsafe;
  }
  return name.size() > kMaxFileNameBytes ? NameCheck::TooLong : NameCheck::Usable;
}

bool usable_file_name(std::string_view name) noexcept { return check_export_name(name) == NameCheck::Usable; }

char32_t fold_case(char32_t c) noexcept {
  const auto& runs = unicode::kSimpleFolding;
  auto it = std::upper_bound(runs.begin(), runs.end(), c,
                             [](char32_t v, const unicode::FoldRun& r) { return v < r.first; });
  if (it == runs.begin()) return c;
  const auto& run = *std::prev(it);
  const char32_t offset = c - run.first;
  // A run with first 0x100, step 2 and count 3 covers 0x100, 0x102 and 0x104. 0x101 fails the step
  // test and 0x106 gives 3, which is past the count, so both come back unchanged.
  if (offset % run.step != 0 || offset / run.step >= run.count) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

std::string folded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) kova::utf8::append_utf8(out, fold_case(kova::utf8::next_scalar(name, i)));
  return out;
}

}  // namespace kova::exporter
