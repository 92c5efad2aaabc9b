// A fixed set of worker threads that run submitted tasks, oldest first. Work that would
// otherwise start a thread per item (a capture per pane per poll) goes here instead, so
// the threads live as long as their owner.
//
// Lifecycle: running (after Create) → shut down (Shutdown or the destructor), one way.
// Shutdown refuses new tasks, lets the workers run every task already queued, and joins
// them: a caller waiting for a task it submitted is never left waiting for one that was
// dropped.
//
// Thread safety: Submit may be called from any thread, a worker's included. Shutdown and
// the destructor may be called from any thread except a worker (a worker cannot join
// itself); they block until the queue is empty and every task has returned. Tasks must
// not throw.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace velmarine {

class ThreadPool {
 public:
  // Starts workers threads; fails when workers < 1 or a thread cannot be started (the
  // ones already started are joined first).
  static Result<std::unique_ptr<ThreadPool>> Create(int workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues task for the next free worker. Fails with "thread pool is shut down" once
  // Shutdown has begun; the task is then not run.
  Status Submit(std::function<void()> task);
  // Refuses new tasks, waits for the queued and running ones, joins the workers.
  // Idempotent; a second caller returns once the first has joined.
  void Shutdown();

 private:
  ThreadPool() = default;
  void WorkerLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  // Written by Create before any other member can be called, then joined by the one
  // Shutdown call that finds them joinable; join_mu_ orders concurrent Shutdown calls.
  std::mutex join_mu_;
  std::vector<std::thread> threads_;
};

}  // namespace velmarine
