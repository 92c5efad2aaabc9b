// SSH host-key trust: the host-port key a server is remembered under, the check the UI
// makes before connecting, and the decision made during a connection's handshake.
//
// Thread safety: free functions; known_hosts.yaml updates go through
// config::UpdateKnownHosts, so concurrent first connections do not lose entries.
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

// The handshake's decision on a presented key: accept a known one, record and accept a
// new one unless new keys must be confirmed (prompt on and not trusted by the user),
// refuse a changed one whatever the user said.
Status VerifyHostKey(const std::string& host_port, const std::string& key_type, const std::string& fingerprint,
                     bool prompt_new_host_keys, bool trust_new_host_key);

}  // namespace velmarine::services
