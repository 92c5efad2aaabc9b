// Fast decoding of the JSON that streams carry, one small document per event or line.
// Streams can bring a great many of them per second, so they are parsed with simdjson
// (validating, UTF-8 included) into a reused buffer; lookups of the wrong type read as
// absent, so odd server output never escapes as a failure of our own.
//
// Thread safety: a decoder belongs to one thread (one per stream task).
#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>

#include "base/error.h"

namespace velmarine::llm {

using JsonElement = simdjson::dom::element;

class JsonDecoder {
 public:
  // The document's root, valid until the next Parse. Fails with simdjson's message.
  Result<JsonElement> Parse(std::string_view text);

 private:
  simdjson::dom::parser parser_;
};

// The member key of an object (null values included); nullopt when element is no
// object or has no such key.
std::optional<JsonElement> Field(JsonElement element, std::string_view key);
// The text of member key; empty when absent or not a text.
std::string_view TextField(JsonElement element, std::string_view key);

}  // namespace velmarine::llm
