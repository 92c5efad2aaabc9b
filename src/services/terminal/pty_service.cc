#include "services/terminal/pty_service.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "base/host_port.h"
#include "platform/headless_console.h"
#include "platform/pty.h"
#include "services/config/config_file.h"
#include "services/terminal/output_pump.h"

namespace velmarine::services {
namespace {

constexpr const char kShutDown[] = "the terminal service has shut down";

// A local program on a pseudo-terminal.
class LocalPtySession : public TerminalSession {
 public:
  explicit LocalPtySession(std::shared_ptr<platform::Pty> pty) : pty_(std::move(pty)) {}
  Status WriteInput(std::string_view data) override {
    auto written = pty_->Write(data);
    if (!written.has_value()) return Fail(written.error());
    return Ok();
  }
  Status Resize(int cols, int rows) override { return pty_->Resize(cols, rows); }
  void Close() override { (void)pty_->Close(); }

 private:
  std::shared_ptr<platform::Pty> pty_;
};

// The console fallback: a shell on pipes drawing on a headless screen, read and typed
// into through the capture manager's console adapter.
class ConsoleSession : public TerminalSession {
 public:
  ConsoleSession(std::shared_ptr<platform::HeadlessConsole> console, capture::CaptureManager* capture)
      : console_(std::move(console)), capture_(capture) {}
  Status WriteInput(std::string_view /*data*/) override { return Ok(); }
  bool TakesInput() const override { return false; }
  Status Resize(int /*cols*/, int /*rows*/) override { return Fail("unsupported"); }
  void Close() override {
    if (capture_ != nullptr) capture_->RemoveAllowedPid(static_cast<uint32_t>(console_->Pid()));
    // Ends the shell with its whole process group and waits until it is gone.
    console_->Close();
  }

 private:
  std::shared_ptr<platform::HeadlessConsole> console_;
  capture::CaptureManager* capture_;
};

}  // namespace

PTYService::PTYService(platform::EmitFn emit)
    : emit_(std::move(emit)),
      ctx_(Context::WithCancel(Context::Background())),
      load_config_([] { return config::LoadAppConfig(); }) {}

PTYService::~PTYService() {
  Shutdown();
}

void PTYService::Shutdown() {
  // Every tab's close starts on its own task before any is waited for, so the grace
  // periods run side by side.
  CloseAllTerminals();
  std::list<Task> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    shut_down_ = true;
    tasks.swap(tasks_);
  }
  // Wait tasks end with the context; read tasks end when their terminal is closed.
  ctx_->Cancel();
  for (Task& task : tasks) task.thread.join();
}

bool PTYService::shut_down() {
  std::lock_guard lock(tasks_mu_);
  return shut_down_;
}

bool PTYService::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasks_mu_);
  if (shut_down_) return false;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  tasks_.push_back(Task{.thread = std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        .done = done});
  return true;
}

void PTYService::CloseOnTask(std::shared_ptr<TerminalSession> session) {
  auto close = [session] { session->Close(); };
  // Only a call that comes after Shutdown finds no task to run on.
  if (!Spawn(close)) close();
}

void PTYService::Startup(const platform::WindowContextPtr& window) {
  std::lock_guard lock(wiring_mu_);
  window_ = window;
}

void PTYService::SetCaptureManager(capture::CaptureManager* manager) {
  std::lock_guard lock(wiring_mu_);
  capture_ = manager;
}

void PTYService::SetKeychainClient(KeychainGetFn get) {
  std::lock_guard lock(wiring_mu_);
  keychain_get_ = std::move(get);
}

void PTYService::SetRemoteOpener(const std::string& kind, std::shared_ptr<RemoteOpener> opener) {
  std::lock_guard lock(wiring_mu_);
  remote_openers_[kind] = std::move(opener);
}

void PTYService::SetHostKeyChecker(HostKeyCheckFn check) {
  std::lock_guard lock(wiring_mu_);
  host_key_check_ = std::move(check);
}

