#include "services/llm/policy/policy_bundle.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/llm/policy/local_bundle.h"

namespace velmarine::llm::policy {
namespace {

using std::chrono::seconds;

std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(PolicyBundleJSON, LocalBundleLeavesOutEveryAbsentMember) {
  const auto json = nlohmann::ordered_json::parse(BundleToJSON(LocalBundle({"openai"}, {})));
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"schema_version", "version", "issued_at", "org", "default_allow", "statements"}));
  EXPECT_EQ(json["statements"][1].dump(), R"({"action":"model.use","effect":"allow","resource":"openai/*"})");
}

TEST(PolicyBundleJSON, FullBundleRoundTripsWithKeysInFieldOrder) {
  PolicyBundle b{
      .schema_version = 2,
      .version = "2024.1",
      .issued_at = SystemTime(seconds(1700000000)) + std::chrono::milliseconds(250),
      .expires_at = SystemTime(seconds(1800000000)),
      .org = "acme",
      .default_allow = "deny",
      .statements = {{"provider.use", "allow", "openai"}},
      .egress = EgressPolicy{.mode = "allowlist", .base_urls = {"https://api.openai.com/v1"}},
      .forwarding = ForwardingSettings{.endpoint = "https://siem.example/ingest",
                                       .bearer_token_ref = "siem-token",
                                       .batch_size = 64,
                                       .flush_interval = "5s",
                                       .retry_max = 5,
                                       .enabled = true},
      .catalog_source = "builtin",
      .key_id = "k1",
  };
  const std::string text = BundleToJSON(b);
  const auto json = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"schema_version", "version", "issued_at", "expires_at", "org", "default_allow",
                                      "statements", "egress", "forwarding", "catalog_source", "key_id"}));
  EXPECT_EQ(Keys(json["forwarding"]), (std::vector<std::string>{"endpoint", "bearer_token_ref", "batch_size",
                                                                "flush_interval", "retry_max", "enabled"}));

  Result<PolicyBundle> back = BundleFromJSON(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->schema_version, 2);
  EXPECT_EQ(back->version, "2024.1");
  EXPECT_EQ(back->issued_at, b.issued_at);
  EXPECT_EQ(back->expires_at, b.expires_at);
  EXPECT_EQ(back->org, "acme");
  ASSERT_EQ(back->statements.size(), 1u);
  EXPECT_EQ(back->statements[0].resource, "openai");
  ASSERT_TRUE(back->egress.has_value());
  EXPECT_EQ(back->egress->base_urls.at(0), "https://api.openai.com/v1");
  ASSERT_TRUE(back->forwarding.has_value());
  EXPECT_EQ(back->forwarding->bearer_token_ref, "siem-token");
  EXPECT_EQ(back->forwarding->retry_max, 5);
  EXPECT_TRUE(back->forwarding->enabled);
  EXPECT_EQ(back->catalog_source, "builtin");
  EXPECT_EQ(back->key_id, "k1");
}

TEST(PolicyBundleJSON, ZeroForwardingCountsAreLeftOut) {
  PolicyBundle b;
  b.forwarding = ForwardingSettings{.endpoint = "https://x.example"};
  const auto json = nlohmann::ordered_json::parse(BundleToJSON(b));
  EXPECT_EQ(Keys(json["forwarding"]), (std::vector<std::string>{"endpoint", "bearer_token_ref", "enabled"}));
}

TEST(PolicyBundleJSON, TimeOffsetsAreHonoured) {
  Result<PolicyBundle> b = BundleFromJSON(R"({"issued_at":"2023-11-14T23:13:20+01:00"})");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->issued_at, SystemTime(seconds(1700000000)));  // 22:13:20 UTC
}

TEST(PolicyBundleJSON, MalformedInputFails) {
  for (const char* text : {R"({"schema_version":"one"})", R"({"issued_at":"yesterday"})",
                           R"({"issued_at":"2023-02-30T00:00:00Z"})", R"({"statements":{}})", "[1]", "{"}) {
    Result<PolicyBundle> b = BundleFromJSON(text);
    ASSERT_FALSE(b.has_value()) << text;
    EXPECT_EQ(b.error().message().rfind("policy bundle: ", 0), 0u) << b.error().message();
  }
}

TEST(PolicyBundleYAML, ReadsTheSameKeysButNotTheKeyID) {
  Result<PolicyBundle> b = BundleFromYAML(R"(
schema_version: 1
version: "7"
org: acme
default_allow: deny
expires_at: 2030-01-01T00:00:00Z
statements:
  - {action: provider.use, effect: allow, resource: openai}
forwarding:
  endpoint: https://siem.example/ingest
  batch_size: 10
key_id: should-not-be-read
)");
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(b->version, "7");
  EXPECT_EQ(b->org, "acme");
  ASSERT_TRUE(b->expires_at.has_value());
  EXPECT_EQ(*b->expires_at, SystemTime(seconds(1893456000)));
  ASSERT_EQ(b->statements.size(), 1u);
  EXPECT_EQ(b->statements[0].effect, "allow");
  ASSERT_TRUE(b->forwarding.has_value());
  EXPECT_EQ(b->forwarding->batch_size, 10);
  EXPECT_FALSE(b->egress.has_value());
  EXPECT_EQ(b->key_id, "");
  EXPECT_FALSE(BundleFromYAML("schema_version: [1]").has_value());
}

}  // namespace
}  // namespace velmarine::llm::policy
