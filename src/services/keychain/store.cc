#include "services/keychain/store.h"

namespace velmarine::keychain {

const Sentinel kItemNotFound("the specified item could not be found in the keyring");
const Sentinel kNoStoreAvailable("no OS store available");

}  // namespace velmarine::keychain
