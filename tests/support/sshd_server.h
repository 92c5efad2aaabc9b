// A real OpenSSH server for tests: started on a free 127.0.0.1 port with throwaway host
// keys and a private configuration in a temporary directory, stopped when the object
// goes away. Never the system's sshd or its configuration.
//
// When the tests run as root, sshd wants its privilege-separation directory /run/sshd;
// the fixture then runs it in a private mount namespace with a tmpfs on /run, so nothing
// outside the test changes.
//
// Thread safety: use from one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/net_namespace.h"

namespace velmarine::testing {

struct SshdOptions {
  // Host key algorithms to generate ("ed25519", "rsa", "ecdsa"); the first is offered.
  std::vector<std::string> host_key_types = {"ed25519"};
  // Extra sshd_config lines.
  std::vector<std::string> extra_config;
  // When set and the tests run as root: the password root logs in with, from a copy of
  // /etc/shadow mounted over the real one inside the server's private mount namespace.
  std::string root_password;
  // sshd's LogLevel. The log goes to log_path(); at "DEBUG" it names every
  // authentication request with its method ("userauth-request for user root service
  // ssh-connection method password"), so a test can tell whether a password was offered.
  std::string log_level = "ERROR";
  // When set: the server runs inside this network namespace (on its 127.0.0.1), reached
  // only by what connects from inside it. Must outlive the server.
  const NetNamespace* net_namespace = nullptr;
};

class SshdServer {
 public:
  explicit SshdServer(SshdOptions options = {});
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // Whether the server accepted a TCP connection after starting; error() says why not.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }

  // The SHA-256 fingerprint of the first host key, as ssh-keygen -l prints it.
  std::string HostKeyFingerprint() const;
  // Replaces the host keys with new ones and restarts the server on the same port.
  bool SwapHostKeys();
  // Lets the public key at pub_path log in as the user the server runs as.
  void AuthorizeKey(const std::string& pub_path);
  // The user the server runs as (its logins are as this user).
  static std::string User();
  // The server's log file (sshd -E), appended to across SwapHostKeys, and its text.
  std::string log_path() const { return dir_ + "/sshd.log"; }
  std::string Log() const;
  // TMUX_TMPDIR of the sessions' shells: a tmux server they start lives under it.
  std::string tmux_dir() const { return dir_ + "/tmux"; }
  // HOME of the sessions' shells: an empty directory of the server's, so logins never run
  // the real user's profile.
  std::string session_home() const { return dir_ + "/home"; }

  // Sends sig to the process groups of every connection the server serves (each
  // connection's sshd leads its own group), not to the listener: SIGSTOP freezes the
  // server side of the open sessions, SIGCONT lets them go on.
  void SignalConnections(int sig) const;
  // The connections the server serves now (its connection processes).
  size_t ConnectionCount() const;

  // A free TCP port on 127.0.0.1 at the time of the call.
  static int FreePort();

 private:
  bool GenerateKeys();
  bool WriteShadow();
  bool StartServer();
  bool Listening() const;

  SshdOptions options_;
  std::string dir_;
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace velmarine::testing
