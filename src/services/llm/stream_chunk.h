// One item of a provider stream, and the queue that carries them.
//
// A stream is a sequence of text chunks ended by at most one terminal chunk: `done` on
// success or `error` on failure. A queue that closes without a terminal chunk ended
// without a verdict (the consumer stopped caring, usually because its context ended).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/bounded_queue.h"
#include "base/error.h"

namespace velmarine::llm {

struct StreamChunk {
  // A piece of the answer; empty in terminal chunks.
  std::string text;
  // True in the chunk that ends a successful stream.
  bool done = false;
  // Set in the chunk that ends a failed stream.
  std::optional<Error> error;

  bool terminal() const { return done || error.has_value(); }

  static StreamChunk Text(std::string text) { return StreamChunk{std::move(text), false, std::nullopt}; }
  static StreamChunk Done() { return StreamChunk{{}, true, std::nullopt}; }
  static StreamChunk Failed(Error error) { return StreamChunk{{}, false, std::move(error)}; }
};

// Capacity of every provider stream's queue.
inline constexpr size_t kStreamQueueCapacity = 32;

using ChunkQueue = BoundedQueue<StreamChunk>;
// The producer (the adapter's stream task) and the consumer share the queue.
using ChunkQueuePtr = std::shared_ptr<ChunkQueue>;

}  // namespace velmarine::llm
