#include "services/llm/filter/credential_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmarine::llm::filter {
namespace {

// Characters of the classes the vendor formats use, repeated to the wanted length.
std::string Chars(size_t length, std::string_view alphabet = "aB3dE5gH7jK9mN1pQ") {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(alphabet[i % alphabet.size()]);
  return s;
}

struct CredentialCase {
  std::string text;
  std::string want;
  std::string name;  // the entry expected to match once
};

TEST(CredentialFilter, RedactsEachFormat) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const CredentialCase cases[] = {
      {"key AKIAIOSFODNN7EXAMPLE here", "key [REDACTED:aws-access-key-id] here", "aws-access-key-id"},
      {"xASIA" + Chars(16, "Q7Z") + "x", "x[REDACTED:aws-access-key-id]x", "aws-access-key-id"},
      {"A3TX" + Chars(16, "K9"), "[REDACTED:aws-access-key-id]", "aws-access-key-id"},
      {"token ghp_" + Chars(36), "token [REDACTED:github-token]", "github-token"},
      {"github_pat_" + Chars(82, "ab_9"), "[REDACTED:github-token]", "github-token"},
      {"sk-" + Chars(20) + "T3BlbkFJ" + Chars(20), "[REDACTED:openai-api-key]", "openai-api-key"},
      {"OPENAI_KEY=sk-proj-" + Chars(120, "aZ-_9"), "OPENAI_KEY=[REDACTED:openai-api-key]", "openai-api-key"},
      {"sk-ant-api03-" + Chars(95, "x_Y-1"), "[REDACTED:anthropic-api-key]", "anthropic-api-key"},
      {"Authorization: Bearer " + Chars(32) + "==", "Authorization: [REDACTED:bearer-token]", "bearer-token"},
      {"curl -H 'authorization: bearer " + Chars(24, "a.b~c/d+") + "'",
       "curl -H 'authorization: [REDACTED:bearer-token]'", "bearer-token"},
      {"API_KEY: \"" + Chars(20) + "\"", "[REDACTED:generic-api-key]", "generic-api-key"},
      {"x-api-secret=" + Chars(16), "x-[REDACTED:generic-api-key]", "generic-api-key"},
      {"glpat-" + Chars(20, "a_-Z"), "[REDACTED:gitlab-personal-access-token]", "gitlab-personal-access-token"},
      {"SLACK=xoxb-123456789-" + Chars(12), "SLACK=[REDACTED:slack-token]", "slack-token"},
      {"key=AIzaSyDaGmWKa4JsXZ-HjGw7ISLn_3namBGewQe;", "key=[REDACTED:google-api-key];", "google-api-key"},
      {"{\n  \"type\": \"service_account\",\n  \"private_key_id\": \"1\",\n  \"private_key\": \"-----BEGIN PRIVATE "
       "KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n\",\n  \"client_email\": \"a@b\"\n}",
       "{\n  [REDACTED:google-service-account],\n  \"client_email\": \"a@b\"\n}", "google-service-account"},
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + Chars(86, "aB+/9") + "==;EndpointSuffix=core",
       "DefaultEndpointsProtocol=https;AccountName=acct;[REDACTED:azure-account-key];EndpointSuffix=core",
       "azure-account-key"},
      {"Cookie: id=" + jwt + "; path=/", "Cookie: id=[REDACTED:jwt]; path=/", "jwt"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nabc=\n-----END RSA PRIVATE KEY-----\nafter",
       "[REDACTED:pem-private-key]\nafter", "pem-private-key"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----", "[REDACTED:pem-private-key]",
       "pem-private-key"},
      {"password=hunter22 ok", "[REDACTED:password-assignment] ok", "password-assignment"},
      {"export DB_PASSWD: s3cr3t!x;", "export DB[REDACTED:password-assignment];", "password-assignment"},
      {"git clone https://bob:s3cret@example.com/r.git",
       "git clone [REDACTED:connection-string-credentials]example.com/r.git", "connection-string-credentials"},
  };
  for (const auto& c : cases) {
    CredentialFilter filter;
    FilterResult result = filter.Apply(c.text);
    EXPECT_TRUE(result.status.has_value());
    EXPECT_EQ(result.text, c.want) << c.name;
    EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{c.name, 1}})) << c.want;
  }
}

TEST(CredentialFilter, LeavesLookalikesAlone) {
  const std::string texts[] = {
      "AKIA" + Chars(15, "AB1"),  // one character short
      "ghp_" + Chars(35),         // too short
      "sk-" + Chars(48),          // no legacy infix
      "Bearer short",             // under 20 characters
      "myglpat-" + Chars(20),     // no word boundary before the prefix
      "AIza" + Chars(36, "ab"),   // 36, not 35, characters
      "eyJhbGciOi.eyJz.c2ln",     // segments under 5 characters
      "password=12345",           // five characters
      "mypassword=hunter22",      // keyword inside a word
      "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
      "https://example.com/path?user=a:b@c",  // a slash before the @
  };
  for (const auto& text : texts) {
    CredentialFilter filter;
    EXPECT_EQ(filter.Apply(text).text, text);
    EXPECT_TRUE(filter.MatchCounts().empty()) << text;
  }
}

TEST(CredentialFilter, CountsEveryMatchAndStartsAFreshMapEachRun) {
  CredentialFilter filter;
  EXPECT_TRUE(filter.MatchCounts().empty());  // never ran

  FilterResult result = filter.Apply("AKIAIOSFODNN7EXAMPLE AKIAI44QH8DHBEXAMPLE password=hunter22");
  EXPECT_EQ(result.text, "[REDACTED:aws-access-key-id] [REDACTED:aws-access-key-id][REDACTED:password-assignment]");
  const std::map<std::string, int> first = filter.MatchCounts();
  EXPECT_EQ(first, (std::map<std::string, int>{{"aws-access-key-id", 2}, {"password-assignment", 1}}));

  EXPECT_EQ(filter.Apply("").text, "");
  EXPECT_TRUE(filter.MatchCounts().empty());
  EXPECT_EQ(first.at("aws-access-key-id"), 2);  // the earlier map keeps its counts
}

TEST(CredentialFilter, LaterEntriesSeeEarlierMarkers) {
  CredentialFilter filter;
  FilterResult result = filter.Apply("password=Bearer " + Chars(24));
  EXPECT_EQ(result.text, "[REDACTED:password-assignment]");
  EXPECT_EQ(filter.MatchCounts(), (std::map<std::string, int>{{"bearer-token", 1}, {"password-assignment", 1}}));
}

TEST(CredentialFilter, TableIsInApplicationOrder) {
  const std::vector<std::string> want = {"aws-access-key-id",
                                         "github-token",
                                         "openai-api-key",
                                         "anthropic-api-key",
                                         "bearer-token",
                                         "generic-api-key",
                                         "gitlab-personal-access-token",
                                         "slack-token",
                                         "google-api-key",
                                         "google-service-account",
                                         "azure-account-key",
                                         "jwt",
                                         "pem-private-key",
                                         "password-assignment",
                                         "connection-string-credentials"};
  std::vector<std::string> names;
  for (const auto& entry : CredentialPatterns()) names.push_back(entry.name);
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace velmarine::llm::filter
