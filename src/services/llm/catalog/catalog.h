// The built-in provider catalogue and the replaceable source it is read through.
//
// Thread safety: every function may be called from any thread. The catalogue source is a
// process-wide slot under its own reader-writer lock; the lock is held only while the
// installed function is fetched, never while it runs.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "services/llm/catalog/provider.h"

namespace velmarine::llm::catalog {

// A copy of the built-in catalogue, in its fixed order.
std::vector<Provider> ListProviders();

// The catalogue as the installed source returns it (ListProviders unless replaced).
std::vector<Provider> CatalogProviders();

using CatalogSource = std::function<std::vector<Provider>()>;
// Installs a catalogue source; an empty function restores ListProviders. The running
// system never replaces the source; this exists for embedding and tests.
void SetCatalogSource(CatalogSource source);

// The catalogue's tool-call flag of that model; false when the provider or the model is
// not listed. Ids compare byte for byte, case-sensitively.
bool ModelSupportsToolCall(std::string_view provider_id, std::string_view model_id);

// Where LM Studio listens unless the user names another base URL: its local server, over
// plain HTTP.
inline constexpr std::string_view kLMStudioDefaultBaseURL = "http://localhost:1234/v1";

// Providers whose API keys are loaded from the credential store after unlocking, in load
// order (LM Studio takes no key).
inline constexpr std::array<std::string_view, 10> kStoredKeyProviders = {
    "openai", "anthropic", "openrouter", "ollama", "google", "deepseek", "xai", "mistral", "groq", "glm",
};

}  // namespace velmarine::llm::catalog
