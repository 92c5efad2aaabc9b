#include "services/llm/filter/custom_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmarine::llm::filter {
namespace {

std::string ApplyOne(const CustomPatternInput& input, std::string_view text) {
  auto filter = NewCustomFilter({input});
  EXPECT_TRUE(filter.has_value()) << input.regex;
  if (!filter.has_value()) return "<no filter>";
  FilterResult result = (*filter)->Apply(text);
  EXPECT_TRUE(result.status.has_value());
  return result.text;
}

struct TemplateCase {
  const char* name;
  const char* regex;
  const char* text;
  const char* want;
};

TEST(CustomFilter, RedactExpandsTheMarkerAsATemplate) {
  const TemplateCase cases[] = {
      {"t1", "abc", "xabcx", "x[REDACTED:t1]x"},
      {"$1", R"(user=(\w+))", "login user=bob ok", "login [REDACTED:bob] ok"},
      {"${1}x", R"(user=(\w+))", "user=bob", "[REDACTED:bobx]"},
      {"$1x", R"(user=(\w+))", "user=bob", "[REDACTED:]"},  // the group named "1x" does not exist
      {"${who}@", R"((?P<who>\w+)@\w+)", "mail bob@host", "mail [REDACTED:bob@]"},
      {"$0", "s3cr3t", "a s3cr3t b", "a [REDACTED:s3cr3t] b"},
      {"$01", "(a)", "a", "[REDACTED:]"},     // leading zero: a name, not an index
      {"$9", "(a)", "a", "[REDACTED:]"},      // no such group
      {"$2", "(a)|(b)", "a", "[REDACTED:]"},  // a group that took no part in the match
      {"cost$$1", "(a)", "a", "[REDACTED:cost$1]"},
      {"$", "a", "a", "[REDACTED:$]"},        // nothing after the $: plain text
      {"${1", "(a)", "a", "[REDACTED:${1]"},  // brace left open: plain text
      {"$-x", "a", "a", "[REDACTED:$-x]"},
      {R"(C:\1\0)", "(a)", "a", R"([REDACTED:C:\1\0])"},  // backslashes are plain text
      {"e", "a*", "baaac", "[REDACTED:e]b[REDACTED:e]c[REDACTED:e]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyOne({c.name, c.regex, "redact"}, c.text), c.want) << c.name << " /" << c.regex << "/";
  }
}

TEST(CustomFilter, RemoveDropsMatchingLines) {
  const TemplateCase cases[] = {
      {"mid", "secret", "one\nsecret two\nthree", "one\nthree"},
      {"none", "zzz", "a\nb\n", "a\nb\n"},
      {"last", "secret", "a\nsecret\n", "a\n"},
      {"anchored", "^b$", "a\nb\nbb\nc", "a\nbb\nc"},  // ^ and $ apply to each line
      {"empty lines", "^$", "a\n\nb\n", "a\nb"},
      {"everything", "", "a\nb", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplyOne({c.name, c.regex, "remove"}, c.text), c.want) << c.name;
}

TEST(CustomFilter, OtherActionsDoNothing) {
  for (const char* action : {"Redact", "REMOVE", "mask", ""}) {
    EXPECT_EQ(ApplyOne({"p", "secret", action}, "a secret\nb"), "a secret\nb") << action;
  }
}

TEST(CustomFilter, PatternsRunInOrderOnEachOthersOutput) {
  auto filter =
      NewCustomFilter({{"host", R"(db\d+)", "redact"}, {"gone", "REDACTED", "remove"}, {"x", "keep", "redact"}});
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ((*filter)->Apply("connect db01\nkeep this\n").text, "[REDACTED:x] this\n");
  EXPECT_EQ((*NewCustomFilter({}))->Apply("same").text, "same");
}

TEST(NewCustomFilter, ReportsTheFirstPatternThatDoesNotCompile) {
  auto filter = NewCustomFilter({{"ok", "a+", "redact"}, {"bad", "(", "redact"}, {"worse", "[", "remove"}});
  ASSERT_FALSE(filter.has_value());
  RE2::Options quiet;
  quiet.set_log_errors(false);
  EXPECT_EQ(filter.error().message(), "custom filter \"bad\": invalid regex: " + RE2("(", quiet).error());
  ASSERT_NE(filter.error().cause(), nullptr);
  EXPECT_EQ(filter.error().cause()->message(), RE2("(", quiet).error());
}

// A bad pattern used to yield no pipeline, as if there were no patterns; it is an error
// now, so a caller cannot mistake it for "nothing to apply".
TEST(BuildPipelineFromPatterns, YieldsNoneForNoPatternsAndFailsForABadOne) {
  auto none = BuildPipelineFromPatterns({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);

  auto bad = BuildPipelineFromPatterns({{"ok", "a", "redact"}, {"bad", "(", "redact"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "custom filter \"bad\": invalid regex: missing ): (");

  auto pipeline = BuildPipelineFromPatterns({{"t1", "abc", "redact"}});
  ASSERT_TRUE(pipeline.has_value());
  ASSERT_NE(*pipeline, nullptr);
  EXPECT_EQ((*pipeline)->filters().size(), 1u);
  EXPECT_EQ((*pipeline)->Apply("xabcx").text, "x[REDACTED:t1]x");
}

}  // namespace
}  // namespace velmarine::llm::filter
