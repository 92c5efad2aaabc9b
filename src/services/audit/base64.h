// Base64 (RFC 4648, standard alphabet, with padding) for the byte strings of audit rows.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::audit {

std::string EncodeBase64(std::string_view bytes);

// Decodes padded standard Base64. Errors: "illegal base64 data at input byte %d".
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velmarine::audit
