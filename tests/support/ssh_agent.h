// A real ssh-agent for tests, listening on a socket in its own temporary directory and
// stopped when the object goes away. Not the user's agent: a test points SSH_AUTH_SOCK
// at socket() for its own duration only.
//
// Thread safety: use from one thread.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace velmarine::testing {

class SshAgent {
 public:
  SshAgent();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;

  bool ok() const { return ok_; }
  const std::string& socket() const { return socket_; }
  // ssh-add of an unencrypted private key file; false when ssh-add failed.
  bool Add(const std::string& key_path) const;

 private:
  std::string dir_;
  std::string socket_;
  bool ok_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace velmarine::testing