Result<platform::Json> PTYService::CheckHostKeyTrust(const std::string& host, int port) {
  HostKeyCheckFn check;
  {
    std::lock_guard lock(wiring_mu_);
    check = host_key_check_;
  }
  if (!check) return Fail(Sprintf("%s terminals are not built into this version", "ssh"));
  return check(host, port);
}

capture::CaptureManager* PTYService::capture_manager() const {
  std::lock_guard lock(wiring_mu_);
  return capture_;
}

void PTYService::Register(const std::string& tab_id, std::shared_ptr<TerminalSession> session) {
  std::lock_guard lock(mu_);
  sessions_[tab_id] = std::move(session);
}

bool PTYService::Unregister(const std::string& tab_id, const TerminalSession* session) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(tab_id);
  // A newer session under the same id is not ours to remove.
  if (it == sessions_.end() || it->second.get() != session) return false;
  sessions_.erase(it);
  return true;
}

std::shared_ptr<TerminalSession> PTYService::Find(const std::string& tab_id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(tab_id);
  return it == sessions_.end() ? nullptr : it->second;
}

void PTYService::EmitOutput(const std::string& tab_id, std::string data) {
  platform::WindowContextPtr window;
  {
    std::lock_guard lock(wiring_mu_);
    window = window_;
  }
  if (emit_) emit_(window, "pty:output", platform::Json{{"tabId", tab_id}, {"data", std::move(data)}});
}

void PTYService::EmitClosed(const std::string& tab_id) {
  platform::WindowContextPtr window;
  {
    std::lock_guard lock(wiring_mu_);
    window = window_;
  }
  if (emit_) emit_(window, "pty:closed", platform::Json{{"tabId", tab_id}});
}

Result<std::string> PTYService::OpenNewTerminal(const std::string& tab_id) {
  if (shut_down()) return Fail(kShutDown);
  std::vector<std::string> shell = shell_.empty() ? std::vector<std::string>{platform::DefaultShell()} : shell_;
  if (pty_available_) {
    auto opened = OpenLocalPty(tab_id, shell);
    if (opened.has_value()) return opened;
    // The pseudo-terminal's error is dropped: the console fallback is the answer.
  }
  return OpenConsoleFallback();
}

Result<std::string> PTYService::OpenLocalPty(const std::string& tab_id, const std::vector<std::string>& argv) {
  ASSIGN_OR_RETURN(std::unique_ptr<platform::Pty> started, platform::Pty::Start(argv, kInitialColumns, kInitialRows));
  std::shared_ptr<platform::Pty> pty(std::move(started));
  auto session = std::make_shared<LocalPtySession>(pty);
  Register(tab_id, session);

  // Wait task: the child's end closes the terminal, which ends the read task.
  Spawn([this, tab_id, pty, session] {
    (void)pty->Wait(ctx_);
    if (Unregister(tab_id, session.get())) session->Close();
  });
  // Read task: forwards output until the terminal fails, then announces the end. The
  // announcement comes first: closing a terminal whose leftover processes ignore the
  // hang-up takes the grace period.
  Spawn([this, tab_id, pty, session] {
    (void)RunOutputPump(
        tab_id, [&](std::span<char> buf) { return pty->Read(buf); }, *this);
    bool release = Unregister(tab_id, session.get());
    EmitClosed(tab_id);
    if (release) session->Close();
  });
  return tab_id;
}

