// ASCII character classes, trimming and case. Bytes outside ASCII are never changed and
// never count as white space here; Unicode white space is base/unicode_whitespace.h.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace velmarine {

// Space, \t \n \v \f \r: what C's isspace accepts in the "C" locale.
constexpr bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// text without leading and trailing ASCII white space.
std::string_view TrimAsciiWhitespace(std::string_view text);

// text without leading (or trailing, or both) bytes found in chars: for the places that
// trim a set of their own, spelled out at the call ("\r\n", " \t").
std::string_view TrimLeadingChars(std::string_view text, std::string_view chars);
std::string_view TrimTrailingChars(std::string_view text, std::string_view chars);
std::string_view TrimChars(std::string_view text, std::string_view chars);

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// text with ASCII letters folded to lower (upper) case.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// True when a and b are equal once ASCII letters are folded to one case.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace velmarine
