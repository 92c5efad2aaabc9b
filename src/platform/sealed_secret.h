// A secret encrypted under the locked-memory facility's key (see LockedMemory). Its
// bytes are ciphertext and may live in ordinary memory; only LockedMemory::Open turns
// it back into the secret, into a protected buffer.
#pragma once

#include <string>

namespace velmarine::platform {

struct SealedSecret {
  std::string box;  // nonce followed by the authenticated ciphertext

  bool empty() const { return box.empty(); }
};

}  // namespace velmarine::platform
