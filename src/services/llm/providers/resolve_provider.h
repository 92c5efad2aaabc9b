// Turning the LLM settings into one provider adapter: the catalogue entry of the chosen
// provider, its API key, and the adapter its entry names.
//
// Resolution never fails loudly: no provider id, "disabled", an unknown id, an unknown
// adapter or a rejected Ollama host all yield null, and the chat service reports that
// when a question is asked. Stateless; may run from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/llm/catalog/provider.h"
#include "services/llm/llm_config.h"
#include "services/llm/provider.h"

namespace velmarine::llm {

// Asks a key store for the API key of a provider id; empty when it holds none.
using KeyLookup = std::function<std::string(const std::string& provider_id)>;

// The adapter for settings.provider from the built-in catalogue, or null. The model id is
// passed on unchecked. lookup may be empty (no key store).
std::unique_ptr<Provider> ResolveProvider(const KeyLookup& lookup, const Config& settings);

// The API key for a catalogue entry, first match wins:
//  1. lmstudio: empty (LM Studio is called without a key);
//  2. a non-empty answer of lookup for the entry's id;
//  3. ollama, openai, anthropic: their key from the settings; openrouter: its own key,
//     else the OpenAI key (final even when empty);
//  4. the environment variable named by the entry's env_key;
//  5. empty.
std::string resolveKey(const KeyLookup& lookup, const catalog::Provider& entry, const Config& settings);

// ResolveProvider under the name the chat service builds its provider with.
std::unique_ptr<Provider> buildProvider(const KeyLookup& lookup, const Config& cfg);

}  // namespace velmarine::llm
