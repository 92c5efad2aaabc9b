// Unicode white space in UTF-8 text, as Go's unicode.IsSpace and strings.TrimSpace see
// it. ASCII-only white space is base/ascii.h.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace velmarine {

// ASCII space, \t \n \v \f \r, U+0085, U+00A0 and the Unicode space separators
// (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsUnicodeWhitespace(char32_t cp);

// text without leading and trailing Unicode white space. Invalid UTF-8 is not white
// space, so trimming stops at it.
std::string_view TrimUnicodeWhitespace(std::string_view text);

// True when text is empty or nothing but (valid) Unicode white space.
bool IsBlank(std::string_view text);

}  // namespace velmarine
