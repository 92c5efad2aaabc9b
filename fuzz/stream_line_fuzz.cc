// The stream decoders take whatever a server sends: lines (any bytes, any split into
// reads) and server-sent events over them, and the JSON decoding of each line. None may
// crash or hang, lines never hold a line feed or exceed the limit, and event data never
// holds a carriage return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/llm/http/string_body.h"
#include "services/llm/providers/json_decoder.h"
#include "services/llm/providers/line_reader.h"
#include "services/llm/providers/sse_reader.h"

namespace {

using velmarine::llm::LineReader;
using velmarine::llm::SseReader;
using velmarine::llm::StringBody;

// Decodes text as the adapters do and reads the fields they read.
void Decode(std::string_view text) {
  static velmarine::llm::JsonDecoder decoder;
  auto root = decoder.Parse(text);
  if (!root.has_value()) return;
  for (const char* key : {"choices", "candidates", "message", "delta", "error", "type", "done"}) {
    auto field = velmarine::llm::Field(*root, key);
    if (field.has_value()) (void)velmarine::llm::TextField(*field, "content");
    (void)velmarine::llm::TextField(*root, key);
  }
}

void CheckLines(const std::string& input, size_t max_read, size_t max_line) {
  StringBody body(input, max_read);
  LineReader reader(&body, max_line);
  size_t lines = 0;
  while (true) {
    auto line = reader.Next();
    if (!line.has_value()) return;  // too long: the stream fails, which is allowed
    if (!line->has_value()) break;
    if ((*line)->size() > max_line || (*line)->find('\n') != std::string_view::npos) std::abort();
    if (lines++ > input.size()) std::abort();  // more lines than bytes: a loop
    // Lines are what the adapters decode as JSON.
    Decode(**line);
  }
}

void CheckEvents(const std::string& input, size_t max_read) {
  StringBody body(input, max_read);
  SseReader reader(&body);
  size_t events = 0;
  while (true) {
    auto event = reader.Next();
    if (!event.has_value()) return;
    if (*event == nullptr) break;
    if ((*event)->data.find('\r') != std::string::npos || (*event)->type.find('\n') != std::string::npos) std::abort();
    if (events++ > input.size()) std::abort();
    Decode((*event)->data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the read size and a line limit small enough to be hit.
  size_t max_read = 1 + data[0] % 64;
  size_t max_line = 1 + data[1] * 4;
  std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  CheckLines(input, max_read, max_line);
  CheckLines(input, max_read, velmarine::llm::kMaxLineLength);
  CheckEvents(input, max_read);
  return 0;
}
