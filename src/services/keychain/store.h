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

// Thread safety: the keychain client serialises its calls; an implementation need not
// guard against concurrent members. Each member may block (a D-Bus round trip, the file
// store's key derivation and disk access).
class Store {
 public:
  virtual ~Store() = default;
  // The item stored under key; kItemNotFound when there is none, another error when the
  // store cannot be read (locked, wrong master password, corrupt file).
  virtual Result<Item> Get(const std::string& key) = 0;
  // Stores item under item.key, replacing any item there.
  virtual Status Set(const Item& item) = 0;
  // Removes the item under key; kItemNotFound when there is none.
  virtual Status Remove(const std::string& key) = 0;
  // Every key that holds an item (the file store sorts them; the OS store keeps its own
  // order).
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
