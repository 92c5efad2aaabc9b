// One tmux client in control mode (`tmux -C attach-session`): a long-lived connection to
// the tmux server that runs commands and returns their output without starting a tmux
// process per command. The client is attached to one session, never resizes its
// windows (ignore-size) and leaves the session's environment alone (-E).
//
// tmux answers commands in the order it received them, each answer framed by %begin and
// %end (or %error); lines between answers are notifications, which are handed to the
// listener in order. A line that fits neither means the stream can no longer be trusted:
// the client is then stopped, and so is it when tmux exits or the server goes away.
// Once stopped it stays stopped; every command fails and the owner starts a new one.
//
// Thread safety: Run may be called from any number of threads at once; commands are
// written one whole line at a time and their answers matched in order. The listener runs
// on the client's reader thread, one notification at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/capture/tmux_control_protocol.h"

namespace velmarine::capture {

class TmuxControlClient {
 public:
  struct Answer {
    bool ok = false;     // %end; false for %error
    std::string output;  // the answer's lines, each ended by "\n", as tmux prints them to a terminal
    // How many notifications arrived before the answer did: everything tmux reported
    // before it ran the command.
    uint64_t notifications_before = 0;
  };
  // A notification line ("%output %1 ...", "%window-close @2", ...) and its number in
  // the stream, counted from 0.
  using Listener = std::function<void(std::string_view line, uint64_t number)>;

  // Starts `tmux -C attach-session -E -f ignore-size -t <session>` and waits until tmux
  // has accepted it or refused it (its message is the error), or ctx ends.
  static Result<std::unique_ptr<TmuxControlClient>> Start(const ContextPtr& ctx, const std::string& session,
                                                          Listener listener);
  // Detaches (tmux sees its input end) and waits for the process; kills it when it does
  // not go within a second.
  ~TmuxControlClient();
  TmuxControlClient(const TmuxControlClient&) = delete;
  TmuxControlClient& operator=(const TmuxControlClient&) = delete;

  // Runs one tmux command. Fails when the client is stopped or stops before the answer,
  // when tmux does not answer within kAnswerTimeout (the client is then stopped), or
  // with ctx's error when ctx ends first. A command tmux rejects is an Answer with ok false.
  Result<Answer> Run(const ContextPtr& ctx, const std::vector<std::string>& args);
  // False once the client has stopped.
  bool Alive() const;

  static constexpr std::chrono::seconds kAnswerTimeout{5};

 private:
  struct Request {
    bool done = false;
    Result<Answer> answer = Fail("not answered");
  };
  enum class Phase { kStarting, kReady, kStopped };

  TmuxControlClient(pid_t pid, int input, int output, int errors, Listener listener);
  void ReadLoop();
  void HandleLine(std::string_view line);
  void FinishBlock(const ControlBlockMarker& end);
  void Stop(const std::string& why);
  void StopLocked(const std::string& why);  // mu_ held
  Status Write(const ContextPtr& ctx, std::string_view line);

  const pid_t pid_;
  const int input_;  // our end of tmux's standard input; closed by the destructor
  const int output_;
  const int errors_;
  const Listener listener_;

  // Touched only by the reader thread.
  std::optional<ControlBlockMarker> open_block_;  // the %begin of the answer being read
  std::string block_text_;
  uint64_t notifications_ = 0;
  std::string stderr_text_;

  std::mutex write_mu_;  // one command line at a time, queued in the order written
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kStarting;                // guarded by mu_
  std::string stop_reason_;                       // guarded by mu_
  std::deque<std::shared_ptr<Request>> pending_;  // guarded by mu_; sent, not yet answered
  std::thread reader_;
};

}  // namespace velmarine::capture
