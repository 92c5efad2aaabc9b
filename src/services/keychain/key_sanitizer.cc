#include "services/keychain/key_sanitizer.h"

#include "services/keychain/encoding.h"

namespace velmarine::keychain {

std::string SanitizeKey(std::string_view key) {
  return PercentEncode(key, "<>:\"/\\|?*%");
}

}  // namespace velmarine::keychain
