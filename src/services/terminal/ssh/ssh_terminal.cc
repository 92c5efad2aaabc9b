#include "services/terminal/ssh/ssh_terminal.h"

#include <array>

#include "base/files.h"
#include "base/format.h"
#include "platform/current_user.h"
#include "services/terminal/output_pump.h"
#include "services/terminal/ssh/ssh_handles.h"
#include "services/terminal/ssh/ssh_host_keys.h"
#include "services/terminal/ssh/ssh_keepalive.h"

namespace velmarine::services {

SSHSession::SSHSession(std::string tab_id, std::unique_ptr<SshChain> chain, ssh_channel channel,
                       const SshEndpoint& settings, SessionHost& host)
    : tab_id_(std::move(tab_id)),
      host_(host),
      chain_(std::move(chain)),
      session_(chain_->target()),
      channel_(channel),
      keepalive_(settings.alive_interval, settings.alive_count_max, chain_->target_received(),
                 KeepAlive::Clock::now()) {}

SSHSession::~SSHSession() {
  std::lock_guard lock(io_mu_);
  if (channel_ != nullptr) ChannelFree()(channel_);
  chain_.reset();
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
  std::string farewell;  // the tab's last line when the connection, not the shell, ended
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
      const bool failed = n_out == SSH_ERROR || n_err == SSH_ERROR;
      ended = failed ||
              (n_out <= 0 && n_err <= 0 && (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0));
      if (failed) farewell = LostConnectionText();
      if (!ended) {
        switch (keepalive_.Tick(KeepAlive::Clock::now())) {
          case KeepAlive::Action::kNone: break;
          case KeepAlive::Action::kSend: SendKeepAlive(session_); break;
          case KeepAlive::Action::kDead:
            farewell = DeadLinkText(keepalive_.unanswered());
            ended = true;
            break;
        }
      }
    }
    if (!out_text.empty()) host_.EmitOutput(tab_id_, std::move(out_text));
    if (!err_text.empty()) host_.EmitOutput(tab_id_, std::move(err_text));
    if (ended) break;
  }
  for (Utf8ChunkJoiner* joiner : {&out_joiner, &err_joiner}) {
    std::string tail = joiner->Finish();
    if (!tail.empty()) host_.EmitOutput(tab_id_, std::move(tail));
  }
  if (!farewell.empty()) host_.EmitOutput(tab_id_, Sprintf("\r\n[%s]\r\n", farewell));
  if (host_.Unregister(tab_id_, this)) {
    Close();
    host_.EmitClosed(tab_id_);
  }
}

std::string SSHSession::LostConnectionText() {
  if (std::optional<Error> why = chain_->EndReason()) return Sprintf("connection lost: %s", why->message());
  return Sprintf("connection lost: %s", LibError(session_).message());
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
    chain_.reset();  // the tab's session, then every jump host
    channel_ = nullptr;
    session_ = nullptr;
  }
  tasks_.JoinOthers();
}

namespace {

// The method of an explicit password or key login, built before anything is dialled so
// a bad key file fails first; null for automatic and agent logins.
Result<std::shared_ptr<const SSHAuthMethod>> ExplicitMethod(const RemoteConnectParams& params) {
  const std::string& type = params.auth_type;
  if (type.empty() || type == "auto" || type == "agent") return std::shared_ptr<const SSHAuthMethod>();
  ASSIGN_OR_RETURN(SSHAuthMethod method, BuildSSHAuthMethods(params));
  return std::make_shared<const SSHAuthMethod>(std::move(method));
}

// The login shell on an "xterm-256color" pseudo-terminal of s.
Result<ChannelPtr> OpenShell(ssh_session s) {
  ChannelPtr channel(ssh_channel_new(s));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) {
    Error why = LibError(s);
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
  return channel;
}

}  // namespace

Result<std::string> SSHOpener::Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) {
  ASSIGN_OR_RETURN(std::shared_ptr<const SSHAuthMethod> method, ExplicitMethod(params));
  auto cfg = load_config_ ? load_config_() : Result<config::AppConfig>(config::DefaultAppConfig());
  if (!cfg.has_value()) return Fail(Errorf("failed to load app config: %w", cfg.error()));

  // A config that cannot be read is left out; the user hears why with the outcome.
  auto ssh_config = LoadUserSshConfig();
  const std::string config_problem =
      ssh_config.has_value() ? "" : Sprintf("~/.ssh/config was not used: %s", ssh_config.error().message());
  ASSIGN_OR_RETURN(SshRoute route, PlanSshRoute(params, {.config = ssh_config.has_value() ? &*ssh_config : nullptr,
                                                         .local_user = platform::CurrentUserName(),
                                                         .default_connect_timeout = connect_timeout_}));
  route.target.auth.method = method;
  const std::string& address = route.target.host_port;

  auto chain = SshChain::Connect(route, cfg->prompt_new_host_keys);
  if (!chain.has_value()) {
    Error failed = ChainError(address, route, chain.error());
    if (!config_problem.empty()) failed = Errorf("%w (%s)", failed, config_problem);
    return Fail(std::move(failed));
  }
  ASSIGN_OR_RETURN(ChannelPtr channel, OpenShell((*chain)->target()));
  auto tab = std::make_shared<SSHSession>(tab_id, std::move(*chain), channel.release(), route.target, host);
  host.Register(tab_id, tab);
  if (!config_problem.empty()) host.EmitOutput(tab_id, Sprintf("[%s]\r\n", config_problem));
  tab->Start(params.use_tmux ? SanitizeTmuxSessionName(params.tmux_session_name) : "");
  return tab_id;
}

}  // namespace velmarine::services
