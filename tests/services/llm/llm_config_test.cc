#include "services/llm/llm_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/llm/providers/resolve_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::llm {
namespace {

class LLMConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLLMEnvironment(env_); }

  void WriteConfigYAML(const std::string& text) {
    ASSERT_TRUE(MakeDirs(config::ConfigDir(), 0700).has_value());
    std::ofstream(config::ConfigFilePath()) << text;
  }

  ScopedEnv env_;
  testing::TempHome home_;
};

TEST_F(LLMConfigTest, LoadConfigReadsTheEightVariables) {
  env_.Set("VELMARINE_PROVIDER", "p");
  env_.Set("VELMARINE_MODEL", "m");
  env_.Set("OPENAI_API_KEY", "k1");
  env_.Set("ANTHROPIC_API_KEY", "k2");
  env_.Set("OPENROUTER_API_KEY", "k3");
  env_.Set("OLLAMA_HOST", "h1");
  env_.Set("OLLAMA_API_KEY", "k4");
  const Config cfg = LoadConfig();
  EXPECT_EQ(cfg.provider, "p");
  EXPECT_EQ(cfg.model, "m");
  EXPECT_EQ(cfg.openai_key, "k1");
  EXPECT_EQ(cfg.anthropic_key, "k2");
  EXPECT_EQ(cfg.openrouter_key, "k3");
  EXPECT_EQ(cfg.ollama_host, "h1");
  EXPECT_EQ(cfg.ollama_key, "k4");
  EXPECT_EQ(cfg.lmstudio_host, "");  // unset reads as empty
}

TEST_F(LLMConfigTest, FileOverridesTheEnvironmentWhereItSetsAValue) {
  env_.Set("VELMARINE_PROVIDER", "openai");
  env_.Set("VELMARINE_MODEL", "gpt-4.1");
  env_.Set("OLLAMA_HOST", "http://127.0.0.1:1");
  env_.Set("LMSTUDIO_HOST", "http://127.0.0.1:2/v1");
  env_.Set("ANTHROPIC_API_KEY", "sk-env");
  WriteConfigYAML("provider: anthropic\nmodel: \"\"\nlmstudio_host: http://127.0.0.1:3/v1\n");

  const Config cfg = LoadConfigWithFile();
  EXPECT_EQ(cfg.provider, "anthropic");
  EXPECT_EQ(cfg.model, "gpt-4.1");  // an empty value in the file does not override
  EXPECT_EQ(cfg.ollama_host, "http://127.0.0.1:1");
  EXPECT_EQ(cfg.lmstudio_host, "http://127.0.0.1:3/v1");
  EXPECT_EQ(cfg.anthropic_key, "sk-env");

  std::unique_ptr<Provider> p = ResolveProvider(nullptr, cfg);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Name(), "anthropic");
}

TEST_F(LLMConfigTest, UnloadableFileLeavesTheEnvironment) {
  env_.Set("VELMARINE_PROVIDER", "openai");
  WriteConfigYAML("provider: anthropic\nfont_size: [1, 2]\n");  // a type mismatch fails the load
  ASSERT_FALSE(config::LoadAppConfig().has_value());
  EXPECT_EQ(LoadConfigWithFile().provider, "openai");
}

}  // namespace
}  // namespace velmarine::llm
