#include "services/audit/digest_hex.h"

#include <span>

#include "base/hex.h"

namespace velmarine::audit {

std::string DigestHex(const chain::Digest& digest) {
  return HexEncode(std::span<const uint8_t>(digest));
}

std::optional<chain::Digest> ParseDigestHex(std::string_view text) {
  chain::Digest digest{};
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

}  // namespace velmarine::audit
