#include "services/terminal/ssh/ssh_chain.h"

#include "base/format.h"
#include "services/scanner/probe_host_key.h"
#include "services/terminal/ssh/ssh_auth.h"
#include "services/terminal/ssh/ssh_handles.h"
#include "services/terminal/ssh/ssh_host_keys.h"

namespace velmarine::services {

struct SshChain::Node {
  std::string name;  // the host-port key
  std::unique_ptr<SessionPipe> pipe;
  std::atomic<bool> stop{false};
  std::thread relay;              // feeds pipe; joined before the previous node closes
  ssh_session session = nullptr;  // owned
  ssh_channel forward = nullptr;  // a jump host's channel to the next node; owned
};

namespace {

// The presented key's type and fingerprint.
Result<std::pair<std::string, std::string>> ServerKey(ssh_session s) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK || raw == nullptr) return Fail("ssh: no host key received");
  std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, ssh_key_free);
  unsigned char* digest = nullptr;
  size_t size = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &digest, &size) != SSH_OK) {
    return Fail("ssh: cannot hash the host key");
  }
  std::string fingerprint = scanner::FingerprintFromDigest(digest, size);
  ssh_clean_pubkey_hash(&digest);
  const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
  return std::pair{std::string(type != nullptr ? type : ""), std::move(fingerprint)};
}

// Key exchange over the session's pipe, the host-key decision, then authentication.
Status Handshake(ssh_session s, SessionPipe& pipe, const SshEndpoint& e, bool prompt_new_host_keys) {
  const int fd = pipe.session_fd();
  const unsigned int port = static_cast<unsigned int>(e.port);
  const long timeout_s = static_cast<long>(e.connect_timeout.count() / 1000);
  const long timeout_us = static_cast<long>(e.connect_timeout.count() % 1000) * 1000;
  const int no = 0;
  // Only our own settings apply: libssh reads no ~/.ssh/config (the route already took
  // what it may from it) and trust is decided by known_hosts.yaml alone.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_HOST, e.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, e.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &timeout_us);
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  pipe.HandOver();  // ssh_connect takes the descriptor, whatever its outcome
  if (ssh_connect(s) != SSH_OK) return Fail(LibError(s));
  // The key is checked right after key exchange, before any credential is sent.
  ASSIGN_OR_RETURN(auto key, ServerKey(s));
  Status trusted = VerifyHostKey(e.host_port, key.first, key.second, prompt_new_host_keys, e.approved_fingerprint);
  if (!trusted.has_value()) return Fail(Errorf("ssh: handshake failed: %w", trusted.error()));
  return AuthenticateSsh(s, e.user, e.auth);
}

}  // namespace

std::expected<std::unique_ptr<SshChain>, SshChain::Failure> SshChain::Connect(const SshRoute& route,
                                                                              bool prompt_new_host_keys) {
  std::unique_ptr<SshChain> chain(new SshChain());
  for (size_t i = 0; i <= route.jump_hosts.size(); ++i) {
    const SshEndpoint& e = i < route.jump_hosts.size() ? route.jump_hosts[i] : route.target;
    Status extended = chain->Extend(e, prompt_new_host_keys);
    if (!extended.has_value()) {
      // Why a relay ended (a jump host closing the forwarded connection) says more than
      // libssh's "socket error".
      std::optional<Error> why = chain->EndReason();
      Error error = why && i > 0 ? Errorf("%w (%s)", extended.error(), why->message()) : extended.error();
      return std::unexpected(Failure{.hop = i, .error = std::move(error)});
    }
  }
  return chain;
}

Status SshChain::Extend(const SshEndpoint& e, bool prompt_new_host_keys) {
  auto node = std::make_unique<Node>();
  node->name = e.host_port;
  ASSIGN_OR_RETURN(node->pipe, SessionPipe::Create());
  std::unique_ptr<RelayLink> link;
  if (nodes_.empty()) {
    ASSIGN_OR_RETURN(link, DialTcpLink(e.host, e.port, e.connect_timeout));
  } else {
    Node& prev = *nodes_.back();
    // Until its relay starts below, the previous session is still this thread's.
    ChannelPtr channel(ssh_channel_new(prev.session));
    if (!channel || ssh_channel_open_forward(channel.get(), e.host.c_str(), e.port, "127.0.0.1", 0) != SSH_OK) {
      return Fail(
          Errorf("jump host %s could not open a connection to %s: %w", prev.name, e.host_port, LibError(prev.session)));
    }
    prev.forward = channel.release();
    link = ChannelLink(prev.session, prev.forward, prev.name, std::move(last_keepalive_));
  }
  Node& added = *node;
  nodes_.push_back(std::move(node));
  StartRelay(added, std::move(link));
  added.session = ssh_new();
  if (added.session == nullptr) return Fail("cannot create an SSH session");
  RETURN_IF_ERROR(Handshake(added.session, *added.pipe, e, prompt_new_host_keys));
  // The keep-alives of a jump host go out from the relay that uses its session.
  last_keepalive_ =
      std::make_unique<KeepAlive>(e.alive_interval, e.alive_count_max, added.pipe->received(), KeepAlive::Clock::now());
  return Ok();
}

void SshChain::StartRelay(Node& node, std::unique_ptr<RelayLink> link) {
  node.relay = std::thread([this, &node, link = std::move(link)] {
    std::optional<Error> why = RunRelay(*link, *node.pipe, node.stop);
    if (why && !node.stop.load()) {
      std::lock_guard lock(mu_);
      if (!end_reason_) end_reason_ = std::move(why);
    }
    node.pipe->EndRelay();
  });
}

SshChain::~SshChain() {
  for (size_t i = nodes_.size(); i-- > 0;) {
    Node& node = *nodes_[i];
    // The next node's relay, the only user of this session, has been joined already.
    if (node.forward != nullptr) ChannelFree()(node.forward);
    if (node.session != nullptr) SessionFree()(node.session);
    node.stop.store(true);
    if (node.relay.joinable()) node.relay.join();
  }
}

ssh_session SshChain::target() const {
  return nodes_.back()->session;
}

const std::atomic<uint64_t>& SshChain::target_received() const {
  return nodes_.back()->pipe->received();
}

std::optional<Error> SshChain::EndReason() const {
  std::lock_guard lock(mu_);
  return end_reason_;
}

Error ChainError(const std::string& address, const SshRoute& route, const SshChain::Failure& failure) {
  // The dialog answers these by asking for the key's passphrase: the key is local, so the
  // text is the same whichever server wanted it.
  if (failure.error.As<PassphraseRequiredError>() != nullptr || failure.error.As<WrongPassphraseError>() != nullptr) {
    return failure.error;
  }
  if (failure.hop < route.jump_hosts.size()) {
    return Errorf("failed to connect to %s: %w", address,
                  Errorf("jump host %s: %w", route.jump_hosts[failure.hop].host_port, failure.error));
  }
  if (route.jump_hosts.empty()) return Errorf("failed to connect to %s: %w", address, failure.error);
  return Errorf("failed to connect to %s via jump host %s: %w", address, route.jump_hosts.back().host_port,
                failure.error);
}

}  // namespace velmarine::services
