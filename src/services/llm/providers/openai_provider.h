// The adapter for every service that speaks the OpenAI Chat Completions API (OpenAI,
// DeepSeek, xAI, OpenRouter, Mistral, Groq, Z-AI, a local LM Studio server), told apart
// only by base URL, key and model.
//
// Requests go to base URL + "/chat/completions"; the base URL is used as given (an LM
// Studio setting is the whole base URL, "/v1" included), and when empty the OpenAI
// API's own endpoint. The key travels as "Authorization: Bearer <key>".
//
// Thread safety: immutable after construction; see Provider.
#pragma once

#include <string>
#include <vector>

#include "services/llm/http/http_client.h"
#include "services/llm/provider.h"

namespace velmarine::llm {

// OpenAI's public endpoint, used when no base URL is given.
inline constexpr const char* kOpenAIDefaultBaseURL = "https://api.openai.com/v1";

class OpenAIProvider : public Provider {
 public:
  // http defaults to HttpClient::NewGated().
  OpenAIProvider(std::string api_key, std::string base_url, std::string model, HttpClientPtr http = nullptr);

  std::string Name() const override { return "openai"; }
  // Never fails: every problem arrives as an error chunk.
  Result<ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<Message>& messages) override;
  // A one-token, non-streamed completion; "openai connection test failed: %w".
  Status TestConnection(const ContextPtr& ctx) override;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

 private:
  std::string api_key_;
  std::string base_url_;
  std::string model_;
  HttpClientPtr http_;
};

}  // namespace velmarine::llm
