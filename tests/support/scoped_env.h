// Sets or clears environment variables for one test and restores them afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmarine::llm {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable the LLM settings and the catalogue read, cleared.
inline void ClearLLMEnvironment(ScopedEnv& env) {
  for (const char* name : {"VELMARINE_PROVIDER", "VELMARINE_MODEL", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                           "OPENROUTER_API_KEY", "OLLAMA_HOST", "OLLAMA_API_KEY", "LMSTUDIO_HOST", "GOOGLE_API_KEY",
                           "DEEPSEEK_API_KEY", "XAI_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY", "ZAI_API_KEY"}) {
    env.Unset(name);
  }
}

}  // namespace velmarine::llm
