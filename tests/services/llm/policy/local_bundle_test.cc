#include "services/llm/policy/local_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/llm/policy/evaluate.h"

namespace velmarine::llm::policy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Effect ProviderEffect(const PolicyBundle& b, std::string_view id) {
  return Evaluate(&b, kActionProviderUse, id).effect;
}
Effect ModelEffect(const PolicyBundle& b, std::string_view resource) {
  return Evaluate(&b, kActionModelUse, resource).effect;
}

TEST(CleanEntries, TrimsDropsBlanksAndKeepsOrderAndDuplicates) {
  EXPECT_THAT(cleanEntries({" openai ", "", " ", "\t\n", "\u00a0", "b", "openai"}),
              ElementsAre("openai", "b", "openai"));
}

TEST(LocalBundle, EmptyListsAllowEverything) {
  const PolicyBundle b = LocalBundle({}, {});
  EXPECT_EQ(b.schema_version, 1);
  EXPECT_EQ(b.version, "local");
  EXPECT_EQ(b.org, "local");
  EXPECT_EQ(b.default_allow, "allow");
  EXPECT_THAT(b.statements, IsEmpty());
  EXPECT_EQ(ProviderEffect(b, "anything"), Effect::kAllow);
}

TEST(LocalBundle, EnabledListDeniesEveryOtherProvider) {
  const PolicyBundle b = LocalBundle({"openai"}, {});
  EXPECT_EQ(b.default_allow, "deny");
  EXPECT_EQ(ProviderEffect(b, "openai"), Effect::kAllow);
  EXPECT_EQ(ModelEffect(b, "openai/anything-at-all"), Effect::kAllow);
  EXPECT_EQ(ProviderEffect(b, "anthropic"), Effect::kDeny);
  EXPECT_EQ(ModelEffect(b, "anthropic/claude-opus-5"), Effect::kDeny);
}

TEST(LocalBundle, ProviderInBothListsIsDenied) {
  const PolicyBundle b = LocalBundle({"openai", "anthropic"}, {"openai"});
  EXPECT_EQ(ProviderEffect(b, "openai"), Effect::kDeny);
  EXPECT_EQ(ModelEffect(b, "openai/gpt-4.1"), Effect::kDeny);
  EXPECT_EQ(ProviderEffect(b, "anthropic"), Effect::kAllow);
}

TEST(LocalBundle, BlankDisabledEntryIsDropped) {
  const PolicyBundle b = LocalBundle({}, {" "});
  EXPECT_THAT(b.statements, IsEmpty());
  EXPECT_EQ(ProviderEffect(b, ""), Effect::kAllow);
  EXPECT_EQ(ModelEffect(b, "openai/gpt-4.1"), Effect::kAllow);
}

TEST(LocalBundle, EntriesArePatterns) {
  const PolicyBundle b = LocalBundle({}, {"open*"});
  EXPECT_EQ(ProviderEffect(b, "openai"), Effect::kDeny);
  EXPECT_EQ(ProviderEffect(b, "openrouter"), Effect::kDeny);
  EXPECT_EQ(ProviderEffect(b, "anthropic"), Effect::kAllow);
}

}  // namespace
}  // namespace velmarine::llm::policy
