// A replaceable function: the seam through which tests stand in for the network, a
// bundle source or a catalogue, read and replaced from any thread.
//
// Thread safety: Get and Exchange may be called from any thread; one lock per slot, so a
// slow function in one slot never holds up reading another. The function is called
// outside the lock (Get hands out a copy).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmarine {

template <typename Fn>
class FunctionSlot {
 public:
  // fallback: what Get gives while nothing is installed (empty unless given).
  explicit FunctionSlot(Fn fallback = {}) : fallback_(std::move(fallback)) {}
  FunctionSlot(const FunctionSlot&) = delete;
  FunctionSlot& operator=(const FunctionSlot&) = delete;

  // The installed function, else the fallback.
  Fn Get() const {
    std::shared_lock lock(mutex_);
    return fn_ ? fn_ : fallback_;
  }

  // Installs fn (an empty one uninstalls) and returns what was installed before (empty
  // when nothing was).
  Fn Exchange(Fn fn) {
    std::unique_lock lock(mutex_);
    std::swap(fn_, fn);
    return fn;
  }

 private:
  const Fn fallback_;
  mutable std::shared_mutex mutex_;
  Fn fn_;  // guarded by mutex_
};

}  // namespace velmarine
