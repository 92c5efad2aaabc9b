// JSON helpers for decoding vendor responses without exceptions: a field of the wrong
// type reads as absent, so odd server output never escapes as a failure of our own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::llm {

// Parses text; fails with the parser's message (without its "[json.exception...]" tag).
Result<nlohmann::json> ParseJson(std::string_view text);

// The member key of an object, or null when json is no object or has no such key.
const nlohmann::json* Member(const nlohmann::json& json, std::string_view key);
// The text of member key, or empty when absent or not a text.
std::string_view TextMember(const nlohmann::json& json, std::string_view key);

// Encodes json; invalid UTF-8 in texts becomes U+FFFD, as the vendors' own clients do.
Result<std::string> EncodeJson(const nlohmann::ordered_json& json);

}  // namespace velmarine::llm
