#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/config/app_config.h"

namespace velmarine::config {
namespace {

std::string ErrorText(const Status& status) {
  return status.has_value() ? "" : status.error().message();
}

constexpr const char* kBatch = "forwarding: batch_size must be between 1 and 4096";
constexpr const char* kRetry = "forwarding: retry_max must be between 0 and 12";
constexpr const char* kFlush = "forwarding: flush_interval must be a duration between 0 and 1h";
constexpr const char* kSpace = "forwarding: endpoint has surrounding whitespace";
constexpr const char* kUrl = "forwarding: endpoint must be an HTTPS URL without user info, query, or fragment";
constexpr const char* kNeedsEndpoint = "forwarding: enabled configuration requires endpoint";
constexpr const char* kNeedsToken =
    "forwarding: enabled configuration requires a bearer_token_ref without surrounding whitespace";

struct ForwardingCase {
  const char* name;
  std::function<void(ForwardingConfig&)> edit;
  const char* want;  // empty: valid
};

TEST(ForwardingConfigValidate, ChecksEachRuleInOrder) {
  auto endpoint = [](const char* url) { return [url](ForwardingConfig& f) { f.endpoint = url; }; };
  auto flush = [](const char* text) { return [text](ForwardingConfig& f) { f.flush_interval = text; }; };
  const ForwardingCase cases[] = {
      {"defaults, disabled, no endpoint or token", [](ForwardingConfig&) {}, ""},
      {"batch 0", [](ForwardingConfig& f) { f.batch_size = 0; }, kBatch},
      {"batch 4097", [](ForwardingConfig& f) { f.batch_size = 4097; }, kBatch},
      {"batch 1", [](ForwardingConfig& f) { f.batch_size = 1; }, ""},
      {"batch 4096", [](ForwardingConfig& f) { f.batch_size = 4096; }, ""},
      {"batch is checked before retries",
       [](ForwardingConfig& f) {
         f.batch_size = 0;
         f.retry_max = 13;
       },
       kBatch},
      {"retry -1", [](ForwardingConfig& f) { f.retry_max = -1; }, kRetry},
      {"retry 13", [](ForwardingConfig& f) { f.retry_max = 13; }, kRetry},
      {"retry 0", [](ForwardingConfig& f) { f.retry_max = 0; }, ""},
      {"retry 12", [](ForwardingConfig& f) { f.retry_max = 12; }, ""},
      {"flush 0s", flush("0s"), kFlush},
      {"flush 61m", flush("61m"), kFlush},
      {"flush negative", flush("-5s"), kFlush},
      {"flush empty", flush(""), kFlush},
      {"flush without unit", flush("5"), kFlush},
      {"flush 1h", flush("1h"), ""},
      {"flush 1ns", flush("1ns"), ""},
      {"flush 1m30s", flush("1m30s"), ""},
      {"endpoint with leading space", endpoint(" https://logs.example"), kSpace},
      {"endpoint with trailing newline", endpoint("https://logs.example\n"), kSpace},
      {"endpoint over http", endpoint("http://logs.example/ingest"), kUrl},
      {"endpoint with capital scheme", endpoint("HTTPS://logs.example/ingest"), ""},
      {"endpoint with port and path", endpoint("https://logs.example:8443/v1/ingest"), ""},
      {"endpoint on an IPv6 literal", endpoint("https://[::1]:8443/"), ""},
      {"endpoint with user info", endpoint("https://ann@logs.example/"), kUrl},
      {"endpoint with user and password", endpoint("https://ann:pw@logs.example/"), kUrl},
      {"endpoint with query", endpoint("https://logs.example/?token=1"), kUrl},
      {"endpoint with empty query", endpoint("https://logs.example/?"), kUrl},
      {"endpoint with fragment", endpoint("https://logs.example/#top"), kUrl},
      {"endpoint without host", endpoint("https:///ingest"), kUrl},
      {"endpoint without slashes", endpoint("https:logs.example"), kUrl},
      {"endpoint without scheme", endpoint("logs.example/ingest"), kUrl},
      {"endpoint with bad port", endpoint("https://logs.example:port/"), kUrl},
      {"enabled without endpoint", [](ForwardingConfig& f) { f.enabled = true; }, kNeedsEndpoint},
      {"enabled without token",
       [](ForwardingConfig& f) {
         f.enabled = true;
         f.endpoint = "https://logs.example";
       },
       kNeedsToken},
      {"enabled with blank token",
       [](ForwardingConfig& f) {
         f.enabled = true;
         f.endpoint = "https://logs.example";
         f.bearer_token_ref = "  ";
       },
       kNeedsToken},
      {"enabled with padded token",
       [](ForwardingConfig& f) {
         f.enabled = true;
         f.endpoint = "https://logs.example";
         f.bearer_token_ref = "audit-token ";
       },
       kNeedsToken},
      {"enabled and complete",
       [](ForwardingConfig& f) {
         f.enabled = true;
         f.endpoint = "https://logs.example";
         f.bearer_token_ref = "audit-token";
       },
       ""},
  };
  for (const ForwardingCase& c : cases) {
    ForwardingConfig forwarding = DefaultForwardingConfig();
    c.edit(forwarding);
    EXPECT_EQ(ErrorText(forwarding.Validate()), c.want) << c.name;
  }
}

TEST(GridMirrorValidate, AcceptsOnlyTheFourGridSizes) {
  for (int64_t size : {2, 4, 6, 9}) {
    GridMirrorConfig grid;
    grid.grid_size = size;
    EXPECT_TRUE(grid.Validate().has_value()) << size;
  }
  for (int64_t size : {0, 1, 3, 5, 8, 10, -4}) {
    GridMirrorConfig grid;
    grid.grid_size = size;
    EXPECT_EQ(ErrorText(grid.Validate()), "grid_mirror.grid_size must be one of 2, 4, 6, or 9") << size;
  }
}

TEST(GridMirrorTabsValidate, RejectsBlankIdsAndPositionsOutsideZeroToNine) {
  using Tabs = std::map<std::string, GridMirrorTabState>;
  EXPECT_TRUE(ValidateGridMirrorTabs(std::nullopt).has_value());
  EXPECT_TRUE(ValidateGridMirrorTabs(Tabs{{"a", {0}}, {"b", {9}}}).has_value());
  EXPECT_EQ(ErrorText(ValidateGridMirrorTabs(Tabs{{" ", {1}}})), "grid_mirror_tabs contains an empty tab id");
  EXPECT_EQ(ErrorText(ValidateGridMirrorTabs(Tabs{{"\t\u00a0", {1}}})), "grid_mirror_tabs contains an empty tab id");
  EXPECT_EQ(ErrorText(ValidateGridMirrorTabs(Tabs{{"tab\"1", {10}}})),
            "grid_mirror_tabs[\"tab\\\"1\"]: grid_mirror_position must be between 0 and 9");
  EXPECT_EQ(ErrorText(ValidateGridMirrorTabs(Tabs{{"t", {-1}}})),
            "grid_mirror_tabs[\"t\"]: grid_mirror_position must be between 0 and 9");
}

TEST(AuthConfig, HasOAuthClientNeedsANonBlankClientId) {
  AuthConfig auth;
  auth.oauth["github"] = {.client_id = "abc"};
  auth.oauth["gitlab"] = {.client_id = " \t "};
  EXPECT_TRUE(auth.HasOAuthClient("github"));
  EXPECT_FALSE(auth.HasOAuthClient("gitlab"));
  EXPECT_FALSE(auth.HasOAuthClient("bitbucket"));
  EXPECT_FALSE(auth.HasOAuthClient("GitHub"));
}

}  // namespace
}  // namespace velmarine::config
