// A child process started in a session and process group of its own, as terminals run
// their shells: started from an argument list (never through a shell), waited for
// without blocking a thread forever, and ended together with everything in its group.
//
// Thread safety: Wait may run on one task while Kill runs on another; the child is
// reaped exactly once (the reaper flag is guarded by reap_mu_), so a recycled process id
// is never waited for or signalled as ours after the reap.
#pragma once

#include <sys/types.h>

#include <atomic>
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

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  // Entries set (or, with an empty optional, removed) over the current environment.
  std::map<std::string, std::optional<std::string>> env;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // stdin_fd is a terminal that becomes the child's controlling terminal.
  bool controlling_tty = false;
};

class PtyChild {
 public:
  // Forks and executes spec.argv in a new session. Fails with "exec: %q: <system text>"
  // when the program cannot be found or run.
  static Result<std::unique_ptr<PtyChild>> Spawn(const ChildSpec& spec);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the child to end and returns its exit code (128 + signal number when a
  // signal ended it). Fails with "wait canceled: %v" when ctx ends
  // first, and with "process already released" once Kill has run. A child that has
  // already been reaped answers its code at once.
  Result<uint32_t> Wait(const ContextPtr& ctx);

  // Ends the child's process group (and extra_group, when it is not 0) with SIGKILL and
  // reaps the child. Later calls do nothing.
  void Kill(pid_t extra_group = 0);

 private:
  explicit PtyChild(pid_t pid);
  // Reaps the child if it has ended (blocking: waits until it has). True once reaped.
  bool Reap(bool block);

  const pid_t pid_;
  int pidfd_ = -1;  // readable once the child ends; -1 where the kernel has no pidfd
  std::atomic<bool> killed_{false};
  std::mutex reap_mu_;
  bool reaped_ = false;     // guarded by reap_mu_
  uint32_t exit_code_ = 0;  // guarded by reap_mu_
};

// $SHELL, else the user's login shell from the password database, else /bin/sh.
std::string DefaultShell();

}  // namespace velmarine::platform
