#include "services/keychain/wipe.h"

#include <openssl/crypto.h>

namespace velmarine::keychain {

void Wipe(std::string& text) {
  // The whole capacity: short texts live in the object, longer ones may have shrunk.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace velmarine::keychain
