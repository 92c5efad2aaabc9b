// The OS credential store as a keychain Store: the platform's Secret Service, items
// keyed by the service name and the key, labelled "velmarine: " and the key.
//
// Thread safety: as the platform's SecretService, every member from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/secret_service.h"
#include "services/keychain/store.h"

namespace velmarine::keychain {

class OsStore : public Store {
 public:
  OsStore(std::unique_ptr<platform::SecretService> service, std::string service_name);

  Result<Item> Get(const std::string& key) override;
  Status Set(const Item& item) override;
  Status Remove(const std::string& key) override;
  Result<std::vector<std::string>> Keys() override;

 private:
  std::unique_ptr<platform::SecretService> service_;
  const std::string service_name_;
};

}  // namespace velmarine::keychain
