// SSH terminal tabs on libssh: connect (through the jump hosts of the route, with the
// settings ~/.ssh/config gives the host) with each host key verified before any
// authentication is sent, authenticate (ssh_auth.h), open a login shell on an
// "xterm-256color" pseudo-terminal, and stream its output as pty:output.
//
// Keep-alives: after each ServerAliveInterval (30 s unless the config says otherwise) in
// which the server sent nothing, a keep-alive is sent; after ServerAliveCountMax (3)
// unanswered ones the tab shows "[the server stopped answering (no reply to %d
// keep-alives)]" and closes. A tab whose connection ends otherwise shows why in the same
// way before it closes; a shell that exits closes the tab silently.
//
// libssh 0.10 cannot send caller-chosen terminal modes; the pseudo-terminal then gets
// libssh's defaults (echo on). With libssh 0.11 or later the modes ECHO=1 and both
// speeds 14400 are sent.
//
// Thread safety: a libssh session may be used by one thread at a time, so every use of a
// session's connection (reading, writing, resizing, closing) holds its io_mu_. One reader
// task per tab serves both output streams. SSHOpener::Open may run for several tabs at
// once.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "services/config/app_config.h"
#include "services/terminal/session_tasks.h"
#include "services/terminal/ssh/ssh_auth.h"
#include "services/terminal/ssh/ssh_chain.h"
#include "services/terminal/ssh/ssh_keepalive.h"
#include "services/terminal/ssh/ssh_route.h"
#include "services/terminal/terminal_session.h"

namespace velmarine::services {

class SSHSession final : public TerminalSession, public std::enable_shared_from_this<SSHSession> {
 public:
  // Owns chain and channel (a shell channel of chain->target()).
  SSHSession(std::string tab_id, std::unique_ptr<SshChain> chain, ssh_channel channel, const SshEndpoint& settings,
             SessionHost& host);
  ~SSHSession() override;

  // Starts the reader task; with tmux_name, a task that attaches that tmux session after
  // half a second.
  void Start(const std::string& tmux_name);

  Status WriteInput(std::string_view data) override;
  Status Resize(int cols, int rows) override;
  void Close() override;

 private:
  void ReadLoop();
  // Why the connection ended, for the tab's last line.
  std::string LostConnectionText();

  const std::string tab_id_;
  SessionHost& host_;
  std::mutex io_mu_;
  std::unique_ptr<SshChain> chain_;  // guarded by io_mu_; null once closed
  ssh_session session_;              // chain_->target(); guarded by io_mu_; null once closed
  ssh_channel channel_;              // guarded by io_mu_; null once closed
  KeepAlive keepalive_;              // guarded by io_mu_; used only while channel_ is set
  std::atomic<bool> writer_waiting_{false};

  // Last member: destroyed first, so the tasks end before the state they use.
  SessionTasks tasks_;
};

class SSHOpener final : public RemoteOpener {
 public:
  using LoadConfigFn = std::function<Result<config::AppConfig>()>;
  explicit SSHOpener(LoadConfigFn load_config) : load_config_(std::move(load_config)) {}
  Result<std::string> Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) override;

  // The connect time-out (10 seconds unless a test shortens it, or the host's
  // ConnectTimeout says otherwise).
  void set_connect_timeout(std::chrono::milliseconds timeout) { connect_timeout_ = timeout; }

 private:
  LoadConfigFn load_config_;
  std::chrono::milliseconds connect_timeout_{10'000};
};

}  // namespace velmarine::services
