// The adapter for an Ollama server: /api/chat as newline-delimited JSON, /api/tags for
// the connection test, an optional bearer token.
//
// Thread safety: immutable after construction; see Provider.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/llm/http/http_client.h"
#include "services/llm/provider.h"

namespace velmarine::llm {

// Where an empty host points: the local Ollama server.
inline constexpr const char* kOllamaDefaultHost = "http://127.0.0.1:11434";

class OllamaProvider : public Provider {
 public:
  // host must already be validated and without trailing slashes; see NewOllamaProvider.
  OllamaProvider(std::string token, std::string host, std::string model, HttpClientPtr http = nullptr);

  std::string Name() const override { return "ollama"; }
  // Fails only when the request cannot be encoded ("encode ollama chat request: %w").
  Result<ChunkQueuePtr> Stream(const ContextPtr& ctx, const std::vector<Message>& messages) override;
  Status TestConnection(const ContextPtr& ctx) override;

  const std::string& host() const { return host_; }
  const std::string& model() const { return model_; }

 private:
  std::string token_;
  std::string host_;
  std::string model_;
  HttpClientPtr http_;
};

// An empty host is valid; otherwise it must parse as a URL ("invalid OLLAMA_HOST URL: %w")
// whose scheme is http or https ("invalid OLLAMA_HOST scheme %q (want http or https)").
Status ValidateOllamaHost(std::string_view host);

// Validates host (its error is returned unchanged), falls back to the local default when
// empty, strips trailing slashes and builds the adapter over the gated HTTP client.
Result<std::unique_ptr<OllamaProvider>> NewOllamaProvider(std::string token, std::string host, std::string model);

}  // namespace velmarine::llm
