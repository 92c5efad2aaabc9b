// The JWE reader must take any bytes without crashing, and no error it reports may
// contain the password. Every input is also sealed as a payload and must open again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/keychain/jwe_compact.h"

namespace {
constexpr std::string_view kPassword = "correct horse battery staple";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto opened = velmarine::keychain::DecryptJwe(kPassword, input);
  if (!opened.has_value() && opened.error().message().find(kPassword) != std::string::npos) std::abort();

  // One iteration keeps the round trip cheap; the format is the same.
  auto sealed = velmarine::keychain::EncryptJwe(kPassword, input, {{"created", "fuzz"}}, 1);
  if (!sealed.has_value()) std::abort();
  auto again = velmarine::keychain::DecryptJwe(kPassword, *sealed);
  if (!again.has_value() || *again != input) std::abort();
  return 0;
}
