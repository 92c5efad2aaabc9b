// One link of a hash chain and the hash that binds it to the previous one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmarine::chain {

using Digest = std::array<uint8_t, 32>;

struct Entry {
  std::string type;                      // the record's event name
  std::optional<std::string> payload;    // canonical JSON bytes of the payload; absent → null
  std::optional<std::string> prev_hash;  // raw bytes of the previous entry's hash; absent → null

  // SHA-256 of the canonical JSON of {"type", "payload" (Base64), "prev_hash" (Base64)}.
  // An absent prev_hash hashes as null, a present empty one as "" — they differ.
  // Errors: "canonicalize chain entry: %w".
  Result<Digest> Hash() const;
};

}  // namespace velmarine::chain
