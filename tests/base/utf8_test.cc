#include "base/utf8.h"

#include <gtest/gtest.h>

namespace velmarine {
namespace {

TEST(Utf8, CompletePrefixHoldsBackOnlyAnUnfinishedSequence) {
  struct Case {
    std::string text;
    size_t prefix;
  };
  const Case cases[] = {
      {"abc", 3},
      {"a\xe2\x82", 1},         // euro sign missing its last byte
      {"a\xe2\x82\xac", 4},     // complete
      {"a\xf0\x9f", 1},         // four-byte sequence, two bytes in
      {"a\xf0\x9f\x98", 1},     // three bytes in
      {"a\xff", 2},             // invalid byte: nothing to wait for
      {"a\xe0\x80", 3},         // cannot become valid (overlong): send as is
      {"\x80\x80\x80\x80", 4},  // stray continuation bytes
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteUtf8Prefix(c.text), c.prefix) << testing::PrintToString(c.text);
}

TEST(Utf8, DecodeRejectsInvalidFormsAndRoundTripsValidOnes) {
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    AppendUtf8(s, cp);
    DecodedRune r = DecodeUtf8(s);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.code_point, cp);
    EXPECT_EQ(r.length, s.size());
  }
  for (std::string bad : {"\xc1\xbf", "\xf4\x90\x80\x80", "\xed\xbf\xbf", "\xf5"}) {
    EXPECT_FALSE(DecodeUtf8(bad).valid);
    EXPECT_EQ(DecodeUtf8(bad).length, 1u);
  }
}

}  // namespace
}  // namespace velmarine
