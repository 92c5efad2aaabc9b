/*
 * Wraps simdjson's DOM parser in Result: Parse turns a parse failure into simdjson's message,
 * while Field and TextField turn a missing key or a wrong type into absence, so callers never see
 * simdjson error codes.
 */
#include "services/llm/providers/json_decoder.h"

#include <string>

namespace velmarine::llm {

Result<JsonElement> JsonDecoder::Parse(std::string_view text) {
  JsonElement root;
  // The element returned points into the parser's reused buffers, so it stays valid only until the
  // next Parse on the same decoder.
  if (auto error = parser_.parse(text.data(), text.size()).get(root); error != simdjson::SUCCESS) {
    return Fail(std::string(simdjson::error_message(error)));
  }
  return root;
}

std::optional<JsonElement> Field(JsonElement element, std::string_view key) {
  simdjson::dom::object object;
  if (element.get(object) != simdjson::SUCCESS) return std::nullopt;
  JsonElement value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::string_view TextField(JsonElement element, std::string_view key) {
  std::string_view text;
  if (auto value = Field(element, key); !value.has_value() || value->get(text) != simdjson::SUCCESS) return {};
  return text;
}

}  // namespace velmarine::llm
