// The panes of the user's local tmux server, listed, read and typed into with tmux
// commands (from argument lists, never a shell). No server running is not an error:
// there are simply no panes.
//
// By default the commands go through one long-lived control-mode client
// (TmuxControlClient), started on first use and restarted after tmux or its server went
// away, so a capture costs a line on a socket rather than a tmux process. Its
// notifications tell which panes printed nothing since their last capture; those
// captures are reused. When control mode cannot start (an old tmux, a refused
// connection), each command runs as a tmux process, and the log says so once.
//
// Thread safety: every member may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "services/capture/capture_log.h"
#include "services/capture/terminal_adapter.h"

namespace velmarine::capture {

class TmuxControlClient;
class TmuxPaneChanges;

class TmuxAdapter : public TerminalAdapter {
 public:
  // Runs a program from an argument list; by default RunProcess, which ends the program
  // when the context ends.
  using ExecFn = std::function<Result<ProcessResult>(const ContextPtr& ctx, const std::vector<std::string>& argv)>;
  enum class Transport {
    kControlClient,     // one control-mode client, a process per command as the fallback
    kProcessPerCommand  // a tmux process for every command
  };

  explicit TmuxAdapter(Transport transport = Transport::kControlClient, CaptureLog log = CaptureLog());
  // A process per command, run through exec.
  explicit TmuxAdapter(ExecFn exec);
  ~TmuxAdapter() override;
  TmuxAdapter(const TmuxAdapter&) = delete;
  TmuxAdapter& operator=(const TmuxAdapter&) = delete;

  Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) override;
  // Closes the control client; later commands run as processes.
  Status Close() override;
  Result<std::vector<PaneInfo>> Discover(const ContextPtr& ctx) override;
  bool IsAvailable(const ContextPtr& ctx) override;
  std::string Name() const override { return "tmux"; }
  Status WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) override;

 private:
  // The control client commands go through, with what its notifications told.
  struct Connection {
    std::shared_ptr<TmuxControlClient> client;
    std::shared_ptr<TmuxPaneChanges> changes;
  };
  // A command's output, and where its answer stood in the notification stream (only
  // when it came through a control client).
  struct Reply {
    std::string output;
    std::shared_ptr<TmuxPaneChanges> changes;
    uint64_t notifications_before = 0;
  };

  // Runs tmux with args; a start failure or an unsuccessful exit is an error (its text
  // "exit status N: <tmux's message>"). stderr_text receives what tmux wrote there.
  Result<Reply> Run(const ContextPtr& ctx, const std::vector<std::string>& args, std::string* stderr_text = nullptr);
  Result<Reply> RunProcessCommand(const ContextPtr& ctx, const std::vector<std::string>& args,
                                  std::string* stderr_text);
  // The live control client, started when there is none and a start is due; nullopt
  // when commands are to run as processes for now.
  std::optional<Connection> Connect(const ContextPtr& ctx);
  Result<Connection> StartConnection(const ContextPtr& ctx);

  const ExecFn exec_;
  const CaptureLog log_;

  std::mutex mu_;                                       // held while a client starts, so only one starts at a time
  bool control_enabled_;                                // guarded by mu_
  std::optional<Connection> connection_;                // guarded by mu_
  std::chrono::steady_clock::time_point next_start_{};  // guarded by mu_
  bool fallback_logged_ = false;                        // guarded by mu_
};

}  // namespace velmarine::capture
