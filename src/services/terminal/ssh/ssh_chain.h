// The connected sessions of one SSH tab: every jump host of its route and the tab's host,
// each reached through the previous one (a direct-tcpip channel relayed into the next
// session's socket pair) and each with its own host-key check and authentication.
//
// Host keys: each server's key is checked with VerifyHostKey under its own host-port key
// right after key exchange, before any credential is sent to it. Errors name the server:
//   a jump host:   "jump host bastion:22: ..." (a typed host-key error stays reachable);
//   the tab's host through jump hosts: "via jump host bastion:22: ..." is left to the
//   caller, which knows the host's address (see ChainError).
//
// Thread safety: Connect runs on the caller's thread. Afterwards target() is used by one
// thread at a time (the tab's), each jump host's session by its relay task only.
// Destruction closes the tab's session, then each jump host from the last to the first.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "services/terminal/ssh/ssh_relay.h"
#include "services/terminal/ssh/ssh_route.h"

namespace velmarine::services {

class SshChain {
 public:
  // Where a connection attempt failed: at jump host hop (an index into
  // route.jump_hosts), or at the target (hop == the number of jump hosts).
  struct Failure {
    size_t hop;
    Error error;
  };

  static std::expected<std::unique_ptr<SshChain>, Failure> Connect(const SshRoute& route, bool prompt_new_host_keys);
  ~SshChain();
  SshChain(const SshChain&) = delete;
  SshChain& operator=(const SshChain&) = delete;

  // The authenticated session of the tab's host; owned by the chain.
  ssh_session target() const;
  // The bytes that arrived for the target session so far.
  const std::atomic<uint64_t>& target_received() const;
  // Why a relay ended (a dead or closed jump host, a lost connection), once one did.
  std::optional<Error> EndReason() const;

 private:
  struct Node;
  SshChain() = default;
  Status Extend(const SshEndpoint& endpoint, bool prompt_new_host_keys);
  void StartRelay(Node& node, std::unique_ptr<RelayLink> link);

  std::vector<std::unique_ptr<Node>> nodes_;  // the jump hosts in order, then the target
  // The keep-alive of the last session connected, for the relay that will use it.
  std::unique_ptr<KeepAlive> last_keepalive_;
  mutable std::mutex mu_;
  std::optional<Error> end_reason_;  // guarded by mu_
};

// The message of a failed Connect for the tab's host at address: "failed to connect to
// %s: jump host %s: %w" for a jump host, "failed to connect to %s via jump host %s: %w"
// for the host behind the last one, "failed to connect to %s: %w" without jump hosts. A
// PassphraseRequiredError or WrongPassphraseError is returned as it is.
Error ChainError(const std::string& address, const SshRoute& route, const SshChain::Failure& failure);

}  // namespace velmarine::services
