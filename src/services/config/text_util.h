// Small text helpers shared by the config files' readers and validators.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::config {

// text without leading and trailing white space, as Unicode defines it (ASCII space,
// \t \n \v \f \r, U+0085, U+00A0 and the Unicode space separators).
std::string_view TrimSpace(std::string_view text);
// True when text is empty after TrimSpace.
inline bool IsBlank(std::string_view text) {
  return TrimSpace(text).empty();
}
// text with ASCII letters folded to lower case; other bytes unchanged.
std::string AsciiLower(std::string_view text);

}  // namespace velmarine::config
