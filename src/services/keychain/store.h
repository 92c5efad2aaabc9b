// The store abstraction the keychain client selects from: an opened credential store
// (the OS one or the encrypted-file one) that gets, sets, removes and lists items.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmarine::keychain {

// Returned by Store::Get and Store::Remove for a key that holds no item.
extern const Sentinel kItemNotFound;
// Returned by a StoreOpener when none of the allowed stores is available.
extern const Sentinel kNoStoreAvailable;

struct Item {
  std::string key;
  std::string data;
  std::string label;
  std::string description;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual Result<Item> Get(const std::string& key) = 0;
  virtual Status Set(const Item& item) = 0;
  virtual Status Remove(const std::string& key) = 0;
  virtual Result<std::vector<std::string>> Keys() = 0;
};

// Which stores a configuration allows.
enum class StoreKind { kOperatingSystem, kEncryptedFile };

// Asked by the file store for the master password; an error refuses.
using PasswordFn = std::function<Result<std::string>()>;

struct StoreConfig {
  StoreKind kind = StoreKind::kOperatingSystem;
  std::string service_name;  // "velmarine"
  std::string file_dir;      // the file store's directory
  PasswordFn password;       // file store only
};

using StoreOpener = std::function<Result<std::shared_ptr<Store>>(const StoreConfig&)>;

}  // namespace velmarine::keychain
