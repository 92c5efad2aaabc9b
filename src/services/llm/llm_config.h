// The LLM settings: which provider and model, the API keys from the environment, and the
// two local server addresses.
//
// The keys are secrets: never log a Config or put one of its keys into an error text.
// Plain value; safe to copy and read from any thread.
#pragma once

#include <string>

namespace velmarine::llm {

struct Config {
  std::string provider;        // VELMARINE_PROVIDER, overridden by config.yaml "provider"
  std::string model;           // VELMARINE_MODEL, overridden by "model"
  std::string openai_key;      // OPENAI_API_KEY
  std::string anthropic_key;   // ANTHROPIC_API_KEY
  std::string openrouter_key;  // OPENROUTER_API_KEY
  std::string ollama_host;     // OLLAMA_HOST, overridden by "ollama_host"
  std::string ollama_key;      // OLLAMA_API_KEY
  std::string lmstudio_host;   // LMSTUDIO_HOST, overridden by "lmstudio_host"
};

// The settings from the environment alone; an unset variable reads as empty.
Config LoadConfig();

// The environment, then each non-empty provider, model, ollama_host and lmstudio_host of
// config.yaml in its place. API keys never come from the file. When config.yaml cannot be
// loaded, the environment alone.
Config LoadConfigWithFile();

}  // namespace velmarine::llm
