// The error texts of the OpenAI-compatible and Anthropic clients: the adapter's name,
// the HTTP status and the service's own message from the body, as
// "openai: 401 Unauthorized: Incorrect API key provided". A 429 always reads
// "Rate limit" somewhere, whatever the vendor calls it, so the chat panel can offer a
// retry. The API key is never part of the text, even when a server echoes it.
#pragma once

#include <string_view>

#include "base/error.h"
#include "services/llm/http/http_response.h"

namespace velmarine::llm {

// Reads (part of) the error body of response and builds the message.
Error ApiStatusError(std::string_view adapter, HttpResponse& response, std::string_view api_key);

// The message for a status and an already extracted vendor message (may be empty).
Error ApiStatusError(std::string_view adapter, int status_code, std::string_view status, std::string_view message,
                     std::string_view api_key);

// The vendor message of an error body: error.message, with Anthropic's error.type in
// front when present; for a body that is no such JSON, its trimmed first 512 bytes.
std::string ApiErrorMessage(std::string_view body);

// Reads at most limit bytes of body (fewer at its end or on a read failure).
std::string ReadUpTo(ResponseBody* body, size_t limit);

// The text of a 429 answer when its own text does not say "Rate limit".
inline constexpr std::string_view kRateLimitNote = "Rate limit exceeded";

}  // namespace velmarine::llm
