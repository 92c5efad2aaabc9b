#include "services/llm/catalog/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velmarine::llm::catalog {
namespace {

std::string ModelIDs(const Provider& p) {
  std::string out;
  for (const Model& m : p.models) {
    if (!out.empty()) out += ",";
    out += m.id;
  }
  return out;
}

struct Row {
  const char* id;
  const char* name;
  const char* adapter;
  const char* base_url;
  const char* env_key;
  bool needs_key;
  const char* models;
  bool reasoning;
  bool tool_call;
};

// Every provider's models share their flags, so one pair per row covers them all.
const Row kExpected[] = {
    {"openai", "OpenAI", "openai", "https://api.openai.com/v1", "OPENAI_API_KEY", true,
     "gpt-5.6-luna,gpt-5.6-sol,gpt-4.1,gpt-4.1-mini,gpt-4o-mini", true, true},
    {"anthropic", "Anthropic", "anthropic", "", "ANTHROPIC_API_KEY", true,
     "claude-sonnet-5,claude-opus-5,claude-haiku-4-5", true, true},
    {"google", "Google Gemini", "gemini", "https://generativelanguage.googleapis.com", "GOOGLE_API_KEY", true,
     "gemini-3.8-flash,gemini-3-flash,gemini-2.5-pro,gemini-2.5-flash", false, true},
    {"deepseek", "DeepSeek", "openai", "https://api.deepseek.com", "DEEPSEEK_API_KEY", true,
     "deepseek-v4-flash,deepseek-v4-pro,deepseek-v3.2", true, false},
    {"xai", "xAI (Grok)", "openai", "https://api.x.ai/v1", "XAI_API_KEY", true, "grok-4.6,grok-4.5", false, true},
    {"openrouter", "OpenRouter", "openai", "https://openrouter.ai/api/v1", "OPENROUTER_API_KEY", true,
     "deepseek/deepseek-v4-flash,google/gemini-3.8-flash,anthropic/claude-sonnet-5,z-ai/glm-5.3-flash,"
     "openai/gpt-5.6-luna",
     true, true},
    {"mistral", "Mistral", "openai", "https://api.mistral.ai/v1", "MISTRAL_API_KEY", true,
     "mistral-large-latest,mistral-nemo,mistral-small-latest", false, true},
    {"groq", "Groq", "openai", "https://api.groq.com/openai/v1", "GROQ_API_KEY", true, "llama-4-maverick,qwen3.5",
     false, true},
    {"glm", "Z-AI (GLM)", "openai", "https://api.z.ai/api/paas/v4", "ZAI_API_KEY", true,
     "glm-5.3,glm-5.3-flash,glm-5.2", true, false},
    {"ollama", "Ollama", "ollama", "", "", false, "", false, false},
    {"lmstudio", "LM Studio", "openai", "http://localhost:1234/v1", "", false, "", false, false},
};

TEST(Catalog, BuiltInListMatchesTheTableInOrder) {
  const std::vector<Provider> providers = ListProviders();
  ASSERT_EQ(providers.size(), std::size(kExpected));
  for (size_t i = 0; i < providers.size(); ++i) {
    const Provider& p = providers[i];
    const Row& want = kExpected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(p.id, want.id);
    EXPECT_EQ(p.name, want.name);
    EXPECT_EQ(p.adapter, want.adapter);
    EXPECT_EQ(p.base_url, want.base_url);
    EXPECT_EQ(p.env_key, want.env_key);
    EXPECT_EQ(p.needs_key, want.needs_key);
    EXPECT_EQ(p.auth_method, "");
    EXPECT_EQ(ModelIDs(p), want.models);
    for (const Model& m : p.models) {
      EXPECT_EQ(m.name, m.id);
      EXPECT_EQ(m.context, 0);
      EXPECT_EQ(m.input_cost, 0);
      EXPECT_EQ(m.output_cost, 0);
      EXPECT_EQ(m.reasoning, want.reasoning) << m.id;
      EXPECT_EQ(m.tool_call, want.tool_call) << m.id;
    }
  }
}

TEST(Catalog, ListProvidersHandsOutIndependentCopies) {
  std::vector<Provider> first = ListProviders();
  first[0].id = "changed";
  first[0].models.clear();
  const std::vector<Provider> second = ListProviders();
  EXPECT_EQ(second[0].id, "openai");
  EXPECT_EQ(second[0].models.size(), 5u);
}

TEST(Catalog, ModelSupportsToolCallLooksUpExactIds) {
  struct Case {
    const char* provider;
    const char* model;
    bool want;
  };
  const Case cases[] = {
      {"google", "gemini-2.5-pro", true},
      {"deepseek", "deepseek-v3.2", false},
      {"openrouter", "openai/gpt-5.6-luna", true},
      {"unknown", "gemini-2.5-pro", false},  // provider not listed
      {"google", "Gemini-2.5-Pro", false},   // letter case differs
      {"Google", "gemini-2.5-pro", false},
      {"google", "", false},
      {"ollama", "llama3", false},  // free model ids have no flags
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModelSupportsToolCall(c.provider, c.model), c.want) << c.provider << " " << c.model;
  }
}

TEST(Catalog, ReplacedSourceFeedsCatalogProvidersUntilRestored) {
  SetCatalogSource([] {
    return std::vector<Provider>{
        Provider{.id = "google", .models = {Model{.id = "gemini-2.5-pro", .tool_call = false}}},
    };
  });
  EXPECT_THAT(CatalogProviders(), ::testing::SizeIs(1));
  EXPECT_FALSE(ModelSupportsToolCall("google", "gemini-2.5-pro"));
  SetCatalogSource(nullptr);
  EXPECT_EQ(CatalogProviders().size(), ListProviders().size());
  EXPECT_TRUE(ModelSupportsToolCall("google", "gemini-2.5-pro"));
}

}  // namespace
}  // namespace velmarine::llm::catalog
