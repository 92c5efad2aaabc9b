// The adapter for the Google Gemini API: streamGenerateContent over server-sent events,
// generateContent for the connection test, key in "x-goog-api-key".
//
// Thread safety: immutable after construction; see Provider.
#pragma once

#include <string>
#include <vector>

#include "services/llm/http/http_client.h"
#include "services/llm/provider.h"

namespace velmarine::llm {

// The Gemini API's public endpoint (scheme and host, no path).
inline constexpr const char* kGeminiBaseURL = "https://generativelanguage.googleapis.com";

class GeminiProvider : public Provider {
 public:
  // Trailing slashes of base_url are removed. http defaults to HttpClient::NewGated().
  GeminiProvider(std::string api_key, std::string model, HttpClientPtr http = nullptr,
                 std::string base_url = kGeminiBaseURL);

  std::string Name() const override { return "gemini"; }
  // Never fails: every problem arrives as an error chunk.
  Result<ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<Message>& messages) override;
  Status TestConnection(const ContextPtr& ctx) override;

  const std::string& model() const { return model_; }

 private:
  std::string api_key_;
  std::string model_;
  HttpClientPtr http_;
  std::string base_url_;
};

}  // namespace velmarine::llm
