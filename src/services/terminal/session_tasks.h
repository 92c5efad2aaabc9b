// The background tasks of one remote terminal session. A session's own task may end the
// session (its Close then runs on that task), and the last reference to the session may
// be dropped by one of its tasks, so neither joining nor destruction may wait for the
// calling thread itself.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmarine::services {

class SessionTasks {
 public:
  SessionTasks() = default;
  // Joins every task; a task destroying its own session is detached (it is returning).
  ~SessionTasks();
  SessionTasks(const SessionTasks&) = delete;
  SessionTasks& operator=(const SessionTasks&) = delete;

  void Spawn(std::function<void()> fn);
  // Waits for every task except the calling one.
  void JoinOthers();

 private:
  std::mutex mu_;
  std::vector<std::thread> tasks_;  // guarded by mu_
};

}  // namespace velmarine::services
