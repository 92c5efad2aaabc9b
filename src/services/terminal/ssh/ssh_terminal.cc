#include "services/terminal/ssh/ssh_terminal.h"

#include <array>

#include "base/files.h"
#include "base/format.h"
#include "platform/current_user.h"
#include "services/scanner/probe_host_key.h"
#include "services/terminal/output_pump.h"
#include "services/terminal/ssh/ssh_host_keys.h"

namespace velmarine::services {

namespace {

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct ChannelFree {
  void operator()(ssh_channel c) const {
    ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

Error LibError(ssh_session s) {
  const char* text = ssh_get_error(s);
  return Error(text != nullptr && *text != '\0' ? text : "unknown SSH error");
}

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

Status Authenticate(ssh_session s, const SSHAuthMethod& auth) {
  int rc = SSH_AUTH_ERROR;
  if (auth.type == "password") {
    rc = ssh_userauth_password(s, nullptr, auth.password.c_str());
  } else {
    rc = ssh_userauth_publickey(s, nullptr, auth.key.get());
  }
  if (rc == SSH_AUTH_SUCCESS) return Ok();
  if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s)));
  return Fail(Sprintf("ssh: unable to authenticate, attempted method %s, no supported methods remain", auth.type));
}

}  // namespace

std::string ExpandHomeDir(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0 && path.rfind("~\\", 0) != 0) return path;
  std::string home = platform::HomeDirectory();
  if (home.empty()) return path;
  if (path == "~") return home;
  return JoinPath(home, path.substr(2));
}

Result<SSHAuthMethod> BuildSSHAuthMethods(const RemoteConnectParams& params) {
  if (params.auth_type == "password") return SSHAuthMethod{.type = "password", .password = params.password};
  if (params.auth_type != "privatekey") return Fail(Sprintf("unsupported SSH auth type: %q", params.auth_type));
  auto text = ReadFile(ExpandHomeDir(params.private_key_path));
  if (!text.has_value()) return Fail(Errorf("failed to read private key file: %w", text.error()));
  ssh_key raw = nullptr;
  const char* passphrase = params.passphrase.empty() ? nullptr : params.passphrase.c_str();
  if (ssh_pki_import_privkey_base64(text->c_str(), passphrase, nullptr, nullptr, &raw) != SSH_OK || raw == nullptr) {
    const bool encrypted = text->find("ENCRYPTED") != std::string::npos || text->find("OPENSSH") != std::string::npos;
    const char* why = passphrase == nullptr && encrypted ? "ssh: this private key is passphrase protected"
                      : passphrase != nullptr            ? "ssh: cannot decode the key with this passphrase"
                                                         : "ssh: no key found";
    return Fail(Errorf("failed to parse private key: %w", Error(why)));
  }
  return SSHAuthMethod{.type = "publickey", .key = std::shared_ptr<ssh_key_struct>(raw, ssh_key_free)};
}

SSHSession::SSHSession(std::string tab_id, ssh_session session, ssh_channel channel, SessionHost& host)
    : tab_id_(std::move(tab_id)), host_(host), session_(session), channel_(channel) {}

SSHSession::~SSHSession() {
  std::lock_guard lock(io_mu_);
  if (channel_ != nullptr) ChannelFree()(channel_);
  if (session_ != nullptr) SessionFree()(session_);
}

void SSHSession::Start(const std::string& tmux_name) {
  std::shared_ptr<SSHSession> self = shared_from_this();
  tasks_.Spawn([self] { self->ReadLoop(); });
  if (!tmux_name.empty()) {
    tasks_.Spawn([self, tmux_name] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      (void)self->WriteInput(Sprintf("tmux new-session -A -s %s\r", tmux_name));
    });
  }
}

void SSHSession::ReadLoop() {
  std::array<char, kOutputChunkBytes> buf{};
  Utf8ChunkJoiner out_joiner;
  Utf8ChunkJoiner err_joiner;
  for (;;) {
    // Give a waiting writer the connection before taking it again.
    while (writer_waiting_.load()) std::this_thread::yield();
    int n_out = 0;
    int n_err = 0;
    std::string out_text;
    std::string err_text;
    bool ended = false;
    {
      std::lock_guard lock(io_mu_);
      if (channel_ == nullptr) break;  // closed from the UI
      n_out = ssh_channel_read_timeout(channel_, buf.data(), buf.size(), 0, 20);
      if (n_out > 0) out_text = out_joiner.Feed(std::string_view(buf.data(), static_cast<size_t>(n_out)));
      n_err = ssh_channel_read_nonblocking(channel_, buf.data(), buf.size(), 1);
      if (n_err > 0) err_text = err_joiner.Feed(std::string_view(buf.data(), static_cast<size_t>(n_err)));
      ended = n_out == SSH_ERROR || n_err == SSH_ERROR ||
              (n_out <= 0 && n_err <= 0 && (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0));
    }
    if (!out_text.empty()) host_.EmitOutput(tab_id_, std::move(out_text));
    if (!err_text.empty()) host_.EmitOutput(tab_id_, std::move(err_text));
    if (ended) break;
  }
  for (Utf8ChunkJoiner* joiner : {&out_joiner, &err_joiner}) {
    std::string tail = joiner->Finish();
    if (!tail.empty()) host_.EmitOutput(tab_id_, std::move(tail));
  }
  if (host_.Unregister(tab_id_, this)) {
    Close();
    host_.EmitClosed(tab_id_);
  }
}

