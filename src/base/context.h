// Cancellation contexts: how a caller tells a task to stop, and how a task learns a
// deadline passed. Modelled on Go's context: a context is cancelled explicitly, when its
// deadline passes, or when its parent is cancelled; cancellation is one-way and final.
//
// Thread safety: every member is safe to call from any thread. Callbacks registered with
// OnDone run exactly once, on the thread that cancels (or at once, on the registering
// thread, when the context is already done); they must not block.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace velmarine {

// The errors a done context reports: "context canceled" and "context deadline exceeded".
extern const Sentinel kContextCanceled;
extern const Sentinel kDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static std::shared_ptr<Context> Background();

  // A child that ends when cancel() is called or when parent ends.
  static std::shared_ptr<Context> WithCancel(const std::shared_ptr<Context>& parent);
  // A child that also ends at the deadline (or the parent's, whichever is earlier).
  static std::shared_ptr<Context> WithDeadline(const std::shared_ptr<Context>& parent, Clock::time_point deadline);
  static std::shared_ptr<Context> WithTimeout(const std::shared_ptr<Context>& parent, Clock::duration timeout);

  virtual ~Context() = default;

  // Ends this context (and its children) with kContextCanceled. Idempotent.
  virtual void Cancel() = 0;
  // True once the context has ended.
  virtual bool Done() const = 0;
  // Why the context ended (kContextCanceled or kDeadlineExceeded); nullopt while live.
  virtual std::optional<Error> Err() const = 0;
  virtual std::optional<Clock::time_point> Deadline() const = 0;

  // Blocks until the context ends or timeout passes; true when it ended.
  virtual bool WaitFor(Clock::duration timeout) const = 0;
  // Blocks until the context ends.
  virtual void Wait() const = 0;

  // Registration of a callback run once when the context ends. Destroying the handle
  // unregisters it; after the destructor returns, the callback is not running and will
  // not run (a callback not yet started then never runs, even if the context has ended).
  // The destructor waits for a callback running on another thread; a callback may
  // destroy its own registration.
  class Registration {
   public:
    virtual ~Registration() = default;
  };
  [[nodiscard]] virtual std::unique_ptr<Registration> OnDone(std::function<void()> callback) = 0;
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace velmarine
