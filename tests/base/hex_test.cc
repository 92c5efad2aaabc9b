#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace velmarine {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(HexEncode(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(HexEncode(""), "");
  const std::array<uint8_t, 3> digest = {0xde, 0xad, 0x01};
  EXPECT_EQ(HexEncode(digest), "dead01");
  EXPECT_EQ(HexDecode("DEad01").value_or("?"), "\xde\xad\x01");
  EXPECT_EQ(HexDecode("").value_or("?"), "");
}

TEST(Hex, DecodeNamesTheProblem) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"0g", "invalid hexadecimal digit \"g\""},
      {"g0", "invalid hexadecimal digit \"g\""},
      {"abc", "odd length hexadecimal text"},
      {"ab-", "invalid hexadecimal digit \"-\""},
  };
  for (const auto& c : cases) {
    auto decoded = HexDecode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message(), c.error) << c.text;
  }
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('x'), -1);
}

}  // namespace
}  // namespace velmarine
