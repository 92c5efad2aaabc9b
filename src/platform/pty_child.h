// A child process started in a session and process group of its own, as terminals run
// their shells: started from an argument list (never through a shell), waited for
// without blocking a thread forever, and ended as a terminal's closing ends its shell —
// a hang-up first, and a kill only for what is still there after a grace period.
//
// Process ids: a process id names our child only while the child is unreaped; after the
// reap the kernel may give the number to an unrelated process. So the child is signalled
// through a process descriptor (pidfd) where the kernel offers one, and by id only while
// it is known to be unreaped. Its group and its session carry its id too, and so are
// signalled only while it is unreaped: Wait does not reap, it leaves the child a zombie
// (its id still reserved) until End has finished with the child's session and reaps it.
//
// Lifecycle: running → ended by itself (Wait reports the code) → hung up → killed and
// reaped. Each step runs once and the order is one-way; after the reap nothing is
// signalled again.
//
// Thread safety: every member may be called from any thread. Wait may run on one task
// while End runs on another. mu_ guards the reap, so a signal by id and the reap never
// interleave; no call blocks while holding it. The ending (End, or HangUp and
// KillAndReap) belongs to one owner: an ending begun on two threads at once ends the
// child at the earlier kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::platform {

// How long End gives a hung-up session to end before killing what is left of it.
inline constexpr std::chrono::milliseconds kHangUpGrace{2000};

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  // Entries set (or, with an empty optional, removed) over the current environment.
  std::map<std::string, std::optional<std::string>> env;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // stdin_fd is a terminal that becomes the child's controlling terminal.
  bool controlling_tty = false;
  // False: no process descriptor is opened, and the child is signalled by its id alone,
  // as on a kernel without pidfds (there the rest of its session is reached only through
  // its process groups). For tests of that path.
  bool process_descriptor = true;
};

class PtyChild {
 public:
  // Forks and executes spec.argv in a new session. Fails with "exec: %q: <system text>"
  // when the program cannot be found or run.
  static Result<std::unique_ptr<PtyChild>> Spawn(const ChildSpec& spec);
  // Ends the child without a grace period unless that has been done.
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  // True when the child is signalled through a process descriptor.
  bool has_process_descriptor() const { return pidfd_ >= 0; }

  // Waits for the child to end and returns its exit code (128 + signal number when a
  // signal ended it), leaving it unreaped (see above). Fails with "wait canceled: %v"
  // when ctx ends first, and with "process already released" once End has begun. A child
  // that has already ended answers its code at once.
  Result<uint32_t> Wait(const ContextPtr& ctx);

  // True once the child has ended (reaped or not).
  bool Ended();

  // Sends sig to the child itself. Fails with "process already reaped" (and sends
  // nothing) once the child has been reaped, and with the system's text when the kernel
  // refuses. Signal 0 only checks that the child can still be signalled.
  Status Signal(int sig);

  // Ends the child as a terminal's closing does, then reaps it: HangUp, up to grace for
  // the session to end (SessionAlive), KillAndReap. Blocks for up to grace plus the kill.
  // Later calls do nothing.
  void End(pid_t extra_group, std::chrono::milliseconds grace);

  // The steps of End, for an owner with work of its own during the grace period.
  //
  // SIGHUP, then SIGCONT (so that a stopped job sees it), to the child's process group
  // and to extra_group (the terminal's foreground job; 0 for none). False, sending
  // nothing, once the ending has begun or the child has been reaped.
  bool HangUp(pid_t extra_group);
  // True while some process of the child's session other than a zombie is left; where
  // the session cannot be listed (no process descriptor), while the child runs.
  bool SessionAlive();
  // SIGKILL to every process of the session still there (at least the child's group and
  // the group given to HangUp), then reaps the child. Later calls do nothing.
  void KillAndReap();

 private:
  PtyChild(pid_t pid, int pidfd);
  // The child's exit code once it has ended, without reaping it; nullopt while it runs.
  // Requires mu_.
  std::optional<uint32_t> PeekExit();
  // Waits until the child has ended or deadline passes; true when it has ended.
  bool AwaitExit(std::chrono::steady_clock::time_point deadline);
  // The child's group and the group given to HangUp. Requires mu_.
  std::vector<pid_t> Groups() const;
  // Sends sig to the child, to its process groups in groups, and to every process of its
  // session in one of them (every one with whole_session). False when nothing was sent:
  // the child has been reaped.
  bool SignalSession(int sig, const std::vector<pid_t>& groups, bool whole_session);
  // Reaps the child once it has ended; blocks until it has.
  void Reap();

  const pid_t pid_;
  const int pidfd_;  // readable once the child ends; -1 without a process descriptor
  std::mutex mu_;
  bool ending_ = false;                // guarded by mu_: the hang-up (or the kill) has begun
  bool killed_ = false;                // guarded by mu_: KillAndReap has begun
  bool reaped_ = false;                // guarded by mu_: the id is no longer ours
  pid_t extra_group_ = 0;              // guarded by mu_: the group given to HangUp
  std::optional<uint32_t> exit_code_;  // guarded by mu_: known once the child has ended
};

// $SHELL, else the user's login shell from the password database, else /bin/sh.
std::string DefaultShell();

}  // namespace velmarine::platform
