#include "base/unicode_whitespace.h"

#include "base/utf8.h"

namespace velmarine {

bool IsUnicodeWhitespace(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimUnicodeWhitespace(std::string_view text) {
  while (!text.empty()) {
    DecodedRune rune = DecodeUtf8(text);
    if (!rune.valid || !IsUnicodeWhitespace(rune.code_point)) break;
    text.remove_prefix(rune.length);
  }
  // Walk back to the start of the last code point: at most four bytes.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view tail = text.substr(start);
    DecodedRune rune = DecodeUtf8(tail);
    if (!rune.valid || rune.length != tail.size() || !IsUnicodeWhitespace(rune.code_point)) break;
    text.remove_suffix(tail.size());
  }
  return text;
}

bool IsBlank(std::string_view text) {
  return TrimUnicodeWhitespace(text).empty();
}

}  // namespace velmarine
