// The master-password hash parser must take any text without crashing; what it accepts
// is within the documented ranges and writes back to a text that parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "services/keychain/master_password_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = velmarine::keychain::ParseMasterPasswordHash(input);
  if (!parsed.has_value()) return 0;
  const auto& h = *parsed;
  if (h.n < 16384 || h.n > 1048576 || h.r < 1 || h.r > 64 || h.p < 1 || h.p > 8) std::abort();
  if (h.salt.empty() || h.hash.size() != 32) std::abort();
  std::string text = velmarine::Sprintf("scrypt$%d$%d$%d$%x$%x", h.n, h.r, h.p, h.salt, h.hash);
  auto again = velmarine::keychain::ParseMasterPasswordHash(text);
  if (!again.has_value() || again->n != h.n || again->r != h.r || again->p != h.p || again->salt != h.salt ||
      again->hash != h.hash) {
    std::abort();
  }
  return 0;
}
