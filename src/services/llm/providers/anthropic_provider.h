// The adapter for the Anthropic Messages API: streamed messages over server-sent
// events, key in "X-Api-Key", the documented API version header.
//
// Thread safety: immutable after construction; see Provider.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "services/llm/http/http_client.h"
#include "services/llm/provider.h"

namespace velmarine::llm {

// Anthropic's public endpoint (scheme and host).
inline constexpr const char* kAnthropicDefaultBaseURL = "https://api.anthropic.com";

class AnthropicProvider : public Provider {
 public:
  // Requests go to base_url + "/v1/messages". http defaults to HttpClient::NewGated().
  AnthropicProvider(std::string api_key, std::string model, std::string base_url = kAnthropicDefaultBaseURL,
                    HttpClientPtr http = nullptr);

  std::string Name() const override { return "anthropic"; }
  // Never fails: every problem arrives as an error chunk.
  Result<ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<Message>& messages) override;
  // A one-token streamed message, reading one event; "anthropic connection test failed: %w".
  Status TestConnection(const ContextPtr& ctx) override;

  const std::string& model() const { return model_; }

 private:
  std::string api_key_;
  std::string model_;
  std::string base_url_;
  HttpClientPtr http_;
};

// The adapter with the vendor's own endpoint and the gated HTTP client.
std::unique_ptr<AnthropicProvider> NewAnthropicProvider(std::string api_key, std::string model);

}  // namespace velmarine::llm
