// Runs a callback on a thread of its own when the process receives a signal. The signal
// handler only writes to a pipe (all it may safely do); the callback runs outside signal
// context and may lock, free memory and exit.
//
// The handler is installed with sigaction, not by blocking the signal, so child
// processes (shells) start with the default disposition and an unblocked mask.
//
// Thread safety: Create and the destructor from any thread; the callback runs on the
// watcher's thread. One watcher per signal at a time.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"

namespace velmarine::platform {

class SignalWatcher {
 public:
  static Result<std::unique_ptr<SignalWatcher>> Create(int signal, std::function<void()> on_signal);
  // Restores the signal's previous disposition and stops the thread.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  SignalWatcher(int signal, int read_fd, int stop_read_fd, int stop_write_fd, std::function<void()> on_signal);
  void Loop();

  int signal_;
  int read_fd_;
  int stop_read_fd_;
  int stop_write_fd_;
  struct sigaction previous_ {};
  std::function<void()> on_signal_;
  std::thread thread_;
};

}  // namespace velmarine::platform
