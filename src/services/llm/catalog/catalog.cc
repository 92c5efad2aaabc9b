#include "services/llm/catalog/catalog.h"

#include <string>
#include <utility>

#include "base/function_slot.h"

namespace velmarine::llm::catalog {
namespace {

struct ModelRow {
  const char* id;
  bool reasoning;
  bool tool_call;
};

std::vector<Model> Models(std::initializer_list<ModelRow> rows) {
  std::vector<Model> models;
  models.reserve(rows.size());
  for (const ModelRow& row : rows) {
    models.push_back(Model{
        .id = row.id,
        .name = row.id,
        .reasoning = row.reasoning,
        .tool_call = row.tool_call,
    });
  }
  return models;
}

Provider Hosted(const char* id, const char* name, const char* adapter, const char* base_url, const char* env_key,
                std::vector<Model> models) {
  return Provider{
      .id = id,
      .name = name,
      .adapter = adapter,
      .base_url = base_url,
      .env_key = env_key,
      .needs_key = true,
      .models = std::move(models),
  };
}

// Built once; ListProviders hands out copies, so no caller can change it.
const std::vector<Provider>& BuiltIn() {
  static const std::vector<Provider> providers = [] {
    constexpr bool kYes = true;
    constexpr bool kNo = false;
    std::vector<Provider> list;
    list.push_back(Hosted("openai", "OpenAI", "openai", "https://api.openai.com/v1", "OPENAI_API_KEY",
                          Models({{"gpt-5.6-luna", kYes, kYes},
                                  {"gpt-5.6-sol", kYes, kYes},
                                  {"gpt-4.1", kYes, kYes},
                                  {"gpt-4.1-mini", kYes, kYes},
                                  {"gpt-4o-mini", kYes, kYes}})));
    list.push_back(Hosted(
        "anthropic", "Anthropic", "anthropic", "", "ANTHROPIC_API_KEY",
        Models({{"claude-sonnet-5", kYes, kYes}, {"claude-opus-5", kYes, kYes}, {"claude-haiku-4-5", kYes, kYes}})));
    list.push_back(Hosted("google", "Google Gemini", "gemini", "https://generativelanguage.googleapis.com",
                          "GOOGLE_API_KEY",
                          Models({{"gemini-3.8-flash", kNo, kYes},
                                  {"gemini-3-flash", kNo, kYes},
                                  {"gemini-2.5-pro", kNo, kYes},
                                  {"gemini-2.5-flash", kNo, kYes}})));
    list.push_back(Hosted(
        "deepseek", "DeepSeek", "openai", "https://api.deepseek.com", "DEEPSEEK_API_KEY",
        Models({{"deepseek-v4-flash", kYes, kNo}, {"deepseek-v4-pro", kYes, kNo}, {"deepseek-v3.2", kYes, kNo}})));
    list.push_back(Hosted("xai", "xAI (Grok)", "openai", "https://api.x.ai/v1", "XAI_API_KEY",
                          Models({{"grok-4.6", kNo, kYes}, {"grok-4.5", kNo, kYes}})));
    list.push_back(Hosted("openrouter", "OpenRouter", "openai", "https://openrouter.ai/api/v1", "OPENROUTER_API_KEY",
                          Models({{"deepseek/deepseek-v4-flash", kYes, kYes},
                                  {"google/gemini-3.8-flash", kYes, kYes},
                                  {"anthropic/claude-sonnet-5", kYes, kYes},
                                  {"z-ai/glm-5.3-flash", kYes, kYes},
                                  {"openai/gpt-5.6-luna", kYes, kYes}})));
    list.push_back(Hosted(
        "mistral", "Mistral", "openai", "https://api.mistral.ai/v1", "MISTRAL_API_KEY",
        Models(
            {{"mistral-large-latest", kNo, kYes}, {"mistral-nemo", kNo, kYes}, {"mistral-small-latest", kNo, kYes}})));
    list.push_back(Hosted("groq", "Groq", "openai", "https://api.groq.com/openai/v1", "GROQ_API_KEY",
                          Models({{"llama-4-maverick", kNo, kYes}, {"qwen3.5", kNo, kYes}})));
    list.push_back(Hosted("glm", "Z-AI (GLM)", "openai", "https://api.z.ai/api/paas/v4", "ZAI_API_KEY",
                          Models({{"glm-5.3", kYes, kNo}, {"glm-5.3-flash", kYes, kNo}, {"glm-5.2", kYes, kNo}})));
    list.push_back(Provider{.id = "ollama", .name = "Ollama", .adapter = "ollama"});
    list.push_back(Provider{
        .id = "lmstudio", .name = "LM Studio", .adapter = "openai", .base_url = std::string(kLMStudioDefaultBaseURL)});
    return list;
  }();
  return providers;
}

FunctionSlot<CatalogSource>& SourceSlot() {
  static FunctionSlot<CatalogSource> slot;  // empty means ListProviders
  return slot;
}

}  // namespace

std::vector<Provider> ListProviders() {
  return BuiltIn();
}

std::vector<Provider> CatalogProviders() {
  const CatalogSource source = SourceSlot().Get();
  return source ? source() : ListProviders();
}

void SetCatalogSource(CatalogSource source) {
  SourceSlot().Exchange(std::move(source));
}

bool ModelSupportsToolCall(std::string_view provider_id, std::string_view model_id) {
  const std::vector<Provider> providers = CatalogProviders();
  for (const Provider& provider : providers) {
    if (provider.id != provider_id) continue;
    for (const Model& model : provider.models) {
      if (model.id == model_id) return model.tool_call;
    }
    return false;
  }
  return false;
}

}  // namespace velmarine::llm::catalog
