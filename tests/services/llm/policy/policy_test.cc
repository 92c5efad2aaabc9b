#include "services/llm/policy/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/llm/catalog/catalog.h"
#include "services/llm/policy/local_bundle.h"
#include "services/llm/policy/policy_denial_error.h"
#include "tests/support/temp_home.h"

namespace velmarine::llm::policy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> IDs(const std::vector<catalog::Provider>& providers) {
  std::vector<std::string> ids;
  for (const catalog::Provider& p : providers) ids.push_back(p.id);
  return ids;
}

std::vector<std::string> ModelIDs(const catalog::Provider& p) {
  std::vector<std::string> ids;
  for (const catalog::Model& m : p.models) ids.push_back(m.id);
  return ids;
}

// The catalogue the policy lets through; a read failure fails the test.
std::vector<catalog::Provider> Shown(std::vector<catalog::Provider> providers) {
  auto shown = FilterCatalog(std::move(providers));
  EXPECT_TRUE(shown.has_value()) << shown.error().message();
  return shown.value_or(std::vector<catalog::Provider>{});
}

// Each test reads a config.yaml of its own, as the running system would.
class PolicyTest : public ::testing::Test {
 protected:
  void WriteConfigYAML(const std::string& text) {
    ASSERT_TRUE(MakeDirs(config::ConfigDir(), 0700).has_value());
    std::ofstream(config::ConfigFilePath()) << text;
  }

  testing::TempHome home_;
};

TEST_F(PolicyTest, NoListsAllowEverythingAndKeepTheCatalogue) {
  EXPECT_TRUE(CheckRequest("anthropic", "claude-opus-5").has_value());
  EXPECT_TRUE(CheckRequest("no-such-provider", "x").has_value());
  const std::vector<catalog::Provider> all = catalog::ListProviders();
  const std::vector<catalog::Provider> shown = Shown(all);
  ASSERT_EQ(IDs(shown), IDs(all));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(ModelIDs(shown[i]), ModelIDs(all[i]));
}

TEST_F(PolicyTest, EnabledListRefusesOtherProvidersWithTheProviderMessage) {
  WriteConfigYAML("enabled_providers: [openai]\n");
  Status refused = CheckRequest("anthropic", "claude-opus-5");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), R"(provider "anthropic" is not permitted by the active LLM policy)");
  const auto* denial = refused.error().As<PolicyDenialError>();
  ASSERT_NE(denial, nullptr);
  EXPECT_EQ(denial->resource, "anthropic");
  EXPECT_EQ(denial->bundle_version, "local");
  EXPECT_EQ(denial->org, "local");
  EXPECT_EQ(denial->key_id, "");

  EXPECT_TRUE(CheckRequest("openai", "gpt-4.1").has_value());
  EXPECT_TRUE(CheckRequest("openai", "some-unlisted-model").has_value());
  EXPECT_THAT(IDs(Shown(catalog::ListProviders())), ElementsAre("openai"));
}

TEST_F(PolicyTest, ProviderInBothListsIsRefused) {
  WriteConfigYAML("enabled_providers: [openai]\ndisabled_providers: [openai]\n");
  EXPECT_FALSE(CheckRequest("openai", "").has_value());
  EXPECT_THAT(Shown(catalog::ListProviders()), IsEmpty());
}

TEST_F(PolicyTest, BlankDisabledEntryDeniesNothing) {
  WriteConfigYAML("disabled_providers: [\" \"]\n");
  EXPECT_TRUE(CheckRequest("openai", "gpt-4.1").has_value());
  EXPECT_EQ(Shown(catalog::ListProviders()).size(), catalog::ListProviders().size());
}

TEST_F(PolicyTest, DeniedModelIsRefusedWithTheModelMessageAndHidden) {
  // Denying a vendor's models as OpenRouter relays them keeps OpenRouter itself usable.
  WriteConfigYAML("disabled_providers: [openrouter/openai]\n");
  EXPECT_TRUE(CheckRequest("openrouter", "").has_value());
  EXPECT_TRUE(CheckRequest("openrouter", "anthropic/claude-sonnet-5").has_value());
  Status refused = CheckRequest("openrouter", "openai/gpt-5.6-luna");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            R"(model "openrouter/openai/gpt-5.6-luna" is not permitted by the active LLM policy)");
  ASSERT_NE(refused.error().As<PolicyDenialError>(), nullptr);
  EXPECT_EQ(refused.error().As<PolicyDenialError>()->resource, "openrouter/openai/gpt-5.6-luna");

  for (const catalog::Provider& p : Shown(catalog::ListProviders())) {
    if (p.id != "openrouter") continue;
    EXPECT_THAT(ModelIDs(p), ElementsAre("deepseek/deepseek-v4-flash", "google/gemini-3.8-flash",
                                         "anthropic/claude-sonnet-5", "z-ai/glm-5.3-flash"));
  }
}

TEST_F(PolicyTest, EditsApplyToTheNextRequest) {
  EXPECT_TRUE(CheckRequest("openai", "").has_value());
  WriteConfigYAML("disabled_providers: [openai]\n");
  EXPECT_FALSE(CheckRequest("openai", "").has_value());
}

