// The plaintext of an encrypted-file item: a JSON object with Key, Data (standard Base64),
// Label, Description and the two keychain flags, in that order.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "base/error.h"
#include "services/keychain/store.h"

namespace velmarine::keychain {

// The payload text of item. The caller wipes it when done.
std::string EncodeItemPayload(const Item& item);

// The item a payload holds; absent or null members read as empty. The parsed copy of
// the secret is wiped before returning; plaintext itself is the caller's to wipe.
// Errors: "decode keyring item: payload is not a JSON object", "decode keyring item: %q
// is not a string", "decode keyring item data: ..." (bad Base64).
Result<Item> DecodeItemPayload(const std::string& plaintext);

}  // namespace velmarine::keychain
