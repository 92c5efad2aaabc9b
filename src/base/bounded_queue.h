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
#include <mutex>
#include <optional>

#include "base/context.h"

namespace velmarine {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity);

  // Waits for room and enqueues; false when ctx ends first or the queue is closed.
  bool Send(const ContextPtr& ctx, T item);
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
};

}  // namespace velmarine
