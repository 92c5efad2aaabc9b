#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/llm/build_messages.h"
#include "services/llm/credential.h"

namespace velmarine::llm {
namespace {

TEST(BuildMessages, EmptyContextGivesTheQuestionAlone) {
  auto messages = BuildMessages("prompt", "", "why?\n");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "system");
  EXPECT_EQ(messages[0].content, "prompt");
  EXPECT_EQ(messages[1].role, "user");
  EXPECT_EQ(messages[1].content, "why?\n");
}

TEST(BuildMessages, ContextGoesInAFencedTerminalBlock) {
  auto messages = BuildMessages("prompt", "a", "b");
  EXPECT_EQ(messages[1].content, "```terminal\na\n```\n\nb");
}

TEST(BuildMessages, NothingIsTrimmedOrEscaped) {
  auto messages = BuildMessages(" p ", "  ```x```\n", " q ");
  EXPECT_EQ(messages[0].content, " p ");
  EXPECT_EQ(messages[1].content, "```terminal\n  ```x```\n\n```\n\n q ");
}

TEST(Credential, EmptyFieldsAreLeftOut) {
  Credential bare{.type = "api_key"};
  EXPECT_EQ(nlohmann::json(bare).dump(), R"({"type":"api_key"})");

  Credential full{.type = "brokered",
                  .api_key = "k",
                  .ref = "vault://x",
                  .resolver = ResolverConfig{.type = "command", .command = "get-secret", .args = {"--id", "7"}}};
  EXPECT_EQ(
      nlohmann::json(full).dump(),
      R"({"key":"k","ref":"vault://x","resolver":{"args":["--id","7"],"command":"get-secret","type":"command"},"type":"brokered"})");
  EXPECT_EQ(nlohmann::json(full).get<Credential>(), full);
}

TEST(Credential, HttpResolverRoundTrips) {
  auto json = nlohmann::json::parse(
      R"({"type":"brokered","resolver":{"type":"http","url":"https://broker/x","method":"POST","body":"{}"}})");
  auto credential = json.get<Credential>();
  ASSERT_TRUE(credential.resolver.has_value());
  EXPECT_EQ(credential.resolver->url, "https://broker/x");
  EXPECT_EQ(credential.resolver->method, "POST");
  EXPECT_EQ(credential.resolver->body, "{}");
  EXPECT_TRUE(credential.api_key.empty());
  EXPECT_EQ(nlohmann::json(credential), json);
}

}  // namespace
}  // namespace velmarine::llm
