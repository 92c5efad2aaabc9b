#include "base/unicode_whitespace.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine {
namespace {

TEST(UnicodeWhitespace, TrimsWhatGoStringsTrimSpaceTrims) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xc2\x85\xc2\xa0 deny \xe3\x80\x80", "deny"},  // U+0085, U+00A0, U+3000
      {"\xe2\x80\x80x\xe2\x80\x8a", "x"},              // U+2000 and U+200A
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},              // U+200B (zero width) is not white space
      {"\xe1\x9a\x80x\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "x"},
      {" \xff ", "\xff"},  // invalid UTF-8 stops the trimming
      {" \xc2", "\xc2"},   // so does an incomplete sequence
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimUnicodeWhitespace(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(UnicodeWhitespace, BlankMeansNothingButWhitespace) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(IsBlank(" x "));
  EXPECT_FALSE(IsBlank(" \xff "));
  EXPECT_TRUE(IsUnicodeWhitespace(U'\u1680'));
  EXPECT_FALSE(IsUnicodeWhitespace(U'\u180e'));
  EXPECT_FALSE(IsUnicodeWhitespace(U'\ufeff'));
}

}  // namespace
}  // namespace velmarine
