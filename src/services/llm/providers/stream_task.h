// The producer side of a provider stream: a background task that owns the queue,
// sends at most one terminal chunk and closes the queue on every way out.
//
// Thread safety: a StreamSink belongs to its task's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/llm/http/http_response.h"
#include "services/llm/stream_chunk.h"

namespace velmarine::llm {

// Text chunks are gathered while the task decodes what one network read brought and
// delivered in a burst before the task waits for more (Flush): each chunk still goes
// out on its own and in order, but a fast stream hands the consumer runs of chunks
// instead of waking it for every one. A slow stream (one event per read) is delivered
// as it arrives.
class StreamSink {
 public:
  StreamSink(ContextPtr ctx, ChunkQueuePtr queue);

  const ContextPtr& context() const { return ctx_; }
  bool ContextLive() const { return !ctx_->Done(); }

  // Queues a text chunk (nothing for empty text) for the next flush; flushes at once
  // when a queue's worth is gathered. False when the context ended: stop at once.
  bool SendText(std::string text);
  // Delivers the gathered text chunks, waiting for room while watching the context.
  // False when the context ended first.
  bool Flush();
  // Flushes, then sends the terminal Done chunk, waiting as Flush does.
  bool SendDone();
  // Flushes, then sends a terminal error chunk, waiting as Flush does.
  bool SendError(Error error);
  // Flushes, then offers a terminal error chunk without waiting (dropped when full).
  void OfferError(Error error);

 private:
  ContextPtr ctx_;
  ChunkQueuePtr queue_;
  std::vector<StreamChunk> pending_;
  bool stopped_ = false;
};

// A response body that flushes sink before every read, so gathered text goes out
// before the task can block on the network. A read after the context ended fails
// with the context's error.
class FlushingBody : public ResponseBody {
 public:
  FlushingBody(ResponseBody* body, StreamSink* sink) : body_(body), sink_(sink) {}
  Result<size_t> Read(char* buffer, size_t size) override;
  void Close() override { body_->Close(); }

 private:
  ResponseBody* body_;
  StreamSink* sink_;
};

// Makes a queue of kStreamQueueCapacity and runs body on a background thread. Whatever
// way body leaves (its locals, such as a response body, are released by then), the
// queue is closed; when body threw, "<adapter> stream panic: <what>" is offered first.
// A null ctx counts as a background context.
ChunkQueuePtr StartStreamTask(std::string adapter, ContextPtr ctx, std::function<void(StreamSink&)> body);

}  // namespace velmarine::llm
