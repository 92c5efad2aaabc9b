// The producer side of a provider stream: a background task that owns the queue,
// sends at most one terminal chunk and closes the queue on every way out.
//
// Thread safety: a StreamSink belongs to its task's thread.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "services/llm/stream_chunk.h"

namespace velmarine::llm {

class StreamSink {
 public:
  StreamSink(ContextPtr ctx, ChunkQueuePtr queue);

  const ContextPtr& context() const { return ctx_; }
  bool ContextLive() const { return !ctx_->Done(); }

  // Sends a text chunk (nothing for empty text), waiting for room while watching the
  // context. False when the context ended first: the task should stop at once.
  bool SendText(std::string text);
  // Sends the terminal Done chunk, waiting as SendText does.
  bool SendDone();
  // Sends a terminal error chunk, waiting as SendText does.
  bool SendError(Error error);
  // Offers a terminal error chunk without waiting; dropped when the queue is full.
  void OfferError(Error error);

 private:
  ContextPtr ctx_;
  ChunkQueuePtr queue_;
};

// Makes a queue of kStreamQueueCapacity and runs body on a background thread. Whatever
// way body leaves (its locals, such as a response body, are released by then), the
// queue is closed; when body threw, "<adapter> stream panic: <what>" is offered first.
// A null ctx counts as a background context.
ChunkQueuePtr StartStreamTask(std::string adapter, ContextPtr ctx, std::function<void(StreamSink&)> body);

}  // namespace velmarine::llm
