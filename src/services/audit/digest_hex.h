// Entry hashes as lower-case hexadecimal, the form people compare by eye: `audit verify`
// prints it and the head record stores it.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chain/entry.h"

namespace velmarine::audit {

std::string DigestHex(const chain::Digest& digest);

// The digest of 64 hexadecimal digits (either case); nullopt for anything else.
std::optional<chain::Digest> ParseDigestHex(std::string_view text);

}  // namespace velmarine::audit
