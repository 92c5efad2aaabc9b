#include "services/llm/filter/soft_wraps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmarine::llm::filter {
namespace {

struct JoinCase {
  std::string text;
  int width;
  std::string joined;
};

TEST(SoftWraps, TakesOutTheLineFeedsThatMayBeWraps) {
  const JoinCase cases[] = {
      // With a width: after a row of exactly that many characters, whatever they are.
      {"abcd\nefgh\nij", 4, "abcdefghij"},
      {"ab.\nef", 3, "ab.ef"},
      {"abc\nefgh", 4, "abc\nefgh"},
      {"abcde\nfg", 4, "abcde\nfg"},
      {"ab\xc3\xa9"
       "d\nef",
       4,
       "ab\xc3\xa9"
       "def"},  // characters, not bytes
      {"abcd\n\nef", 4, "abcd\nef"},
      // Without one: between two token characters.
      {"ab\ncd", 0, "abcd"},
      {"a-\n_9", 0, "a-_9"},
      {"ab \ncd", 0, "ab \ncd"},
      {"ab\n.cd", 0, "ab\n.cd"},
      {"ab\n\ncd", 0, "ab\n\ncd"},
      {"\nab\n", 0, "\nab\n"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SoftWraps wraps(c.text, c.width);
    EXPECT_EQ(wraps.joined(), c.joined) << c.text << " at " << c.width;
    EXPECT_EQ(wraps.empty(), c.joined == c.text) << c.text;
    EXPECT_EQ(wraps.Restore(wraps.joined()), c.text) << c.text;
  }
}

TEST(SoftWraps, FindsTheNextLineFeedAfterAnOffset) {
  SoftWraps wraps("abc\ndef\ngh", 3);  // line feeds go back before joined offsets 3 and 6
  EXPECT_EQ(wraps.NextBreak(0), 3u);
  EXPECT_EQ(wraps.NextBreak(2), 3u);
  EXPECT_EQ(wraps.NextBreak(3), 6u);  // after it, not at it
  EXPECT_EQ(wraps.NextBreak(6), std::string_view::npos);
}

struct FollowCase {
  std::string text;  // rows of width 3
  std::vector<ReplacedSpan> spans;
  std::string rewritten;
  std::string restored;
};

TEST(SoftWraps, MovesTheLineFeedsAlongWithReplacements) {
  const FollowCase cases[] = {
      // Inside a replaced span: right after its replacement.
      {"abc\ndef", {{1, 5, 2}}, "aXYf", "aXY\nf"},
      {"abc\ndef\nghi", {{1, 8, 1}}, "aXi", "aX\n\ni"},
      // At the edges of a span: on the same side of it.
      {"abc\ndef", {{0, 3, 1}}, "Xdef", "X\ndef"},
      {"abc\ndef", {{3, 6, 1}}, "abcX", "abc\nX"},
      // Spans before and after a line feed shift it by what they added or removed.
      {"abc\ndef", {{0, 1, 3}, {4, 6, 0}}, "XXXbcd", "XXXbc\nd"},
  };
  for (const auto& c : cases) {
    SoftWraps wraps(c.text, 3);
    wraps.Follow(c.spans);
    EXPECT_EQ(wraps.Restore(c.rewritten), c.restored) << c.text;
  }
}

}  // namespace
}  // namespace velmarine::llm::filter