Status SSHSession::WriteInput(std::string_view data) {
  writer_waiting_.store(true);
  std::lock_guard lock(io_mu_);
  writer_waiting_.store(false);
  if (channel_ == nullptr) return Fail("session is closed");
  size_t sent = 0;
  while (sent < data.size()) {
    const int n = ssh_channel_write(channel_, data.data() + sent, static_cast<uint32_t>(data.size() - sent));
    if (n == SSH_ERROR) return Fail(Errorf("write to SSH session: %w", LibError(session_)));
    sent += static_cast<size_t>(n);
  }
  return Ok();
}

Status SSHSession::Resize(int cols, int rows) {
  writer_waiting_.store(true);
  std::lock_guard lock(io_mu_);
  writer_waiting_.store(false);
  if (channel_ == nullptr) return Fail("session is closed");
  if (ssh_channel_change_pty_size(channel_, cols, rows) != SSH_OK) {
    return Fail(Errorf("window change: %w", LibError(session_)));
  }
  return Ok();
}

void SSHSession::Close() {
  {
    writer_waiting_.store(true);
    std::lock_guard lock(io_mu_);
    writer_waiting_.store(false);
    if (channel_ != nullptr) ChannelFree()(channel_);
    if (session_ != nullptr) SessionFree()(session_);
    channel_ = nullptr;
    session_ = nullptr;
  }
  tasks_.JoinOthers();
}

Result<std::string> SSHOpener::Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) {
  ASSIGN_OR_RETURN(SSHAuthMethod auth, BuildSSHAuthMethods(params));
  auto cfg = load_config_ ? load_config_() : Result<config::AppConfig>(config::DefaultAppConfig());
  if (!cfg.has_value()) return Fail(Errorf("failed to load app config: %w", cfg.error()));
  const std::string address = HostPortKey(params.host, params.port);

  SessionPtr session(ssh_new());
  if (!session) return Fail(Sprintf("failed to connect to %s: cannot create an SSH session", address));
  ssh_session s = session.get();
  const unsigned int port = static_cast<unsigned int>(params.port);
  const long timeout_s = static_cast<long>(connect_timeout_.count() / 1000);
  const long timeout_us = static_cast<long>(connect_timeout_.count() % 1000) * 1000;
  const int no = 0;
  // Only our own settings apply: no ~/.ssh/config (it could redirect or run a proxy
  // command) and trust decided by known_hosts.yaml alone.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_HOST, params.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, params.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &timeout_us);
  if (ssh_connect(s) != SSH_OK) return Fail(Errorf("failed to connect to %s: %w", address, LibError(s)));
  // The key is checked right after key exchange, before any credential is sent.
  auto key = ServerKey(s);
  if (!key.has_value()) return Fail(Errorf("failed to connect to %s: %w", address, key.error()));
  Status trusted =
      VerifyHostKey(address, key->first, key->second, cfg->prompt_new_host_keys, params.approved_host_key_fingerprint);
  if (!trusted.has_value()) {
    return Fail(Errorf("failed to connect to %s: %w", address, Errorf("ssh: handshake failed: %w", trusted.error())));
  }
  Status authenticated = Authenticate(s, auth);
  if (!authenticated.has_value()) return Fail(Errorf("failed to connect to %s: %w", address, authenticated.error()));

  ChannelPtr channel(ssh_channel_new(s));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) {
    Error why = LibError(s);
    channel.reset();
    return Fail(Errorf("failed to open SSH session: %w", why));
  }
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
  // ECHO (53) = 1, TTY_OP_ISPEED (128) = 14400, TTY_OP_OSPEED (129) = 14400, TTY_OP_END.
  static constexpr unsigned char kModes[] = {53, 0, 0, 0, 1, 128, 0, 0, 0x38, 0x40, 129, 0, 0, 0x38, 0x40, 0};
  const int pty_rc = ssh_channel_request_pty_size_modes(channel.get(), "xterm-256color", 80, 24, kModes, sizeof kModes);
#else
  const int pty_rc = ssh_channel_request_pty_size(channel.get(), "xterm-256color", 80, 24);
#endif
  if (pty_rc != SSH_OK) return Fail(Errorf("failed to request pty: %w", LibError(s)));
  if (ssh_channel_request_shell(channel.get()) != SSH_OK) {
    return Fail(Errorf("failed to start remote shell: %w", LibError(s)));
  }
  auto tab = std::make_shared<SSHSession>(tab_id, session.release(), channel.release(), host);
  host.Register(tab_id, tab);
  tab->Start(params.use_tmux ? SanitizeTmuxSessionName(params.tmux_session_name) : "");
  return tab_id;
}

}  // namespace velmarine::services