Result<std::string> PTYService::OpenConsoleFallback() {
  std::vector<std::string> argv = shell_.empty() ? std::vector<std::string>{platform::DefaultShell()} : shell_;
  argv.emplace_back("-i");
  ASSIGN_OR_RETURN(auto console, platform::HeadlessConsole::Start(argv, kInitialColumns, kInitialRows));
  const auto pid = static_cast<uint32_t>(console->Pid());
  const std::string tab_id = Sprintf("windows:%d", pid);
  capture::CaptureManager* manager = capture_manager();
  if (manager != nullptr) manager->AddAllowedPid(pid);
  auto session = std::make_shared<ConsoleSession>(console, manager);
  Register(tab_id, session);
  Spawn([this, tab_id, console, session, manager, pid] {
    (void)console->Wait(ctx_);
    if (Unregister(tab_id, session.get())) console->Close();
    if (manager != nullptr) manager->RemoveAllowedPid(pid);
    EmitClosed(tab_id);
  });
  return tab_id;
}

namespace {

// The port a connection of this kind reaches when none is given.
int64_t EffectivePort(const std::string& kind, int64_t port, bool use_tls) {
  if (port != 0) return port;
  if (kind == "winrm") return use_tls ? 5986 : 5985;
  return 22;
}

// "user@host:port", the account a credential is for.
std::string AccountText(const std::string& user, const std::string& host, int64_t port) {
  return user + "@" + JoinHostPort(host, port);
}

std::optional<config::RemoteHost> FindSavedHost(const PTYService::LoadConfigFn& load, const std::string& id) {
  auto cfg = load();
  if (!cfg.has_value() || !cfg->remote_hosts.has_value()) return std::nullopt;
  for (const config::RemoteHost& host : *cfg->remote_hosts) {
    if (host.id == id) return host;
  }
  return std::nullopt;
}

// True when the caller chose any of the WinRM authentication settings; the dialog always
// names the authentication, so its choices are never replaced by the saved host's.
bool NamesWinRMAuthSettings(const RemoteConnectParams& params) {
  return !params.winrm_auth.empty() || !params.winrm_realm.empty() || !params.winrm_spn.empty() ||
         !params.ca_bundle_path.empty() || params.allow_basic_over_http;
}

}  // namespace

Result<RemoteConnectParams> PTYService::ResolveRemoteCredentials(RemoteConnectParams params) {
  KeychainGetFn get;
  {
    std::lock_guard lock(wiring_mu_);
    get = keychain_get_;
  }
  if (params.saved_host_id.empty() || !get) return params;
  const std::optional<config::RemoteHost> saved = FindSavedHost(load_config_, params.saved_host_id);
  if (saved.has_value()) {
    if (params.kind == "winrm" && !params.use_tls && !params.insecure_skip_verify) {
      params.use_tls = saved->use_tls;
      params.insecure_skip_verify = saved->insecure_skip_verify;
    }
    if (params.kind == "winrm" && !NamesWinRMAuthSettings(params)) {
      params.winrm_auth = saved->winrm_auth;
      params.winrm_realm = saved->winrm_realm;
      params.winrm_spn = saved->winrm_spn;
      params.ca_bundle_path = saved->ca_bundle_path;
      params.allow_basic_over_http = saved->allow_basic_over_http;
    }
    if (params.kind == "ssh" && params.auth_type.empty()) {
      params.auth_type = saved->auth_type;
      params.jump_hosts = saved->jump_hosts;
      params.ssh_config_alias = saved->ssh_config_alias;
      if (params.private_key_path.empty()) params.private_key_path = saved->private_key_path;
    }
    if (params.port == 0 && saved->port != 0) params.port = saved->port;
  }

  // Automatic SSH authentication tries the agent and the keys first; a stored password is
  // its last resort, so one that cannot be read is left out rather than failing the open.
  const bool automatic = params.kind == "ssh" && (params.auth_type.empty() || params.auth_type == "auto");
  const bool wants_password = (params.auth_type == "password" || automatic) && params.password.empty();
  const bool wants_passphrase = params.auth_type == "privatekey" && params.passphrase.empty();
  if (!wants_password && !wants_passphrase) return params;
  // A stored secret is for the account it was saved with. Without that record there is
  // nothing to check the destination against, so the secret stays unused.
  if (!saved.has_value()) return params;
  auto stored = get(Sprintf("remote_%s_%s", params.saved_host_id, wants_password ? "password" : "passphrase"));
  if (!stored.has_value()) {
    if (wants_password && !automatic) return Fail(Errorf("failed to load saved password: %w", stored.error()));
    return params;  // an unreadable passphrase: the key is tried without one
  }
  if (stored->empty()) return params;
  const int64_t saved_port = EffectivePort(saved->kind, saved->port, saved->use_tls);
  const int64_t port = EffectivePort(params.kind, params.port, params.use_tls);
  if (saved->host != params.host || saved_port != port || saved->username != params.username) {
    // The form was edited after picking the saved host (or a caller named another
    // host's entry): refuse before connecting, so the secret never reaches that server
    // and the user can type the credential for this one.
    return Fail(Sprintf("the stored credential belongs to %s, not %s",
                        AccountText(saved->username, saved->host, saved_port),
                        AccountText(params.username, params.host, port)));
  }
  (wants_password ? params.password : params.passphrase) = std::move(*stored);
  return params;
}

