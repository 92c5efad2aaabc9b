/*
 * Acquire takes a unit at once when one is free and the context is live; otherwise it waits on
 * cv_, woken by Release or by the context ending.
 */
#include "services/capture/capture_semaphore.h"

namespace velmarine::capture {

Status CaptureSemaphore::Acquire(const ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    if (free_ > 0 && !(ctx && ctx->Done())) {
      --free_;
      return Ok();
    }
  }
  std::unique_ptr<Context::Registration> wake;
  if (ctx) {
    wake = ctx->OnDone([this] {
      { std::lock_guard lock(mu_); }
      cv_.notify_all();
    });
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0 || (ctx && ctx->Done()); });
  if (ctx && ctx->Done()) return Fail(ctx->Err().value_or(kContextCanceled()));
  --free_;
  return Ok();
}

void CaptureSemaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_all();
}

}  // namespace velmarine::capture
