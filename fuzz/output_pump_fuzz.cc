// The output pump's UTF-8 joining over arbitrary bytes cut into arbitrary reads: every
// event is valid UTF-8 of at most the read plus three held bytes, and the events joined
// are the whole input with bad bytes repaired (a tail cut off by the end: one U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "services/terminal/output_pump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the read sizes; the rest is the stream.
  unsigned seed = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  velmarine::services::Utf8ChunkJoiner joiner;
  std::string joined;
  for (size_t at = 0; at < input.size();) {
    seed = seed * 1103515245u + 12345u;
    size_t n = std::min<size_t>(input.size() - at, 1 + (seed >> 16) % 7);
    std::string out = joiner.Feed(input.substr(at, n));
    if (!velmarine::IsValidUtf8(out) || out.size() > 3 * (n + 3)) std::abort();
    if (joiner.held() > 3) std::abort();
    joined += out;
    at += n;
  }
  std::string tail = joiner.Finish();
  size_t complete = velmarine::CompleteUtf8Prefix(input);
  std::string want = velmarine::RepairUtf8(input.substr(0, complete));
  if (complete < input.size()) want += "\xEF\xBF\xBD";
  if (joined + tail != want) std::abort();
  return 0;
}
