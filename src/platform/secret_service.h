// The freedesktop Secret Service of the session bus (gnome-keyring, KWallet and the
// like), reached through libsecret. Items carry the schema "org.velmarine.Secret" with
// two string attributes, `service` and `key`, and live in the default collection.
//
// Every call is bounded in time: a service that stops answering, or waits for a prompt
// nobody can see, makes the call fail instead of hanging the caller.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::platform {

// No session bus, or no Secret Service answering on it.
extern const Sentinel kNoSecretService;
// No item with the given attributes.
extern const Sentinel kSecretNotFound;

class SecretService {
 public:
  // Connects to the session bus and checks that a Secret Service answers within
  // `timeout` (starting it when the bus can). Fails with an error that Is
  // kNoSecretService when none does.
  static Result<std::unique_ptr<SecretService>> Connect(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // The secret stored under (service, key); kSecretNotFound when there is none.
  Result<std::string> Lookup(std::string_view service, std::string_view key);
  // Stores or replaces the secret under (service, key) with the given label.
  Status Store(std::string_view service, std::string_view key, std::string_view label, std::string_view secret);
  // Removes the item; kSecretNotFound when there was none.
  Status Clear(std::string_view service, std::string_view key);
  // The `key` attributes of every item of the service.
  Result<std::vector<std::string>> Keys(std::string_view service);

 private:
  explicit SecretService(std::chrono::milliseconds call_timeout);
  std::chrono::milliseconds call_timeout_;
};

}  // namespace velmarine::platform
