// SSH host-key trust: the host-port key a server is remembered under, the check the UI
// makes before connecting, and the decision made during a connection's handshake.
//
// Thread safety: free functions; known_hosts.yaml updates go through
// config::UpdateKnownHosts, so concurrent first connections neither lose entries nor get
// two different keys accepted for one host.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::services {

// The key of a host in known_hosts.yaml, which is also the address dialled: JoinHostPort
// ("host:port", or "[host]:port" when host holds a colon). The host is used as given.
std::string HostPortKey(const std::string& host, int64_t port);

struct HostKeyStatus {
  bool known = false;
  bool changed = false;
  std::string key_type;
  std::string fingerprint;
};
void to_json(platform::Json& json, const HostKeyStatus& status);

class HostKeyMismatchError final : public ErrorDetail {
 public:
  HostKeyMismatchError(std::string host_port, std::string old_fingerprint, std::string new_fingerprint)
      : host_port(std::move(host_port)),
        old_fingerprint(std::move(old_fingerprint)),
        new_fingerprint(std::move(new_fingerprint)) {}
  std::string Message() const override;
  const std::string host_port;
  const std::string old_fingerprint;
  const std::string new_fingerprint;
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

// Probes the server's key and compares it with known_hosts.yaml; writes nothing.
Result<HostKeyStatus> CheckHostKeyTrust(const std::string& host, int64_t port);

// The handshake's decision on a presented key, made before any credential is sent:
//   - a host in known_hosts.yaml: its stored key is accepted, any other refused with
//     HostKeyMismatchError, whatever the user approved;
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