Result<std::string> PTYService::OpenRemoteTerminal(const std::string& tab_id, const RemoteConnectParams& params) {
  if (shut_down()) return Fail(kShutDown);
  ASSIGN_OR_RETURN(RemoteConnectParams resolved, ResolveRemoteCredentials(params));
  // Checked before any connection is tried, so a mistyped setting is reported as such
  // rather than as a failed login.
  if (resolved.kind == "winrm") RETURN_IF_ERROR(ParseWinRMAuth(resolved.winrm_auth));
  if (resolved.kind == "local") {
    // Attaches the named tmux session, creating it when it does not exist yet.
    return OpenLocalPty(tab_id,
                        {"tmux", "new-session", "-A", "-s", SanitizeTmuxSessionName(resolved.tmux_session_name)});
  }
  if (resolved.kind == "ssh" || resolved.kind == "winrm") {
    std::shared_ptr<RemoteOpener> opener;
    {
      std::lock_guard lock(wiring_mu_);
      auto it = remote_openers_.find(resolved.kind);
      if (it != remote_openers_.end()) opener = it->second;
    }
    if (!opener) return Fail(Sprintf("%s terminals are not built into this version", resolved.kind));
    return opener->Open(tab_id, resolved, *this);
  }
  return Fail(Errorf("unknown remote kind: %q", resolved.kind));
}

Status PTYService::WriteInput(const std::string& tab_id, const std::string& data) {
  std::shared_ptr<TerminalSession> session = Find(tab_id);
  if (session && session->TakesInput()) return session->WriteInput(data);
  capture::CaptureManager* manager = capture_manager();
  if (manager != nullptr) return manager->WriteInput(tab_id, data);
  return Ok();
}

Status PTYService::ResizeTerminal(const std::string& tab_id, int cols, int rows) {
  std::shared_ptr<TerminalSession> session = Find(tab_id);
  if (!session) return Ok();
  return session->Resize(cols, rows);
}

Status PTYService::CloseTerminal(const std::string& tab_id) {
  std::shared_ptr<TerminalSession> session;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(tab_id);
    if (it == sessions_.end()) return Ok();
    session = std::move(it->second);
    sessions_.erase(it);
  }
  // The tab is closed for the page now; its shell is given the grace period on a task.
  CloseOnTask(std::move(session));
  return Ok();
}

void PTYService::CloseAllTerminals() {
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions;
  {
    std::lock_guard lock(mu_);
    sessions.swap(sessions_);
  }
  for (auto& [tab_id, session] : sessions) CloseOnTask(std::move(session));
}

Result<std::string> PTYService::GetWindowsContent(const std::string& tab_id) {
  capture::CaptureManager* manager = capture_manager();
  if (manager == nullptr) return std::string();
  return manager->GetWindowsContent(tab_id);
}

}  // namespace velmarine::services
