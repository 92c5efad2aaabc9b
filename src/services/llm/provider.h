// The interface every model adapter implements.
//
// Stream contract (kept by every implementation, relied on by the chat service):
//  - Stream returns at once. Only failures before any network traffic (request encoding)
//    are returned as an error; otherwise it returns a queue of kStreamQueueCapacity and
//    every later failure arrives as an error chunk.
//  - A background task owned by the adapter sends one text chunk per non-empty piece, in
//    order, then one terminal chunk (done or error).
//  - While waiting for room for a text chunk the task watches ctx; when ctx ends first
//    it stops at once without a terminal chunk.
//  - On every way out the task releases its network resources, then closes the queue.
//  - An unexpected failure inside the task is reported as "<name> stream panic: <what>",
//    offered without waiting (dropped when the queue is full).
//
// Thread safety: an adapter keeps no per-stream state; Stream and TestConnection may be
// called from any thread, concurrently. The adapter may be destroyed while its streams
// still run; each stream task owns what it needs.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/llm/message.h"
#include "services/llm/stream_chunk.h"

namespace velmarine::llm {

class Provider {
 public:
  virtual ~Provider() = default;

  // The adapter's kind: "openai", "anthropic", "gemini" or "ollama".
  virtual std::string Name() const = 0;
  // Starts one streamed completion for the whole message list.
  virtual Result<ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<Message>& messages) = 0;
  // Sends the smallest request that proves endpoint, key and model work.
  virtual Status TestConnection(const ContextPtr& ctx) = 0;
};

}  // namespace velmarine::llm
