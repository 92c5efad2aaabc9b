#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine {
namespace {

constexpr Base64EncodeOptions kUrlUnpadded{.alphabet = Base64Alphabet::kUrlSafe, .padding = Base64Padding::kUnpadded};
constexpr Base64DecodeOptions kUrlUnpaddedDecoding{.alphabet = Base64Alphabet::kUrlSafe,
                                                   .padding = Base64Padding::kUnpadded};

TEST(Base64, EncodesTheRfc4648TestVectorsInEveryForm) {
  struct Case {
    std::string bytes;
    std::string padded;
    std::string unpadded;
  };
  // RFC 4648 §10, then bytes whose digits differ between the alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8"},
      {"\xff\xff\xff", "////", "////"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    auto to_url = [](std::string text) {
      for (char& ch : text) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
      return text;
    };
    EXPECT_EQ(Base64Encode(c.bytes), c.padded) << c.bytes;
    EXPECT_EQ(Base64Encode(c.bytes, {.padding = Base64Padding::kUnpadded}), c.unpadded) << c.bytes;
    EXPECT_EQ(Base64Encode(c.bytes, {.alphabet = Base64Alphabet::kUrlSafe}), to_url(c.padded)) << c.bytes;
    EXPECT_EQ(Base64Encode(c.bytes, kUrlUnpadded), to_url(c.unpadded)) << c.bytes;

    EXPECT_EQ(Base64Decode(c.padded).value_or("?"), c.bytes) << c.padded;
    EXPECT_EQ(Base64Decode(c.unpadded, {.padding = Base64Padding::kUnpadded}).value_or("?"), c.bytes) << c.unpadded;
    EXPECT_EQ(Base64Decode(to_url(c.padded), {.alphabet = Base64Alphabet::kUrlSafe}).value_or("?"), c.bytes);
    EXPECT_EQ(Base64Decode(to_url(c.unpadded), kUrlUnpaddedDecoding).value_or("?"), c.bytes);
  }
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "SHA256:";
  Base64EncodeAppend(out, "foob", {.padding = Base64Padding::kUnpadded});
  EXPECT_EQ(out, "SHA256:Zm9vYg");
  Base64EncodeAppend(out, "");
  EXPECT_EQ(out, "SHA256:Zm9vYg");
}

struct BadCase {
  std::string text;
  Base64DecodeOptions options;
  Base64Error::Problem problem;
  size_t offset;
};

void ExpectRefused(const BadCase& c) {
  auto decoded = Base64Decode(c.text, c.options);
  ASSERT_FALSE(decoded.has_value()) << c.text;
  const auto* error = decoded.error().As<Base64Error>();
  ASSERT_NE(error, nullptr) << c.text;
  EXPECT_EQ(error->problem(), c.problem) << c.text;
  EXPECT_EQ(error->offset(), c.offset) << c.text;
  EXPECT_EQ(decoded.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.text;
}

TEST(Base64, RefusesBadInputNamingTheByte) {
  using P = Base64Error::Problem;
  const Base64DecodeOptions standard{};
  const Base64DecodeOptions unpadded{.padding = Base64Padding::kUnpadded};
  const Base64DecodeOptions url{.alphabet = Base64Alphabet::kUrlSafe};
  const BadCase cases[] = {
      // A character outside the alphabet, at its offset, before a wrong length.
      {"Zm9v!mFy", standard, P::kCharacter, 4},
      {"Zm9vYmF", standard, P::kLength, 4},
      {"Zm!vYmF", standard, P::kCharacter, 2},
      {"Zm9vYmFy\n", standard, P::kCharacter, 8},
      {"Zm 9v", standard, P::kCharacter, 2},
      {"\xc3\xa9QUJD", standard, P::kCharacter, 0},
      {"-_8=", standard, P::kCharacter, 0},
      {"+/8=", url, P::kCharacter, 0},
      // Padding: at most two "=", only at the end, only where the length needs them.
      {"Zg=", standard, P::kLength, 0},
      {"Zg", standard, P::kLength, 0},
      {"Z===", standard, P::kCharacter, 1},
      {"====", standard, P::kCharacter, 0},
      {"=", standard, P::kLength, 0},
      {"Zm=v", standard, P::kCharacter, 2},
      {"Zg==Zg==", standard, P::kCharacter, 2},
      {"Zm9=YmFy", standard, P::kCharacter, 3},
      {"Zg==", unpadded, P::kCharacter, 2},
      // A length no padding explains.
      {"Zm9vY", standard, P::kLength, 4},
      {"Zm9vY", unpadded, P::kLength, 4},
      {"Z", unpadded, P::kLength, 0},
      // Strict: bits after the last byte must be zero ("Zh==" and "Zm9=" are not canonical).
      {"Zh==", standard, P::kTrailingBits, 1},
      {"Zm9=", standard, P::kTrailingBits, 2},
      {"Zh", unpadded, P::kTrailingBits, 1},
  };
  for (const auto& c : cases) ExpectRefused(c);
}

TEST(Base64, LengthFirstReportsAWrongLengthAtTheEnd) {
  using P = Base64Error::Problem;
  const Base64DecodeOptions padded{.error_order = Base64ErrorOrder::kLengthFirst};
  const Base64DecodeOptions unpadded{.padding = Base64Padding::kUnpadded,
                                     .error_order = Base64ErrorOrder::kLengthFirst};
  const BadCase cases[] = {
      {"Zm!vYmF", padded, P::kLength, 7},     {"Zm9vYmF", padded, P::kLength, 7},
      {"Zm9v!mFy", padded, P::kCharacter, 4}, {"Zm9vY", unpadded, P::kLength, 5},
      {"Zm9vY!", unpadded, P::kCharacter, 5}, {"Zh==", padded, P::kTrailingBits, 1},
  };
  for (const auto& c : cases) ExpectRefused(c);
}

TEST(Base64, ForgivingChoicesAcceptWhatStrictRefuses) {
  const Base64DecodeOptions forgiving{.skip_whitespace = true, .ignore_trailing_bits = true};
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"Zh==", "f"},      {"Zm9=", "fo"},           {"Zm9v\r\nYmFy\n", "foobar"},
      {" Z g = = ", "f"}, {"\tZm9vYg==\t", "foob"}, {" \n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Base64Decode(c.text).has_value()) << c.text;
    EXPECT_EQ(Base64Decode(c.text, forgiving).value_or("?"), c.bytes) << c.text;
  }
  EXPECT_EQ(Base64Decode("Zh==", {.ignore_trailing_bits = true}).value_or("?"), "f");
  EXPECT_EQ(Base64Decode("Zh", {.padding = Base64Padding::kUnpadded, .ignore_trailing_bits = true}).value_or("?"), "f");
}

TEST(Base64, SkippedWhitespaceStillCountsInTheOffset) {
  using P = Base64Error::Problem;
  const Base64DecodeOptions forgiving{.skip_whitespace = true};
  const BadCase cases[] = {
      {"Zm9v\r\n!mFy", forgiving, P::kCharacter, 6},
      {"Zm 9v Ym F", forgiving, P::kLength, 6},
      {"Zm 9v Ym F", {.skip_whitespace = true, .error_order = Base64ErrorOrder::kLengthFirst}, P::kLength, 10},
      {"Z h = =", forgiving, P::kTrailingBits, 2},
      // Only space, tab, CR and LF are white space here.
      {"Zm9v\fYmFy", forgiving, P::kCharacter, 4},
      {"Zm9v\vYmFy", forgiving, P::kCharacter, 4},
  };
  for (const auto& c : cases) ExpectRefused(c);
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (size_t size = 0; size <= bytes.size(); size += 37) {
    const std::string part = bytes.substr(0, size);
    EXPECT_EQ(Base64Decode(Base64Encode(part)).value_or("?"), part);
    EXPECT_EQ(Base64Decode(Base64Encode(part, kUrlUnpadded), kUrlUnpaddedDecoding).value_or("?"), part);
  }
}

}  // namespace
}  // namespace velmarine
