// Reads a provider stream to its end, as the chat service would, and records what came.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "services/llm/stream_chunk.h"

namespace velmarine::llm {

struct Drained {
  std::vector<std::string> texts;
  int done_chunks = 0;
  std::vector<std::string> errors;
  // Chunks that arrived after the first terminal one (the contract allows none).
  int after_terminal = 0;
  // True when the queue closed before the time limit.
  bool closed = false;

  std::string Joined() const {
    std::string all;
    for (const std::string& text : texts) all += text;
    return all;
  }
  bool Done() const { return done_chunks == 1 && errors.empty() && after_terminal == 0 && closed; }
  // The one error of a stream that failed cleanly, or "" otherwise.
  std::string Error() const {
    return errors.size() == 1 && done_chunks == 0 && after_terminal == 0 && closed ? errors.front() : std::string();
  }
};

inline Drained Drain(const ChunkQueuePtr& queue, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Drained out;
  ContextPtr ctx = Context::WithTimeout(Context::Background(), limit);
  bool terminal = false;
  while (auto chunk = queue->Receive(ctx)) {
    if (terminal) {
      ++out.after_terminal;
      continue;
    }
    if (chunk->done) {
      ++out.done_chunks;
      terminal = true;
    } else if (chunk->error.has_value()) {
      out.errors.push_back(chunk->error->message());
      terminal = true;
    } else {
      out.texts.push_back(chunk->text);
    }
  }
  out.closed = queue->closed();
  return out;
}

}  // namespace velmarine::llm
