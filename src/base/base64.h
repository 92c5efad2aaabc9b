// Base64 (RFC 4648): the standard and URL-safe alphabets, padded or unpadded, with
// strict decoding and the forgiving choices some callers need, in one place.
//
//   Base64Encode(bytes)                                          standard, padded
//   Base64Encode(bytes, {.alphabet = Base64Alphabet::kUrlSafe,
//                        .padding = Base64Padding::kUnpadded})   base64url as JOSE writes it
//   Base64Decode(text)                                           strict, standard, padded
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine {

enum class Base64Alphabet {
  kStandard,  // A-Z a-z 0-9 + /  (RFC 4648 §4)
  kUrlSafe,   // A-Z a-z 0-9 - _  (RFC 4648 §5)
};

enum class Base64Padding {
  kPadded,    // encoding ends with "=" or "=="; decoding requires them
  kUnpadded,  // encoding omits them; decoding refuses "="
};

struct Base64EncodeOptions {
  Base64Alphabet alphabet = Base64Alphabet::kStandard;
  Base64Padding padding = Base64Padding::kPadded;
};

enum class Base64ErrorOrder {
  kCharacterFirst,  // a bad character before a wrong length, reported where its group starts
  kLengthFirst,     // a wrong length before any character, reported at the end of the text
};

// The defaults decode strictly. Each forgiving choice is off unless a caller asks.
struct Base64DecodeOptions {
  Base64Alphabet alphabet = Base64Alphabet::kStandard;
  // kPadded: the length is a multiple of four and the text may end with one or two "=".
  // kUnpadded: no "=" anywhere and a length that is not one more than a multiple of four.
  Base64Padding padding = Base64Padding::kPadded;
  // Forgiving: space, tab, CR and LF anywhere in the text are dropped before decoding.
  bool skip_whitespace = false;
  // Forgiving: bits of the last character that do not fill a byte may be non-zero (they
  // are dropped). Strict decoding refuses them, so that every text has one decoding only
  // (RFC 4648 §3.5).
  bool ignore_trailing_bits = false;
  // Which problem is reported when a text has several, and where a wrong length is
  // reported (see Base64Error).
  Base64ErrorOrder error_order = Base64ErrorOrder::kCharacterFirst;
};

std::string Base64Encode(std::string_view bytes, const Base64EncodeOptions& options = {});
// Appends the encoding of bytes to out.
void Base64EncodeAppend(std::string& out, std::string_view bytes, const Base64EncodeOptions& options = {});

// The typed error of Base64Decode; its text is "illegal base64 data at input byte %d".
//
// Checks run in this order (kLength first with Base64ErrorOrder::kLengthFirst) and the
// first that fails is reported:
//   kCharacter    the first character outside the alphabet (padding at the very end is
//                 not counted as such); offset: that character
//   kLength       a length padding does not allow; offset: the start of the last,
//                 incomplete group of four (kLengthFirst: the end of the text)
//   kTrailingBits (strict only) non-zero bits after the last byte; offset: the last
//                 character before any padding
// With skip_whitespace the checks see the text without its white space, and the
// offset is translated back to the byte of the text as given.
class Base64Error : public ErrorDetail {
 public:
  enum class Problem { kCharacter, kLength, kTrailingBits };

  Base64Error(Problem problem, size_t offset) : problem_(problem), offset_(offset) {}

  Problem problem() const { return problem_; }
  size_t offset() const { return offset_; }
  std::string Message() const override;

 private:
  Problem problem_;
  size_t offset_;
};

// The decoded bytes, or a Base64Error.
Result<std::string> Base64Decode(std::string_view text, const Base64DecodeOptions& options = {});

}  // namespace velmarine
