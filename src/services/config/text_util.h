// Small text helpers shared by the config files' readers and validators.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::config {

// True for Unicode white space: ASCII space, \t \n \v \f \r, U+0085, U+00A0 and the
// Unicode space separators.
bool IsUnicodeSpace(char32_t cp);

// text without leading and trailing white space (IsUnicodeSpace).
std::string_view TrimSpace(std::string_view text);
// True when text is empty after TrimSpace.
inline bool IsBlank(std::string_view text) {
  return TrimSpace(text).empty();
}
// text with ASCII letters folded to lower case; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace velmarine::config
