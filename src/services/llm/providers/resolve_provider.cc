/*
 * Turns the configured provider id into an adapter. ResolveProvider looks the id up in the
 * catalogue, gets its key from resolveKey and builds the matching Gemini, Ollama, OpenAI-style or
 * Anthropic provider. It returns null when the setting is empty, "disabled" or unknown, when the
 * adapter is not handled, or when the Ollama host is invalid.
 */
#include "services/llm/providers/resolve_provider.h"

#include <cstdlib>
#include <vector>

#include "services/llm/catalog/catalog.h"
#include "services/llm/providers/anthropic_provider.h"
#include "services/llm/providers/gemini_provider.h"
#include "services/llm/providers/ollama_provider.h"
#include "services/llm/providers/openai_provider.h"

namespace velmarine::llm {

std::string resolveKey(const KeyLookup& lookup, const catalog::Provider& entry, const Config& settings) {
  // LM Studio never gets a key, not even a stored one.
  if (entry.id == "lmstudio") return {};
  if (lookup) {
    // A stored key wins over the settings and the environment; an empty result means no key is
    // stored.
    std::string stored = lookup(entry.id);
    if (!stored.empty()) return stored;
  }
  if (entry.id == "ollama") return settings.ollama_key;
  if (entry.id == "openai") return settings.openai_key;
  if (entry.id == "anthropic") return settings.anthropic_key;
  // OpenRouter falls back to the OpenAI key when its own setting is empty.
  if (entry.id == "openrouter") return settings.openrouter_key.empty() ? settings.openai_key : settings.openrouter_key;
  if (!entry.env_key.empty()) {
    // Only ids without a settings field reach the environment variable named by the catalogue
    // entry.
    const char* value = std::getenv(entry.env_key.c_str());
    if (value != nullptr) return value;
  }
  return {};
}

std::unique_ptr<Provider> ResolveProvider(const KeyLookup& lookup, const Config& settings) {
  if (settings.provider.empty() || settings.provider == "disabled") return nullptr;
  const std::vector<catalog::Provider> providers = catalog::ListProviders();
  const catalog::Provider* entry = nullptr;
  for (const catalog::Provider& p : providers) {
    if (p.id == settings.provider) {
      entry = &p;
      break;
    }
  }
  if (entry == nullptr) return nullptr;

  std::string key = resolveKey(lookup, *entry, settings);
  if (entry->adapter == "gemini") {
    // The adapter has its own endpoint; the catalogue's base URL is informational.
    return std::make_unique<GeminiProvider>(std::move(key), settings.model);
  }
  if (entry->adapter == "ollama") {
    Result<std::unique_ptr<OllamaProvider>> ollama =
        NewOllamaProvider(std::move(key), settings.ollama_host, settings.model);
    // An invalid Ollama host yields null, and its error message is dropped.
    if (!ollama.has_value()) return nullptr;
    return std::move(ollama).value();
  }
  if (entry->adapter == "openai") {
    std::string base_url = entry->base_url;
    if (entry->id == "lmstudio") {
      // An empty LM Studio host falls back to the catalogue's default base URL; other OpenAI-style
      // entries use the catalogue's base URL.
      base_url =
          settings.lmstudio_host.empty() ? std::string(catalog::kLMStudioDefaultBaseURL) : settings.lmstudio_host;
    }
    return std::make_unique<OpenAIProvider>(std::move(key), std::move(base_url), settings.model);
  }
  if (entry->adapter == "anthropic") return NewAnthropicProvider(std::move(key), settings.model);
  return nullptr;
}

std::unique_ptr<Provider> buildProvider(const KeyLookup& lookup, const Config& cfg) {
  return ResolveProvider(lookup, cfg);
}

}  // namespace velmarine::llm
