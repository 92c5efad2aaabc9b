#include "services/llm/llm_config.h"

#include "base/env.h"
#include "services/config/config_file.h"

namespace velmarine::llm {
namespace {

void Override(std::string& setting, const std::string& from_file) {
  if (!from_file.empty()) setting = from_file;
}

}  // namespace

Config LoadConfig() {
  return Config{
      .provider = GetEnv("VELMARINE_PROVIDER"),
      .model = GetEnv("VELMARINE_MODEL"),
      .openai_key = GetEnv("OPENAI_API_KEY"),
      .anthropic_key = GetEnv("ANTHROPIC_API_KEY"),
      .openrouter_key = GetEnv("OPENROUTER_API_KEY"),
      .ollama_host = GetEnv("OLLAMA_HOST"),
      .ollama_key = GetEnv("OLLAMA_API_KEY"),
      .lmstudio_host = GetEnv("LMSTUDIO_HOST"),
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
