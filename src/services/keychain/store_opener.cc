#include "services/keychain/store_opener.h"

#include "base/format.h"
#include "platform/secret_service.h"
#include "services/keychain/file_store.h"
#include "services/keychain/os_store.h"

namespace velmarine::keychain {

Result<std::shared_ptr<Store>> OpenStore(const StoreConfig& config) {
  if (config.kind == StoreKind::kEncryptedFile) {
    return std::make_shared<FileStore>(config.file_dir, config.password);
  }
  auto service = platform::SecretService::Connect();
  if (!service) {
    if (service.error().Is(platform::kNoSecretService)) {
      return Fail(Errorf("%w: %s", kNoStoreAvailable(), service.error().message()));
    }
    return Fail(service.error());
  }
  return std::make_shared<OsStore>(std::move(*service), config.service_name);
}

}  // namespace velmarine::keychain
