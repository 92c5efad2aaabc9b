// A Secret Service of the test's own: a private session bus (dbus-daemon with a minimal
// configuration and no activatable services) and, when asked for, gnome-keyring-daemon
// on it with its login keyring created and unlocked non-interactively. Everything lives
// in a temporary directory, removed afterwards; the processes are stopped.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace velmarine::testing {

class SecretServiceSession {
 public:
  // The first program the session needs that is not installed, or empty.
  static std::string MissingTool();

  explicit SecretServiceSession(bool with_keyring);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Empty when the bus (and the keyring) run; otherwise what went wrong.
  const std::string& error() const { return error_; }
  // The bus address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string address_;
  std::string error_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace velmarine::testing
