// Runs bridge calls off the UI thread on a pool of workers that grows while every
// worker is busy (a call may block for as long as its operation needs). Calls of a
// method with an order group run one at a time per group and first argument, in the
// order Dispatch received them; all other calls may overlap.
//
// Thread safety: Dispatch may be called from any thread. Replies run on a worker
// thread (or, for an unknown method, on the calling thread) and must not block for long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/bridge_json.h"
#include "platform/bridge_registry.h"

namespace velmarine::platform {

class CallDispatcher {
 public:
  using ReplyFn = std::function<void(const Result<Json>& outcome)>;

  explicit CallDispatcher(const BridgeRegistry& registry, size_t max_workers = 64);
  // Waits for the calls that are running; calls not started are dropped.
  ~CallDispatcher();
  CallDispatcher(const CallDispatcher&) = delete;
  CallDispatcher& operator=(const CallDispatcher&) = delete;

  // Runs method with args and hands the outcome to reply. After Stop, nothing runs.
  void Dispatch(const std::string& method, Json args, ReplyFn reply);

  // Refuses further calls, drops queued ones and waits up to timeout for running calls
  // to finish; false when some are still running.
  bool Stop(std::chrono::milliseconds timeout);

 private:
  using Task = std::function<void()>;
  struct Strand {
    std::deque<Task> tasks;
    bool running = false;
  };

  void Submit(Task task);  // requires mu_
  void WorkerLoop();
  void DrainStrand(const std::string& key);

  const BridgeRegistry& registry_;
  const size_t max_workers_;

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;                 // guarded by mu_
  std::map<std::string, Strand> strands_;  // guarded by mu_
  std::vector<std::thread> workers_;       // guarded by mu_
  size_t idle_workers_ = 0;                // guarded by mu_
  size_t running_ = 0;                     // guarded by mu_
  bool stopped_ = false;                   // guarded by mu_
};

}  // namespace velmarine::platform
