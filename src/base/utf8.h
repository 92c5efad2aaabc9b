// UTF-8 decoding helpers shared by quoting, JSON repair and the terminal output pumps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarine {

struct DecodedRune {
  char32_t code_point = 0;  // U+FFFD when !valid
  size_t length = 1;        // bytes consumed: the sequence, or 1 for an invalid byte
  bool valid = false;
};

// Decodes the first code point of text (which must not be empty). Overlong forms,
// surrogates and values above U+10FFFF are invalid, as in Go and RFC 3629.
DecodedRune DecodeUtf8(std::string_view text);

// True when text is entirely valid UTF-8.
bool IsValidUtf8(std::string_view text);

// text with each byte of invalid UTF-8 replaced by U+FFFD, as JSON text and the UI need.
std::string RepairUtf8(std::string_view text);

// Appends the UTF-8 encoding of cp.
void AppendUtf8(std::string& out, char32_t cp);

// The length of the longest prefix of text that does not end inside an incomplete (but
// so far valid) multi-byte sequence. Output pumps send that prefix and hold the rest back.
size_t CompleteUtf8Prefix(std::string_view text);

}  // namespace velmarine