TEST_F(PolicyTest, NothingToUseIsAlwaysAllowed) {
  WriteConfigYAML("enabled_providers: [openai]\ndisabled_providers: ['*']\n");
  EXPECT_TRUE(CheckRequest("", "gpt-4.1").has_value());
  EXPECT_TRUE(CheckRequest("disabled", "").has_value());
  EXPECT_FALSE(CheckRequest("Disabled", "").has_value());
}

// A config.yaml that cannot be used may hold lists that deny: the policy is then not
// known, and everything it decides is refused (this used to allow everything).
TEST_F(PolicyTest, ConfigurationThatCannotBeReadRefusesEverything) {
  const std::string path = config::ConfigFilePath();
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a value of the wrong type", [&] { WriteConfigYAML("disabled_providers: [openai]\nfont_size: [1, 2]\n"); },
       "yaml: line 2: font_size: want an integer, got a sequence"},
      {"not YAML", [&] { WriteConfigYAML("disabled_providers: [openai\n"); },
       path + ": yaml: line 2: end of sequence flow not found"},
      {"a directory",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       path + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string want = "the LLM policy could not be read: " + c.cause;
    auto bundle = EffectiveBundle();
    ASSERT_FALSE(bundle.has_value());
    EXPECT_EQ(bundle.error().message(), c.cause);
    for (const auto& [provider, model] : {std::pair{"openai", "gpt-4.1"}, std::pair{"anthropic", ""}}) {
      Status refused = CheckRequest(provider, model);
      ASSERT_FALSE(refused.has_value()) << provider;
      EXPECT_EQ(refused.error().message(), want);
      EXPECT_EQ(refused.error().As<PolicyDenialError>(), nullptr) << "not a denial: nothing was decided";
    }
    auto catalogue = FilterCatalog(catalog::ListProviders());
    ASSERT_FALSE(catalogue.has_value());
    EXPECT_EQ(catalogue.error().message(), want);
    // Nothing to use needs no policy.
    EXPECT_TRUE(CheckRequest("disabled", "").has_value());
    EXPECT_TRUE(CheckRequest("", "").has_value());
  }

  // No config.yaml at all is no policy: everything is allowed again.
  std::filesystem::remove_all(path);
  auto none = EffectiveBundle();
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_THAT(none->statements, IsEmpty());
  EXPECT_EQ(none->default_allow, "allow");
  EXPECT_TRUE(CheckRequest("openai", "gpt-4.1").has_value());
}

TEST_F(PolicyTest, CatalogueFilterKeepsProviderWhoseModelsAreAllDenied) {
  PolicyBundle bundle{.default_allow = "allow"};
  bundle.statements = {{"model.use", "deny", "xai/*"}, {"model.use", "deny", "custom"}};
  std::vector<catalog::Provider> list = {
      catalog::Provider{.id = "xai", .models = {{.id = "grok-4.6"}, {.id = "grok-4.5"}}},
      // A model without an id is judged by the provider id alone.
      catalog::Provider{.id = "custom", .models = {{.id = ""}, {.id = "kept"}}},
  };
  const std::vector<catalog::Provider> shown = PolicyCatalogFilter(bundle, list);
  EXPECT_THAT(IDs(shown), ElementsAre("xai", "custom"));
  EXPECT_THAT(shown[0].models, IsEmpty());
  EXPECT_THAT(ModelIDs(shown[1]), ElementsAre("kept"));
}

TEST_F(PolicyTest, ReplacedSlotsAreUsedUntilRestored) {
  struct RestoreSlots {
    ~RestoreSlots() {
      SetCatalogFilter(nullptr);
      SetBundleSource(nullptr);
    }
  } restore;
  SetBundleSource([] {
    PolicyBundle b{.version = "7", .org = "acme", .default_allow = "deny", .key_id = "k1"};
    b.statements = {{"*", "allow", "openai*"}};
    return b;
  });
  Status refused = CheckRequest("google", "");
  ASSERT_FALSE(refused.has_value());
  const auto* denial = refused.error().As<PolicyDenialError>();
  ASSERT_NE(denial, nullptr);
  EXPECT_EQ(denial->bundle_version, "7");
  EXPECT_EQ(denial->org, "acme");
  EXPECT_EQ(denial->key_id, "k1");
  EXPECT_THAT(IDs(Shown(catalog::ListProviders())), ElementsAre("openai"));

  SetCatalogFilter([](const PolicyBundle&, std::vector<catalog::Provider> list) {
    list.resize(1);
    list[0].id = "filtered";
    return list;
  });
  EXPECT_THAT(IDs(Shown(catalog::ListProviders())), ElementsAre("filtered"));

  // A source that cannot say what the policy is refuses every request it would decide.
  SetBundleSource([]() -> Result<PolicyBundle> { return Fail("bundle server unreachable"); });
  Status unknown = CheckRequest("openai", "gpt-4.1");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "the LLM policy could not be read: bundle server unreachable");
  EXPECT_FALSE(FilterCatalog(catalog::ListProviders()).has_value());

  SetCatalogFilter(nullptr);
  SetBundleSource(nullptr);
  EXPECT_TRUE(CheckRequest("google", "").has_value());
  EXPECT_EQ(Shown(catalog::ListProviders()).size(), catalog::ListProviders().size());
}

}  // namespace
}  // namespace velmarine::llm::policy
