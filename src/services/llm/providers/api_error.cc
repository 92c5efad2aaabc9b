#include "services/llm/providers/api_error.h"

#include <string>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "services/llm/providers/json_util.h"
#include "services/llm/providers/scrub.h"

namespace velmarine::llm {

std::string ReadUpTo(ResponseBody* body, size_t limit) {
  std::string out;
  if (body == nullptr) return out;
  out.resize(limit);
  size_t filled = 0;
  while (filled < limit) {
    auto n = body->Read(out.data() + filled, limit - filled);
    if (!n.has_value() || *n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

std::string ApiErrorMessage(std::string_view body) {
  if (auto json = ParseJson(body); json.has_value()) {
    if (const nlohmann::json* error = Member(*json, "error")) {
      if (error->is_string()) return RepairUtf8(error->get_ref<const std::string&>());
      std::string_view message = TextMember(*error, "message");
      std::string_view type = TextMember(*error, "type");
      // Anthropic bodies carry {"type":"error","error":{"type":...}}: its type names the
      // kind of failure. OpenAI's error.type is often redundant, so it is left out.
      bool anthropic_shape = TextMember(*json, "type") == "error";
      if (anthropic_shape && !type.empty() && !message.empty()) return Sprintf("%s: %s", type, message);
      if (!message.empty()) return std::string(message);
      if (!type.empty()) return std::string(type);
    }
  }
  std::string_view trimmed = TrimAsciiWhitespace(body.substr(0, 512));
  return RepairUtf8(trimmed);
}

Error ApiStatusError(std::string_view adapter, int status_code, std::string_view status, std::string_view message,
                     std::string_view api_key) {
  std::string text = Sprintf("%s: %s", adapter, status.empty() ? std::to_string(status_code) : std::string(status));
  if (status_code == 429 && message.find("Rate limit") == std::string_view::npos) {
    text += ": ";
    text += kRateLimitNote;
  }
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  return Error(Scrub(std::move(text), api_key));
}

Error ApiStatusError(std::string_view adapter, HttpResponse& response, std::string_view api_key) {
  constexpr size_t kErrorBodyLimit = 16 * 1024;
  std::string body = ReadUpTo(response.body.get(), kErrorBodyLimit);
  return ApiStatusError(adapter, response.status_code, response.status, ApiErrorMessage(body), api_key);
}

}  // namespace velmarine::llm
