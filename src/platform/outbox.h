// The messages waiting for one page, in the order they were pushed, limited in bytes:
// a producer that gets far ahead of the page waits, so terminal output runs at the speed
// the page can take instead of piling up in memory.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velmarine::platform {

class Outbox {
 public:
  explicit Outbox(size_t byte_budget = 16u << 20);

  // Appends message. With may_wait, first waits while the queue holds byte_budget bytes
  // or more (never on a closed outbox). False when the outbox is closed.
  bool Push(std::string message, bool may_wait = true);

  // Every queued message, waiting up to timeout for the first; empty on timeout or once
  // closed and drained.
  std::vector<std::string> TakeAll(std::chrono::milliseconds timeout);

  // Ends the outbox: pushes fail, waiting producers return.
  void Close();
  bool closed() const;

 private:
  const size_t byte_budget_;
  mutable std::mutex mu_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<std::string> messages_;  // guarded by mu_
  size_t bytes_ = 0;                  // guarded by mu_
  bool closed_ = false;               // guarded by mu_
};

}  // namespace velmarine::platform
