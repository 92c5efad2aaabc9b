/*
 * Turns a chunked byte stream into UTF-8 text events: one reusable buffer and one joiner serve the
 * whole stream, and the joiner's held tail is flushed once reading stops.
 */
#include "services/terminal/output_pump.h"

#include <array>

#include "base/utf8.h"

namespace velmarine::services {

std::string Utf8ChunkJoiner::Feed(std::string_view chunk) {
  std::string joined;
  joined.reserve(held_.size() + chunk.size());
  joined += held_;
  joined += chunk;
  size_t complete = CompleteUtf8Prefix(joined);
  // Keeps the bytes from complete onward and must run before the resize drops them; 10 joined
  // bytes ending in 2 of a 3-byte character hold 2 and send 8.
  held_.assign(joined, complete);
  joined.resize(complete);
  if (IsValidUtf8(joined)) return joined;
  return RepairUtf8(joined);
}

std::string Utf8ChunkJoiner::Finish() {
  if (held_.empty()) return {};
  held_.clear();
  return "\xEF\xBF\xBD";
}

Status RunOutputPump(const std::string& tab_id, const ChunkReader& read, SessionHost& host) {
  std::array<char, kOutputChunkBytes> buf{};
  Utf8ChunkJoiner joiner;
  Status ended = Ok();
  while (true) {
    Result<size_t> n = read(std::span<char>(buf));
    if (!n.has_value()) {
      // The error is kept, but the held tail is still flushed before it is returned.
      ended = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    std::string text = joiner.Feed(std::string_view(buf.data(), *n));
    if (!text.empty()) host.EmitOutput(tab_id, std::move(text));
  }
  std::string tail = joiner.Finish();
  if (!tail.empty()) host.EmitOutput(tab_id, std::move(tail));
  return ended;
}

}  // namespace velmarine::services
