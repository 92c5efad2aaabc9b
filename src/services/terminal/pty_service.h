// PTYService is the bound service behind every terminal tab: it opens local shells and
// remote sessions under tab ids, types into them, resizes and closes them, and streams
// their output to the page as "pty:output" events, announcing the end of a session with
// "pty:closed".
//
// Kinds of session in the table (see terminal_session.h for how they plug in):
//   local pseudo-terminal  OpenNewTerminal, or OpenRemoteTerminal kind "local" (tmux)
//                          output: a read task; a wait task closes it when the child ends
//   console fallback       OpenNewTerminal when no pseudo-terminal can start; tab id
//                          "windows:<pid>"; no output events, the page polls
//                          GetWindowsContent; typing goes through the capture manager
//   ssh, winrm             OpenRemoteTerminal through the opener set for the kind
//
// Release rule: whoever removes a session from the table under mu_ closes it; the
// others release nothing, so every session is closed exactly once. pty:closed follows
// the table of each kind: a local pseudo-terminal's read task always sends one when it
// ends (closed from the page or ended by itself); a console's wait task sends one when
// its shell has ended; remote sessions send one only when they end by themselves.
//
// Closing: CloseTerminal (and CloseAllTerminals) take the session out of the table and
// return at once; the session's Close runs on a task of the service. For a local shell
// that is the closing of a terminal (platform::Pty::Close): a hang-up, up to two
// seconds for the shell and its jobs to end, then a kill of what is left.
//
// Lifecycle: running → shut down (Shutdown or the destructor). Shutdown closes every tab
// at once, all grace periods running side by side, and joins every task; afterwards
// opening a tab fails and a late close runs on the caller.
//
// Thread safety: every member may be called from any thread. mu_ guards sessions_ and
// is held only for lookups, inserts and deletes, never while writing, resizing, closing
// or emitting. tasks_mu_ guards the task list; it is held to add a task and to prune
// those that have returned, never while Shutdown waits for the others. The capture
// manager and remote openers set by the wiring must outlive the service.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/window_context.h"
#include "services/capture/capture_manager.h"
#include "services/config/app_config.h"
#include "services/terminal/remote_connect_params.h"
#include "services/terminal/terminal_session.h"

namespace velmarine::services {

inline constexpr int kInitialColumns = 120;
inline constexpr int kInitialRows = 40;

class PTYService : public SessionHost {
 public:
  // Reads one keychain entry; an absent entry reads as an empty text.
  using KeychainGetFn = std::function<Result<std::string>(const std::string& key)>;
  using LoadConfigFn = std::function<Result<config::AppConfig>()>;
  // Answers CheckHostKeyTrust: the host-key status record of an SSH server.
  using HostKeyCheckFn = std::function<Result<platform::Json>(const std::string& host, int port)>;

  explicit PTYService(platform::EmitFn emit);
  // Shutdown, if it has not run.
  ~PTYService() override;
  PTYService(const PTYService&) = delete;
  PTYService& operator=(const PTYService&) = delete;

  // Wiring.
  void Startup(const platform::WindowContextPtr& window);
  void SetCaptureManager(capture::CaptureManager* manager);
  void SetKeychainClient(KeychainGetFn get);
  void SetRemoteOpener(const std::string& kind, std::shared_ptr<RemoteOpener> opener);
  void SetHostKeyChecker(HostKeyCheckFn check);

  // Bound operations.
  Result<std::string> OpenNewTerminal(const std::string& tab_id);
  Result<std::string> OpenRemoteTerminal(const std::string& tab_id, const RemoteConnectParams& params);
  Result<platform::Json> CheckHostKeyTrust(const std::string& host, int port);
  Status WriteInput(const std::string& tab_id, const std::string& data);
  Status ResizeTerminal(const std::string& tab_id, int cols, int rows);
  Status CloseTerminal(const std::string& tab_id);
  Result<std::string> GetWindowsContent(const std::string& tab_id);

  // Closes every open session (a new page replaced the one that showed them), each on a
  // task of its own; returns at once.
  void CloseAllTerminals();

  // Closes every open session and waits until each has ended (bounded by the hang-up
  // grace, not by the number of tabs) and every task of the service has returned. Later
  // opens fail with "the terminal service has shut down". Idempotent.
  void Shutdown();

  // Fills gaps in params from a saved host: its port, its TLS settings, its WinRM
  // authentication settings when the caller named none of them, its SSH authentication,
  // key file, jump hosts and ~/.ssh/config alias when the caller named no SSH
  // authentication, and its stored password (for password or automatic SSH
  // authentication) or passphrase when the secret was left empty. The stored secret is used only
  // for the saved host's own user, host and port (port 0 standing for the kind's default);
  // for any other account the call fails with "the stored credential belongs to
  // user@host:port, not user@host:port" before anything is sent.
  Result<RemoteConnectParams> ResolveRemoteCredentials(RemoteConnectParams params);

  // For tests: the local shell's command line (default: DefaultShell()), whether a
  // pseudo-terminal may be started (false forces the console fallback), the
  // configuration loader.
  void set_shell(std::vector<std::string> argv) { shell_ = std::move(argv); }
  void set_pty_available(bool available) { pty_available_ = available; }
  void set_load_config(LoadConfigFn load) { load_config_ = std::move(load); }

  // SessionHost.
  void Register(const std::string& tab_id, std::shared_ptr<TerminalSession> session) override;
  bool Unregister(const std::string& tab_id, const TerminalSession* session) override;
  void EmitOutput(const std::string& tab_id, std::string data) override;
  void EmitClosed(const std::string& tab_id) override;

 private:
  Result<std::string> OpenLocalPty(const std::string& tab_id, const std::vector<std::string>& argv);
  Result<std::string> OpenConsoleFallback();
  std::shared_ptr<TerminalSession> Find(const std::string& tab_id);
  capture::CaptureManager* capture_manager() const;
  // Runs fn as a task of the service, joined by Shutdown; false (fn not run) once
  // Shutdown has begun.
  bool Spawn(std::function<void()> fn);
  // Runs session->Close() on a task of the service.
  void CloseOnTask(std::shared_ptr<TerminalSession> session);
  bool shut_down();

  const platform::EmitFn emit_;
  const ContextPtr ctx_;  // ends when the service shuts down
  std::vector<std::string> shell_;
  std::atomic<bool> pty_available_{true};
  LoadConfigFn load_config_;

  mutable std::mutex wiring_mu_;
  platform::WindowContextPtr window_;                                    // guarded by wiring_mu_
  capture::CaptureManager* capture_ = nullptr;                           // guarded by wiring_mu_
  KeychainGetFn keychain_get_;                                           // guarded by wiring_mu_
  std::map<std::string, std::shared_ptr<RemoteOpener>> remote_openers_;  // guarded by wiring_mu_
  HostKeyCheckFn host_key_check_;                                        // guarded by wiring_mu_

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions_;  // guarded by mu_

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasks_mu_;
  std::list<Task> tasks_;   // guarded by tasks_mu_
  bool shut_down_ = false;  // guarded by tasks_mu_
};

}  // namespace velmarine::services
