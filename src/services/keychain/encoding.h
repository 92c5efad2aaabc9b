// Text encodings of the keychain's stored forms: Base64 (standard with padding, and the
// URL-safe unpadded form of JWE), hexadecimal, and the percent-encoding of key names.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::keychain {

std::string EncodeBase64(std::string_view bytes);
std::string EncodeBase64Url(std::string_view bytes);
// Strict decoders: padding is required by the first and refused by the second.
Result<std::string> DecodeBase64(std::string_view text);
Result<std::string> DecodeBase64Url(std::string_view text);

// Lower-case hexadecimal.
std::string EncodeHex(std::string_view bytes);
// Either case; an odd length or a non-hex character fails.
Result<std::string> DecodeHex(std::string_view text);

// Replaces every byte of text found in `special` by "%" and its two upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view special);
// Turns every "%XX" back into its byte; a "%" not followed by two hex digits stays.
std::string PercentDecode(std::string_view text);

}  // namespace velmarine::keychain
