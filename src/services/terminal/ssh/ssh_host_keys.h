// SSH host-key trust: the host-port key a server is remembered under, the check the UI
// makes before connecting, and the decision made during a connection's handshake.
//
// Thread safety: free functions; known_hosts.yaml updates go through
// config::UpdateKnownHosts, so concurrent first connections neither lose entries nor get
// two different keys accepted for one host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::services {

// The key of a host in known_hosts.yaml, which is also the address dialled: JoinHostPort
// ("host:port", or "[host]:port" when host holds a colon). The host is used as given.
std::string HostPortKey(const std::string& host, int64_t port);

struct HostKeyStatus {
  bool known = false;         // known_hosts.yaml or ~/.ssh/known_hosts trusts the presented key
  bool changed = false;       // a store holds another key for the host, or the key is revoked
  bool revoked = false;       // ~/.ssh/known_hosts marks the presented key @revoked
  std::string changed_store;  // when changed: "known_hosts.yaml" or "~/.ssh/known_hosts"
  std::string key_type;
  std::string fingerprint;
  std::vector<std::string> notes;  // what ~/.ssh/known_hosts says but is not used
};
void to_json(platform::Json& json, const HostKeyStatus& status);

// store: the file holding the trusted key the presented one differs from, named in the
// advice to remove its entry.
class HostKeyMismatchError final : public ErrorDetail {
 public:
  HostKeyMismatchError(std::string host_port, std::string old_fingerprint, std::string new_fingerprint,
                       std::string store = "known_hosts.yaml")
      : host_port(std::move(host_port)),
        old_fingerprint(std::move(old_fingerprint)),
        new_fingerprint(std::move(new_fingerprint)),
        store(std::move(store)) {}
  std::string Message() const override;
  const std::string host_port;
  const std::string old_fingerprint;
  const std::string new_fingerprint;
  const std::string store;
};

// A key ~/.ssh/known_hosts marks @revoked for the host: never accepted.
class RevokedHostKeyError final : public ErrorDetail {
 public:
  RevokedHostKeyError(std::string host_port, std::string key_type, std::string fingerprint)
      : host_port(std::move(host_port)), key_type(std::move(key_type)), fingerprint(std::move(fingerprint)) {}
  std::string Message() const override;
  const std::string host_port;
  const std::string key_type;
  const std::string fingerprint;
};

class UnknownHostKeyError final : public ErrorDetail {
 public:
  UnknownHostKeyError(std::string host_port, std::string key_type, std::string fingerprint)
      : host_port(std::move(host_port)), key_type(std::move(key_type)), fingerprint(std::move(fingerprint)) {}
  std::string Message() const override;
  const std::string host_port;
  const std::string key_type;
  const std::string fingerprint;
};

// Probes the server's key and compares it with known_hosts.yaml and ~/.ssh/known_hosts;
// writes nothing.
Result<HostKeyStatus> CheckHostKeyTrust(const std::string& host, int64_t port);

// The handshake's decision on a presented key, made before any credential is sent:
//   - a key ~/.ssh/known_hosts marks @revoked for the host: refused with
//     RevokedHostKeyError;
//   - a host either store holds a key for (in ~/.ssh/known_hosts, a key of the presented
//     type): refused with HostKeyMismatchError naming that store unless every such
//     store holds the presented key, then accepted (a key only ~/.ssh/known_hosts holds
//     is trusted as if the user had approved it here, and is not copied);
//   - a new host with approved_fingerprint set (the key the user saw and accepted): that
//     key is recorded and accepted, any other refused with HostKeyMismatchError (the
//     approved key as the old one), since it is not the server the user looked at;
//   - a new host without an approval: refused with UnknownHostKeyError while new keys must
//     be confirmed (prompt_new_host_keys), else recorded and accepted on first use.
// Recording rechecks the table under the known-hosts lock: when a concurrent first
// connection recorded another key meanwhile, this one is refused as a mismatch, so two
// different keys are never both accepted for one host-port key.
Status VerifyHostKey(const std::string& host_port, const std::string& key_type, const std::string& fingerprint,
                     bool prompt_new_host_keys, const std::string& approved_fingerprint);

}  // namespace velmarine::services
