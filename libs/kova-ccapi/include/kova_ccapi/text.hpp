#pragma once
// Small text operations on the UTF-8 texts that cameras send.

#include <string>
#include <string_view>

namespace kova::ccapi {

// Removes Unicode white space (the White_Space property) at both ends of a
// UTF-8 text. Bytes that do not form a valid sequence are not white space.
std::string_view trim_unicode_whitespace(std::string_view s) noexcept;

std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

// The text from its first "/ccapi" on; the whole text when it has none.
// Turns a full URL such as http://host:8080/ccapi/ver100/x into /ccapi/ver100/x.
std::string_view from_first_ccapi(std::string_view s) noexcept;

}  // namespace kova::ccapi
