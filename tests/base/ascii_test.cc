#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine {
namespace {

TEST(Ascii, TrimAsciiWhitespaceTrimsTheSixCharactersOfIsspaceOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \tvalue\r\n", "value"},
      {"in side", "in side"},
      {"\xc2\xa0nbsp\xc2\xa0", "\xc2\xa0nbsp\xc2\xa0"},  // U+00A0 is not ASCII white space
      {"\x85x", "\x85x"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimAsciiWhitespace(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(Ascii, TrimCharsTrimsExactlyTheGivenSet) {
  EXPECT_EQ(TrimLeadingChars(" \t Name: v \r\n", " \t"), "Name: v \r\n");
  EXPECT_EQ(TrimTrailingChars(" \t Name: v \r\n", " \t\r\n"), " \t Name: v");
  EXPECT_EQ(TrimChars("  x  ", " "), "x");
  EXPECT_EQ(TrimChars("\v x \v", " "), "\v x \v");
  EXPECT_EQ(TrimChars("    ", " "), "");
  EXPECT_EQ(TrimLeadingChars("", " "), "");
  EXPECT_EQ(TrimTrailingChars("abc", ""), "abc");
}

TEST(Ascii, CaseFoldsAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("HTTPS://Example.COM/\xc3\x89"), "https://example.com/\xc3\x89");
  EXPECT_EQ(AsciiUpper("post \xc3\xa9"), "POST \xc3\xa9");
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiUpper('@'), '@');
  EXPECT_EQ(AsciiLower(static_cast<char>(0xC4)), static_cast<char>(0xC4));
}

TEST(Ascii, EqualsIgnoreAsciiCase) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Type", "content-type"));
  EXPECT_TRUE(EqualsIgnoreAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("Content-Type", "content-typ"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("\xc3\x89", "\xc3\xa9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(EqualsIgnoreAsciiCase("[", "{"));
}

}  // namespace
}  // namespace velmarine
