#include "services/scanner/probe_host_key.h"

#include <libssh/libssh.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/system_error.h"
#include "services/scanner/tcp_conn.h"

namespace velmarine::scanner {

namespace {

std::atomic<int64_t> host_key_timeout_ms{10'000};

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};

}  // namespace

std::chrono::milliseconds HostKeyProbeTimeout() {
  return std::chrono::milliseconds(host_key_timeout_ms.load());
}

void SetHostKeyProbeTimeout(std::chrono::milliseconds timeout) {
  host_key_timeout_ms.store(timeout.count());
}

std::string FingerprintFromDigest(const unsigned char* digest, size_t size) {
  std::string fingerprint = "SHA256:";
  Base64EncodeAppend(fingerprint, std::string_view(reinterpret_cast<const char*>(digest), size),
                     {.padding = Base64Padding::kUnpadded});
  return fingerprint;
}

std::string FingerprintSHA256(std::string_view key_blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size(), digest);
  return FingerprintFromDigest(digest, sizeof digest);
}

namespace {

using Session = std::unique_ptr<ssh_session_struct, SessionFree>;

int64_t TimeoutMs() {
  return std::max<int64_t>(1, HostKeyProbeTimeout().count());
}

// A session for host:port that authenticates nothing and reads no user configuration.
Result<Session> NewProbeSession(const std::string& host, int port, const std::string& address) {
  Session session(ssh_new());
  if (!session) return Fail(Sprintf("failed to reach %s: cannot create an SSH session", address));
  ssh_session s = session.get();
  const int64_t timeout_ms = TimeoutMs();
  const long timeout_s = static_cast<long>(timeout_ms / 1000);
  const long timeout_us = static_cast<long>(timeout_ms % 1000) * 1000;
  const unsigned int port_value = static_cast<unsigned int>(port);
  const int no = 0;
  // The user's ~/.ssh/config must not redirect a probe (a ProxyCommand would run a
  // program); the known_hosts files only steer algorithm order, which a probe has no use for.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) != SSH_OK) {
    return Fail(Sprintf("failed to reach %s: %s", address, ssh_get_error(s)));
  }
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &timeout_us);
  return session;
}

// The server's key once ssh_connect has returned rc. A connected session has finished
// key exchange; the key is kept even when the connect call reports a later failure.
Result<HostKeyProbe> ServerKey(ssh_session s, int rc, const std::string& address) {
  const std::string dial_error = rc == SSH_OK ? "" : ssh_get_error(s);
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) {
    return Fail(Sprintf("failed to reach %s: %s", address, dial_error.empty() ? "no host key received" : dial_error));
  }
  std::unique_ptr<ssh_key_struct, KeyFree> key(raw);
  unsigned char* digest = nullptr;
  size_t digest_size = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &digest, &digest_size) != SSH_OK) {
    return Fail(Sprintf("failed to reach %s: cannot hash the host key", address));
  }
  std::string fingerprint = FingerprintFromDigest(digest, digest_size);
  ssh_clean_pubkey_hash(&digest);
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  return HostKeyProbe{.key_type = type != nullptr ? type : "", .fingerprint = std::move(fingerprint)};
}

}  // namespace

Result<HostKeyProbe> ProbeHostKey(const std::string& host, int port) {
  const std::string address = JoinHostPort(host, port);
  ASSIGN_OR_RETURN(Session session, NewProbeSession(host, port, address));
  const int rc = ssh_connect(session.get());
  return ServerKey(session.get(), rc, address);
}

Result<HostKeyProbe> ProbeHostKey(const std::string& host, int port, const ContextPtr& ctx) {
  const std::string address = JoinHostPort(host, port);
  // The connection is made here, so that ctx can cut it short: ending ctx shuts the
  // socket down, which ends libssh's wait on its copy of it.
  auto connected = ConnectTCP(host, port, std::chrono::milliseconds(TimeoutMs()), ctx);
  if (!connected.has_value()) return Fail(Errorf("failed to reach %s: %w", address, connected.error()));
  const Socket socket = std::move(*connected);
  ASSIGN_OR_RETURN(Session session, NewProbeSession(host, port, address));
  // libssh closes the descriptor it is given with the session; ours stays open until the
  // cancel registration has gone, so a late cancel never reaches a reused descriptor.
  socket_t own = ::dup(socket.get());
  if (own < 0) return Fail(Sprintf("failed to reach %s: %s", address, ErrnoText(errno)));
  if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &own) != SSH_OK) {
    ::close(own);
    return Fail(Sprintf("failed to reach %s: %s", address, ssh_get_error(session.get())));
  }
  const auto wake = ShutdownWhenDone(ctx, socket.get());
  const int rc = ssh_connect(session.get());
  if (std::optional<Error> done = ctx->Err()) return Fail(Errorf("failed to reach %s: %w", address, *done));
  return ServerKey(session.get(), rc, address);
}

}  // namespace velmarine::scanner
