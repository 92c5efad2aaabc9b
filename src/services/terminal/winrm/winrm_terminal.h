// WinRM terminal tabs: cmd.exe on a remote Windows machine through a WS-Management shell.
// The remote command has no pseudo-terminal, so typing is edited here and only complete
// lines are sent; its standard output and standard error stream back as pty:output.
//
// Thread safety: WinRMOpener::Open may run for several tabs at once. A WinRMSession's
// members may be called from any thread; mu_ guards the line buffer, writer_mu_ the
// queue of completed lines. Close runs once (see terminal_session.h) and waits for the
// session's tasks, except the one calling it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "services/terminal/session_tasks.h"
#include "services/terminal/terminal_session.h"
#include "services/terminal/winrm/winrm_client.h"

namespace velmarine::services {

// The line editor: completed lines of input and the bytes left in the buffer.
struct KeystrokeResult {
  std::vector<std::string> lines;
  std::string buffer;
};
KeystrokeResult ProcessWinRMKeystrokes(std::string_view line_buffer, std::string_view input);

// The port of a WinRM endpoint: port, or 5986 with TLS and 5985 without when it is 0.
int WinRMPort(int64_t port, bool use_tls);

// The time-outs of a WinRM tab's requests.
struct WinRMTimeouts {
  // The HTTP time-out of the requests that open the tab and of the lines it sends.
  std::chrono::milliseconds request{60'000};
  // The wsman:OperationTimeout: how long the server holds a Receive while the command
  // prints nothing. Each Receive may take this plus winrm::kReceiveMargin.
  std::chrono::milliseconds operation = winrm::kDefaultOperationTimeout;
  // Each of the Signal and Delete requests sent when the tab closes; short, so that a
  // host that has gone away does not hold the close (the tab is already closed for the
  // page by then).
  std::chrono::milliseconds close{2'000};
};

class WinRMSession final : public TerminalSession, public std::enable_shared_from_this<WinRMSession> {
 public:
  WinRMSession(std::string tab_id, std::unique_ptr<winrm::Client> client, std::string shell_id, std::string command_id,
               ContextPtr ctx, std::chrono::milliseconds close_timeout, SessionHost& host);
  ~WinRMSession() override;

  // Starts the receive task, the two output pumps and the line writer.
  void Start();

  Status WriteInput(std::string_view data) override;
  Status Resize(int /*cols*/, int /*rows*/) override { return Ok(); }
  // Cancels the command's context (ending the pending Receive and Send), terminates the
  // command, deletes the shell; failures are ignored.
  void Close() override;

 private:
  // Bytes of one output stream handed from the receive task to its pump.
  struct StreamQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> chunks;
    bool ended = false;
  };
  void ReceiveLoop();
  void Pump(StreamQueue& queue);
  void WriteLoop();
  static void EndStream(StreamQueue& queue);

  const std::string tab_id_;
  const std::unique_ptr<winrm::Client> client_;
  const std::string shell_id_;
  const std::string command_id_;
  const ContextPtr ctx_;
  const std::chrono::milliseconds close_timeout_;
  SessionHost& host_;

  std::mutex mu_;
  std::string line_buf_;  // guarded by mu_

  std::mutex writer_mu_;
  std::condition_variable writer_cv_;
  std::deque<std::string> pending_lines_;  // guarded by writer_mu_
  bool closing_ = false;                   // guarded by writer_mu_

  StreamQueue stdout_;
  StreamQueue stderr_;

  // Last member: destroyed first, so the tasks end before the state they use.
  SessionTasks tasks_;
};

class WinRMOpener final : public RemoteOpener {
 public:
  explicit WinRMOpener(WinRMTimeouts timeouts = {}) : timeouts_(timeouts) {}
  Result<std::string> Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) override;

 private:
  const WinRMTimeouts timeouts_;
};

}  // namespace velmarine::services
