// A bounded, closable queue between one producing task and its consumer.
//
// The producer owns the queue: it sends items and closes it on every way out. The
// consumer receives until the queue is closed and drained. Thread safety: all members
// may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"

namespace velmarine {

template <typename T>
class BoundedQueue {
 public:
  // A capacity of 0 is taken as 1.
  explicit BoundedQueue(size_t capacity);
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room and enqueues; false when ctx ends first or the queue is closed.
  bool Send(const ContextPtr& ctx, T item);
  // Sends every item in order, moving in as many as there is room for under one lock
  // and waking the consumer once per run instead of once per item; waits for room as
  // Send does. False when ctx ends first or the queue is closed: the items not yet
  // sent are dropped. `items` is left empty either way.
  bool SendAll(const ContextPtr& ctx, std::vector<T>& items);
  // Enqueues without waiting; false when full or closed.
  bool TryOffer(T item);
  // Waits for an item; nullopt once the queue is closed and empty.
  std::optional<T> Receive();
  // As Receive, but also gives up (nullopt) when ctx ends.
  std::optional<T> Receive(const ContextPtr& ctx);
  // No more sends; items already queued are still received. Idempotent.
  void Close();
  bool closed() const;
  size_t size() const;

 private:
  // Wakes every waiter when ctx ends, so a wait never outlives its context. Registered
  // only once a wait is needed, and never with mu_ held: an ended context runs the
  // callback at once, and the callback takes mu_.
  std::unique_ptr<Context::Registration> WakeOnDone(const ContextPtr& ctx);
  std::optional<T> ReceiveUntil(const ContextPtr* ctx);
  // Waits, with lock held on entry and return, until there is room; false once the
  // queue is closed or ctx has ended.
  bool WaitForRoom(std::unique_lock<std::mutex>& lock, const ContextPtr& ctx,
                   std::unique_ptr<Context::Registration>& registration);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  // Waiters may give up on their context, so wake-ups go to all of them: a single
  // notification could land on one that leaves without using it.
  std::deque<T> items_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  // A waiting sender is woken only once the queue has drained to half its capacity,
  // so a fast producer refills it in runs rather than one slot per wake-up.
  size_t senders_waiting_ = 0;  // guarded by mu_
};

template <typename T>
BoundedQueue<T>::BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

template <typename T>
std::unique_ptr<Context::Registration> BoundedQueue<T>::WakeOnDone(const ContextPtr& ctx) {
  return ctx->OnDone([this] {
    // Taking the lock orders the wake-up after a waiter's check of ctx, so it is not lost.
    { std::lock_guard lock(mu_); }
    not_full_.notify_all();
    not_empty_.notify_all();
  });
}

template <typename T>
bool BoundedQueue<T>::WaitForRoom(std::unique_lock<std::mutex>& lock, const ContextPtr& ctx,
                                  std::unique_ptr<Context::Registration>& registration) {
  while (true) {
    if (closed_ || (ctx && ctx->Done())) return false;
    if (items_.size() < capacity_) return true;
    if (ctx && !registration) {
      lock.unlock();
      registration = WakeOnDone(ctx);
      lock.lock();
      continue;
    }
    ++senders_waiting_;
    not_full_.wait(lock);
    --senders_waiting_;
  }
}

template <typename T>
bool BoundedQueue<T>::Send(const ContextPtr& ctx, T item) {
  std::unique_ptr<Context::Registration> registration;  // outlives the lock below
  std::unique_lock lock(mu_);
  if (!WaitForRoom(lock, ctx, registration)) return false;
  items_.push_back(std::move(item));
  lock.unlock();
  not_empty_.notify_all();
  return true;
}

template <typename T>
bool BoundedQueue<T>::SendAll(const ContextPtr& ctx, std::vector<T>& items) {
  std::unique_ptr<Context::Registration> registration;  // outlives the lock below
  bool sent = true;
  std::unique_lock lock(mu_);
  for (size_t next = 0; next < items.size();) {
    if (!WaitForRoom(lock, ctx, registration)) {
      sent = false;
      break;
    }
    while (next < items.size() && items_.size() < capacity_) items_.push_back(std::move(items[next++]));
    lock.unlock();
    not_empty_.notify_all();
    lock.lock();
  }
  lock.unlock();
  items.clear();
  return sent;
}

template <typename T>
bool BoundedQueue<T>::TryOffer(T item) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
  }
  not_empty_.notify_all();
  return true;
}

template <typename T>
std::optional<T> BoundedQueue<T>::Receive() {
  return ReceiveUntil(nullptr);
}

template <typename T>
std::optional<T> BoundedQueue<T>::Receive(const ContextPtr& ctx) {
  return ReceiveUntil(&ctx);
}

template <typename T>
std::optional<T> BoundedQueue<T>::ReceiveUntil(const ContextPtr* ctx) {
  const bool watch = ctx != nullptr && *ctx != nullptr;
  std::unique_ptr<Context::Registration> registration;  // outlives the lock below
  std::unique_lock lock(mu_);
  while (true) {
    if (watch && (*ctx)->Done()) return std::nullopt;
    if (!items_.empty()) {
      std::optional<T> item(std::move(items_.front()));
      items_.pop_front();
      const bool wake_senders = senders_waiting_ > 0 && items_.size() <= capacity_ / 2;
      lock.unlock();
      if (wake_senders) not_full_.notify_all();
      return item;
    }
    if (closed_) return std::nullopt;
    if (watch && !registration) {
      lock.unlock();
      registration = WakeOnDone(*ctx);
      lock.lock();
      continue;
    }
    not_empty_.wait(lock);
  }
}

template <typename T>
void BoundedQueue<T>::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

template <typename T>
bool BoundedQueue<T>::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

template <typename T>
size_t BoundedQueue<T>::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace velmarine
