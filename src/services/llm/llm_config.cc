#include "services/llm/llm_config.h"

#include <cstdlib>

#include "services/config/config_file.h"

namespace velmarine::llm {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void Override(std::string& setting, const std::string& from_file) {
  if (!from_file.empty()) setting = from_file;
}

}  // namespace

Config LoadConfig() {
  return Config{
      .provider = Env("VELMARINE_PROVIDER"),
      .model = Env("VELMARINE_MODEL"),
      .openai_key = Env("OPENAI_API_KEY"),
      .anthropic_key = Env("ANTHROPIC_API_KEY"),
      .openrouter_key = Env("OPENROUTER_API_KEY"),
      .ollama_host = Env("OLLAMA_HOST"),
      .ollama_key = Env("OLLAMA_API_KEY"),
      .lmstudio_host = Env("LMSTUDIO_HOST"),
  };
}

Config LoadConfigWithFile() {
  Config cfg = LoadConfig();
  Result<config::AppConfig> file = config::LoadAppConfig();
  if (!file.has_value()) return cfg;
  Override(cfg.provider, file->provider);
  Override(cfg.model, file->model);
  Override(cfg.ollama_host, file->ollama_host);
  Override(cfg.lmstudio_host, file->lmstudio_host);
  return cfg;
}

}  // namespace velmarine::llm
