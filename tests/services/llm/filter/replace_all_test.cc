#include "services/llm/filter/replace_all.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::llm::filter {
namespace {

struct ReplaceCase {
  const char* pattern;
  std::string text;
  std::string want;
  size_t count;
};

TEST(ReplaceAll, FollowsTheEmptyMatchRule) {
  const ReplaceCase cases[] = {
      // An empty match right after a match is ignored; elsewhere it is replaced.
      {"a*", "baaac", "-b-c-", 3},
      {"a|", "baab", "-b--b-", 4},
      {R"(\b)", "ab cd", "-ab- -cd-", 4},
      {"", "", "-", 1},
      // After an empty match the scan moves on by a whole character, never into one.
      {"x*", "\xc3\xa9", "-\xc3\xa9-", 2},
      {"x*", "a\xff", "-a-\xff-", 3},
      // Non-overlapping, left to right.
      {"ana", "banana", "b-na", 1},
      // Leftmost-first: the first alternative that matches wins, even when shorter.
      {"a|ab", "ab", "-b", 1},
  };
  for (const auto& c : cases) {
    RE2 re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern;
    std::string out = "untouched";
    EXPECT_EQ(ReplaceAllLiteral(re, c.text, "-", out), c.count) << c.pattern << " on " << c.text;
    EXPECT_EQ(out, c.want) << c.pattern << " on " << c.text;
  }
}

TEST(ReplaceAll, LeavesOutputAloneWithoutMatches) {
  RE2 re("z+");
  std::string out = "untouched";
  EXPECT_EQ(ReplaceAllLiteral(re, "abc", "-", out), 0u);
  EXPECT_EQ(out, "untouched");
}

TEST(ReplaceAll, AnchorsSeeTheWholeText) {
  // "^" matches only at the start of the text, not where a later search starts.
  RE2 re("^a|b");
  std::string out;
  EXPECT_EQ(ReplaceAllLiteral(re, "aab", "-", out), 2u);
  EXPECT_EQ(out, "-a-");
}

}  // namespace
}  // namespace velmarine::llm::filter
