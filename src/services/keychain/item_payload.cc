#include "services/keychain/item_payload.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "services/keychain/encoding.h"
#include "services/keychain/wipe.h"

namespace velmarine::keychain {

std::string EncodeItemPayload(const Item& item) {
  nlohmann::ordered_json payload = {
      {"Key", item.key},
      {"Data", Base64Encode(item.data, kDataBase64Encoding)},
      {"Label", item.label},
      {"Description", item.description},
      {"KeychainNotTrustApplication", false},
      {"KeychainNotSynchronizable", false},
  };
  std::string plaintext = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Wipe(payload["Data"].get_ref<std::string&>());
  return plaintext;
}

Result<Item> DecodeItemPayload(const std::string& plaintext) {
  auto json = nlohmann::json::parse(plaintext, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail("decode keyring item: payload is not a JSON object");
  // The parsed JSON holds the secret too.
  struct WipeParsedData {
    nlohmann::json& json;
    ~WipeParsedData() {
      if (auto it = json.find("Data"); it != json.end() && it->is_string()) Wipe(it->get_ref<std::string&>());
    }
  } wipe_parsed{json};
  Item item;
  auto text = [&](const char* name, std::string* out) -> Status {
    auto it = json.find(name);
    if (it == json.end() || it->is_null()) return Ok();
    if (!it->is_string()) return Fail(Sprintf("decode keyring item: %q is not a string", name));
    *out = it->get<std::string>();
    return Ok();
  };
  std::string data_b64;
  WipeOnExit wipe_b64(data_b64);
  Status status = text("Key", &item.key);
  if (status) status = text("Data", &data_b64);
  if (status) status = text("Label", &item.label);
  if (status) status = text("Description", &item.description);
  if (!status) return Fail(status.error());
  auto data = Base64Decode(data_b64, kDataBase64Decoding);
  if (!data) return Fail(Error::Wrap("decode keyring item data", data.error()));
  item.data = std::move(*data);
  return item;
}

}  // namespace velmarine::keychain
