#include "services/llm/filter/redaction.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "services/llm/filter/custom_filter.h"

namespace velmarine::llm::filter {
namespace {

TEST(Redaction, AdapterRemovesControlSequencesBeforeCredentials) {
  Redaction redaction = NewAdapterRedaction();
  // The colour change inside the key would hide it from the credential patterns.
  FilterResult result = redaction.pipeline->Apply("\x1b]0;title\x07$ echo AKIA\x1b[1mIOSFODNN7EXAMPLE\x1b[0m\n");
  EXPECT_TRUE(result.status.has_value());
  EXPECT_EQ(result.text, "$ echo [REDACTED:aws-access-key-id]\n");
  EXPECT_EQ(redaction.credentials->MatchCounts(), (std::map<std::string, int>{{"aws-access-key-id", 1}}));
}

TEST(Redaction, ChatRunsTheCustomPipelineLast) {
  // The custom pattern sees the credential filter's marker.
  auto custom = BuildPipelineFromPatterns({{"marked", R"(\[REDACTED:jwt\])", "remove"}});
  ASSERT_TRUE(custom.has_value());
  Redaction redaction = NewChatRedaction(*custom);
  FilterResult result = redaction.pipeline->Apply("\x1b[32mok\x1b[0m\ntoken eyJabcdef.eyJabcdef.abcdefgh\nend");
  EXPECT_EQ(result.text, "ok\nend");
  EXPECT_EQ(redaction.credentials->MatchCounts(), (std::map<std::string, int>{{"jwt", 1}}));

  Redaction plain = NewChatRedaction(nullptr);
  EXPECT_EQ(plain.pipeline->filters().size(), 2u);
  EXPECT_EQ(plain.pipeline->Apply("\x1b[1mpassword: hunter22").text, "[REDACTED:password-assignment]");
}

TEST(Redaction, ResponseAuditOnlyRedactsCredentials) {
  Redaction redaction = NewResponseAudit();
  EXPECT_EQ(redaction.pipeline->Apply("\x1b[1mrun: curl -u bob:pw https://a:b@host/\n").text,
            "\x1b[1mrun: curl -u bob:pw [REDACTED:connection-string-credentials]host/\n");
}

}  // namespace
}  // namespace velmarine::llm::filter
