// The credential store client: small secrets (saved host passwords, key passphrases,
// model API keys) kept as values under string keys. It prefers the operating system's
// credential store and falls back to an encrypted-file store, locked by the master
// password, when no OS store exists or the one found fails a live round-trip test.
//
// One Client is made at start-up and shared by every service that needs secrets; all
// operations may be called concurrently.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/keychain/store.h"

namespace velmarine::keychain {

class Client {
 public:
  // `open` opens a store from a store configuration (the OS credential-store library);
  // `config_dir` is the application's configuration directory, which holds the
  // file store's directory and the master-password hash file.
  Client(StoreOpener open, std::string config_dir);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // An absent key reads as an empty value and no error.
  Result<std::string> Get(std::string_view key);
  Status Set(std::string_view key, std::string_view value);
  // Fails with the store's item-not-found error for an absent key.
  Status Remove(std::string_view key);
  // Removes every item of the service; a store that cannot be selected is no error.
  Status RemoveAll();
  // True when secrets would go to the encrypted-file store.
  Result<bool> NeedsMasterPassword();

  // Master password of the encrypted-file store.
  bool HasMasterPassword();
  Status SetMasterPassword(std::string_view password);
  Result<bool> VerifyMasterPassword(std::string_view password);
  Status ChangeMasterPassword(std::string_view old_password, std::string_view new_password);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmarine::keychain
