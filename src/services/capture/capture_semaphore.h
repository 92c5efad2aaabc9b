// A counting semaphore whose waits give up when a context ends: bounds how many captures
// run at once in the whole program.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::capture {

class CaptureSemaphore {
 public:
  explicit CaptureSemaphore(int width) : free_(width) {}

  // Takes one unit, waiting for one; fails with the context's error when ctx ends first.
  Status Acquire(const ContextPtr& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;  // guarded by mu_
};

}  // namespace velmarine::capture
