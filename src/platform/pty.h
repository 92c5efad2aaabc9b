// A program on a new pseudo-terminal: the local shell of a terminal tab. The
// operations are those of the Windows pseudo-console wrapper (start, read, write,
// resize, wait, close, pid), so a Windows build can provide the same class.
//
// Thread safety: Read, Write, Resize and Wait may run at the same time on different
// tasks, and Close may be called from any task while they block: they then end with an
// error, and Close releases the terminal only after every call in progress has left it,
// so none of them touches a released descriptor. Close runs once; later calls and the
// destructor do nothing more. Close blocks for up to the hang-up grace (kHangUpGrace)
// while a program ignores the hang-up: callers that must not wait run it on a task.
//
// What the program wrote before it ended is not lost to Close: once the child is gone,
// a reader still receives the output left in the terminal (Close waits a moment for a
// reader to drain it) and fails only after that.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/pty_child.h"

namespace velmarine::platform {

class Pty {
 public:
  // Starts argv on a new pseudo-terminal of cols × rows with TERM=xterm-256color (and
  // without TMUX, so tmux started there is not taken for a nested one). Nothing is left
  // behind on failure.
  static Result<std::unique_ptr<Pty>> Start(const std::vector<std::string>& argv, int cols, int rows);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Reads what the program wrote, at most buf.size() bytes; blocks until there is some.
  // Fails once the program side has gone (every process holding the terminal ended) and
  // once Close has run.
  Result<size_t> Read(std::span<char> buf);
  // Writes all of data.
  Result<size_t> Write(std::string_view data);
  Status Resize(int cols, int rows);
  // The child's exit code, once it ends (see PtyChild::Wait; the child stays unreaped
  // until Close).
  Result<uint32_t> Wait(const ContextPtr& ctx);
  // Ends what runs on the terminal as a terminal emulator's closing does: SIGHUP and
  // SIGCONT to the shell's process group and to the job in the foreground (an
  // interactive shell passes the hang-up on to its other jobs), up to kHangUpGrace for
  // the shell's session to end, then the terminal is released (the kernel's hang-up)
  // and what is left of the session is killed; the shell is reaped. Calls in progress
  // end at once, before the grace period.
  Status Close();
  pid_t Pid() const { return child_->pid(); }

 private:
  Pty(int master, int wake, std::unique_ptr<PtyChild> child);
  // Admits one call unless Close has shut the terminal (or, for writes, has begun);
  // Leave must follow every successful Enter.
  bool Enter(bool reading);
  void Leave();
  // Waits until fd is ready for events or Close wakes it; false when woken by Close.
  bool Await(short events);
  // Close's steps: ends the calls in progress (a reader drains first), then waits until
  // the hung-up session has ended or deadline passes.
  void StopCalls();
  void AwaitHangUp(std::chrono::steady_clock::time_point deadline);

  int master_;
  int wake_;  // eventfd: readable once Close has begun
  std::unique_ptr<PtyChild> child_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool closing_ = false;            // guarded by mu_: the child is being ended; reads drain what is left
  bool closed_ = false;             // guarded by mu_: no new call enters
  bool drained_ = false;            // guarded by mu_: a reader found nothing left after closing_
  bool reading_ = false;            // guarded by mu_: Read has been called, so a reader may drain
  int active_ = 0;                  // guarded by mu_: calls inside master_ or wake_
  std::atomic<uint64_t> reads_{0};  // reads that returned output: how Close sees a reader progress
};

}  // namespace velmarine::platform
