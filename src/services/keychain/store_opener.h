// The credential-store library's open operation: the Secret Service for the OS-store
// configuration (kNoStoreAvailable when none answers), the encrypted-file store for the
// file-store configuration.
#pragma once

#include "services/keychain/store.h"

namespace velmarine::keychain {

Result<std::shared_ptr<Store>> OpenStore(const StoreConfig& config);

}  // namespace velmarine::keychain
