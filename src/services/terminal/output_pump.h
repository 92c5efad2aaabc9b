// The output pump every terminal session uses: reads a byte stream in chunks of at most
// 4096 bytes and emits each chunk as pty:output text the moment it is read.
//
// A read can end inside a multi-byte UTF-8 character. Utf8ChunkJoiner holds such an
// incomplete tail (at most 3 bytes) back and puts it in front of the next chunk, so every
// event's data is valid UTF-8 and valid text arrives unchanged and in order; an event may
// then carry up to 4099 bytes. Bytes invalid in themselves become U+FFFD, as JSON text
// requires, and a tail still held when the stream ends is sent as U+FFFD.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/terminal/terminal_session.h"

namespace velmarine::services {

inline constexpr size_t kOutputChunkBytes = 4096;

// Thread safety: none; one joiner per stream.
class Utf8ChunkJoiner {
 public:
  // The text to send for chunk: the held tail, then chunk, minus a new incomplete tail,
  // with invalid bytes repaired. Empty when everything was held back.
  std::string Feed(std::string_view chunk);
  // At end of stream: U+FFFD for a held tail, else empty.
  std::string Finish();
  size_t held() const { return held_.size(); }

 private:
  std::string held_;
};

// Reads one chunk into buf; 0 bytes is end of stream; an error ends the stream too.
using ChunkReader = std::function<Result<size_t>(std::span<char> buf)>;

// Reads with read until end of stream or an error, emitting each non-empty text through
// host.EmitOutput(tab_id, ...), then the held tail, if any. Returns the error that ended
// the stream (end of stream is Ok). Runs on the calling task.
Status RunOutputPump(const std::string& tab_id, const ChunkReader& read, SessionHost& host);

}  // namespace velmarine::services
