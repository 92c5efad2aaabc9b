// What the encrypted-file store reads back: an item's decrypted payload and the names of
// the item files in its directory. Any payload must decode or fail without a crash, and
// a decoded item must survive being written and read again unchanged. Any file name
// must percent-decode without a crash, and every key must come back from its file name
// and from its sanitised form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "services/keychain/encoding.h"
#include "services/keychain/file_store.h"
#include "services/keychain/item_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::keychain;
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (auto item = DecodeItemPayload(input); item.has_value()) {
    auto again = DecodeItemPayload(EncodeItemPayload(*item));
    // Data travels as Base64 and must come back byte for byte; text members are written
    // with invalid UTF-8 replaced, so they come back exactly when they are valid UTF-8.
    if (!again.has_value() || again->data != item->data) std::abort();
    for (auto member : {&Item::key, &Item::label, &Item::description}) {
      if (velmarine::IsValidUtf8((*item).*member) && (*again).*member != (*item).*member) std::abort();
    }
  }

  const std::string decoded = PercentDecode(input);
  if (decoded.size() > input.size()) std::abort();
  const std::string file_name = FileStore::FileName(input);
  if (file_name.find('/') != std::string::npos || PercentDecode(file_name) != input) std::abort();
  if (PercentDecode(PercentEncode(input, "<>:\"/\\|?*%")) != input) std::abort();
  return 0;
}
