#include "services/keychain/os_store.h"

namespace velmarine::keychain {

OsStore::OsStore(std::unique_ptr<platform::SecretService> service, std::string service_name)
    : service_(std::move(service)), service_name_(std::move(service_name)) {}

Result<Item> OsStore::Get(const std::string& key) {
  auto secret = service_->Lookup(service_name_, key);
  if (!secret) {
    if (secret.error().Is(platform::kSecretNotFound)) return Fail(kItemNotFound);
    return Fail(secret.error());
  }
  return Item{key, std::move(*secret), "", ""};
}

Status OsStore::Set(const Item& item) {
  return service_->Store(service_name_, item.key, service_name_ + ": " + item.key, item.data);
}

Status OsStore::Remove(const std::string& key) {
  Status removed = service_->Clear(service_name_, key);
  if (!removed && removed.error().Is(platform::kSecretNotFound)) return Fail(kItemNotFound);
  return removed;
}

Result<std::vector<std::string>> OsStore::Keys() {
  return service_->Keys(service_name_);
}

}  // namespace velmarine::keychain
