// Text encodings of the keychain's stored forms: the Base64 forms it uses (from
// base/base64.h) and the percent-encoding of key names. Hexadecimal is base/hex.h.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace velmarine::keychain {

// The five parts of a JWE compact token: base64url without padding (RFC 7515 §2).
inline constexpr Base64EncodeOptions kJweBase64Encoding{.alphabet = Base64Alphabet::kUrlSafe,
                                                        .padding = Base64Padding::kUnpadded};
// An item's Data: standard, padded Base64.
inline constexpr Base64EncodeOptions kDataBase64Encoding{};
// Both decode strictly (no "=" in a JWE part, padding required in Data, zero trailing
// bits), and a text of the wrong length is reported at its end before its characters.
inline constexpr Base64DecodeOptions kJweBase64Decoding{.alphabet = Base64Alphabet::kUrlSafe,
                                                        .padding = Base64Padding::kUnpadded,
                                                        .error_order = Base64ErrorOrder::kLengthFirst};
inline constexpr Base64DecodeOptions kDataBase64Decoding{.error_order = Base64ErrorOrder::kLengthFirst};

// Replaces every byte of text found in `special` by "%" and its two upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view special);
// Turns every "%XX" back into its byte; a "%" not followed by two hex digits stays.
std::string PercentDecode(std::string_view text);

}  // namespace velmarine::keychain
