#include "verify/canonical_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmarine::verify {
namespace {

struct Case {
  std::string input;
  std::string canonical;
};

void ExpectCanonical(const Case& c) {
  auto got = Canonicalize(c.input);
  ASSERT_TRUE(got.has_value()) << c.input << " → " << got.error().message();
  EXPECT_EQ(*got, c.canonical) << c.input;
  // Canonical text is a fixed point.
  auto again = Canonicalize(*got);
  ASSERT_TRUE(again.has_value()) << *got;
  EXPECT_EQ(*again, *got);
}

TEST(Canonicalize, SortsMembersByUtf16CodeUnits) {
  const Case cases[] = {
      {R"({"b":1,"a":2,"aa":3})", R"({"a":2,"aa":3,"b":1})"},
      // U+1D11E (lead unit D834) sorts before U+FB33, unlike in code point order.
      {"{\"\\ufb33\":1,\"\\ud834\\udd1e\":2}", "{\"\xf0\x9d\x84\x9e\":2,\"\xef\xac\xb3\":1}"},
      {"{\"\xef\xac\xb3\":1,\"\xf0\x9d\x84\x9e\":2}", "{\"\xf0\x9d\x84\x9e\":2,\"\xef\xac\xb3\":1}"},
      // Keys differing only after a shared multi-byte prefix, and a prefix key first.
      {"{\"\xc3\xa9z\":1,\"\xc3\xa9\":2,\"\xc3\xa9\xf0\x9f\x98\x80\":3,\"\xc3\xa9\xee\x80\x80\":4}",
       "{\"\xc3\xa9\":2,\"\xc3\xa9z\":1,\"\xc3\xa9\xf0\x9f\x98\x80\":3,\"\xc3\xa9\xee\x80\x80\":4}"},
      // Keys compare by their decoded text, not their escaped spelling ("\"" is 0x22).
      {R"({"a":1,"\"":2,"\u0001":3,"A":4})", R"({"\u0001":3,"\"":2,"A":4,"a":1})"},
      // Nested objects are sorted at every level, inside arrays too.
      {R"({"z":{"y":1,"x":[{"q":1,"p":2}]},"a":null})", R"({"a":null,"z":{"x":[{"p":2,"q":1}],"y":1}})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"({"a":{},"b":[]})", R"({"a":{},"b":[]})"},
  };
  for (const auto& c : cases) ExpectCanonical(c);
}

TEST(Canonicalize, DuplicateKeysKeepTheLastValue) {
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"({"k":{"z":1,"y":2},"k":[3],"j":0,"k":{"x":4,"w":5}})", R"({"j":0,"k":{"w":5,"x":4}})"},
      {R"([{"a":1,"a":2},{"a":3,"a":4}])", R"([{"a":2},{"a":4}])"},
      // A value that could not be written is no error once a later duplicate replaces it.
      {R"({"a":1e400,"a":1})", R"({"a":1})"},
      {R"({"x":{"y":[-1e999]},"b":2,"x":0})", R"({"b":2,"x":0})"},
  };
  for (const auto& c : cases) ExpectCanonical(c);
}

TEST(Canonicalize, WritesStringsWithOnlyTheRequiredEscapes) {
  const Case cases[] = {
      {R"("<a&b>")", R"("<a&b>")"},
      {R"("\\u003c")", R"("\\u003c")"},
      {R"("\u003c\u0026\u003e")", R"("<&>")"},
      {R"("\u2028\u2029")", "\"\xe2\x80\xa8\xe2\x80\xa9\""},
      {"\"\xe2\x80\xa8\"", "\"\xe2\x80\xa8\""},
      {R"("\u0009")", R"("\t")"},
      {R"("\u001F")", R"("\u001f")"},
      {R"("\u0000\u0008\u000c\n\r\u000B\"\\\/")", R"("\u0000\b\f\n\r\u000b\"\\/")"},
      {R"("\u007f\u0080\u00e9")", "\"\x7f\xc2\x80\xc3\xa9\""},
      {R"("\uD83D\uDE00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\"\xf0\x9f\x98\x80 caf\xc3\xa9\"", "\"\xf0\x9f\x98\x80 caf\xc3\xa9\""},
      {R"("")", R"("")"},
  };
  for (const auto& c : cases) ExpectCanonical(c);
}

// Strings are scanned a word at a time: a byte that needs attention must be found at
// every position of a word, and bytes next to the limits must pass as they are.
TEST(AppendCanonicalString, FindsSpecialBytesAtEveryPosition) {
  struct ByteCase {
    char byte;
    std::string written;
  };
  const ByteCase bytes[] = {
      {'"', "\\\""},
      {'\\', "\\\\"},
      {'\x01', "\\u0001"},
      {'\x1f', "\\u001f"},
      {'\n', "\\n"},
      {' ', " "},
      {'!', "!"},
      {'#', "#"},
      {'[', "["},
      {']', "]"},
      {'\x7f', "\x7f"},
      {'\x80', "\xef\xbf\xbd"},
      {'\xff', "\xef\xbf\xbd"},
  };
  for (const auto& b : bytes) {
    for (size_t at = 0; at < 24; ++at) {
      std::string text(24, 'a');
      text[at] = b.byte;
      const std::string want = "\"" + std::string(at, 'a') + b.written + std::string(23 - at, 'a') + "\"";
      std::string got;
      AppendCanonicalString(got, text);
      EXPECT_EQ(got, want) << "byte " << int(static_cast<unsigned char>(b.byte)) << " at " << at;
      auto again = Canonicalize(got);
      ASSERT_TRUE(again.has_value()) << again.error().message();
      EXPECT_EQ(*again, want);
    }
  }
}

TEST(Canonicalize, RepairsInvalidUtf8AndLoneSurrogatesToReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "\"a" + r + "b\""},
      {"\"\xe2\x82\"", "\"" + r + r + "\""},                  // truncated sequence: one per byte
      {"\"\xc0\xaf\"", "\"" + r + r + "\""},                  // overlong form
      {"\"\xed\xa0\x80\"", "\"" + r + r + r + "\""},          // surrogate encoded in UTF-8
      {"\"\xf4\x90\x80\x80\"", "\"" + r + r + r + r + "\""},  // above U+10FFFF
      {"\"\x80\"", "\"" + r + "\""},
      {R"("\ud800")", "\"" + r + "\""},
      {R"("\udc00x")", "\"" + r + "x\""},
      {R"("\ud800\u0041")", "\"" + r + "A\""},
      {R"("\ud800\ud800\udc00")", "\"" + r + "\xf0\x90\x80\x80\""},
      {R"("\ud800\n")", "\"" + r + "\\n\""},
      // Repaired keys sort and collide by their repaired text.
      {"{\"\xff\":1,\"\\ufffd\":2,\"z\":3}", "{\"z\":3,\"" + r + "\":2}"},
  };
  for (const auto& c : cases) ExpectCanonical(c);
}

TEST(Canonicalize, WritesNumbersInTheirEcmaScriptSpelling) {
  const Case cases[] = {
      {"1.0", "1"},
      {"1E0", "1"},
      {"10E-1", "1"},
      {"1.50", "1.5"},
      {"1E21", "1e+21"},
      {"1E20", "100000000000000000000"},
      {"0.000001", "0.000001"},
      {"1E-7", "1e-7"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"-0e5", "0"},
      {"9007199254740993", "9007199254740992"},  // 2^53 + 1 reads as 2^53
      {"-9007199254740993", "-9007199254740992"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456789", "1234567890123456800"},
      {"0.1", "0.1"},
      {"-12.5e+3", "-12500"},
      {"4.9e-324", "5e-324"},
      {"1e-400", "0"},  // below the smallest subnormal: the nearest double is zero
      {"-0.00000e-99999999999999999999", "0"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.0000000000000000000000000000001e330", "1e+299"},
      {"[1,-2,3.25e2]", "[1,-2,325]"},
  };
  for (const auto& c : cases) ExpectCanonical(c);
}

TEST(Canonicalize, IgnoresWhiteSpaceOutsideStrings) {
  ExpectCanonical({" \t\r\n{ \"b\" : [ 1 , true , false , null ] ,\n\"a\" : \" x \" }\n ",
                   R"({"a":" x ","b":[1,true,false,null]})"});
}

TEST(Canonicalize, RejectsMalformedTextWithTheOffendingByte) {
  const Case cases[] = {
      {"", "invalid JSON at byte 0: expected a value, found end of input"},
      {"   ", "invalid JSON at byte 3: expected a value, found end of input"},
      {"{", "invalid JSON at byte 1: expected a string key, found end of input"},
      {"{1:2}", "invalid JSON at byte 1: expected a string key, found character '1'"},
      {R"({"a" 1})", "invalid JSON at byte 5: expected ':' after an object key, found character '1'"},
      {R"({"a":1 "b":2})", "invalid JSON at byte 7: expected ',' or '}' after an object member, found character '\"'"},
      {R"({"a":1,})", "invalid JSON at byte 7: expected a string key, found character '}'"},
      {"[1,]", "invalid JSON at byte 3: expected a value, found character ']'"},
      {"[1 2]", "invalid JSON at byte 3: expected ',' or ']' after an array element, found character '2'"},
      {"[1", "invalid JSON at byte 2: expected ',' or ']' after an array element, found end of input"},
      {"01", "invalid JSON at byte 0: invalid number: leading zero"},
      {"-", "invalid JSON at byte 1: expected a digit in number, found end of input"},
      {"1.", "invalid JSON at byte 2: expected a digit after the decimal point, found end of input"},
      {".5", "invalid JSON at byte 0: expected a value, found character '.'"},
      {"1e+", "invalid JSON at byte 3: expected a digit in the exponent, found end of input"},
      {"+1", "invalid JSON at byte 0: expected a value, found character '+'"},
      {"NaN", "invalid JSON at byte 0: expected a value, found character 'N'"},
      {"tru", "invalid JSON at byte 0: invalid literal, expected 'true'"},
      {"[nul]", "invalid JSON at byte 1: invalid literal, expected 'null'"},
      {"\"abc", "invalid JSON at byte 0: unterminated string"},
      {"[\"a\\", "invalid JSON at byte 3: unterminated string"},
      {"\"a\x01\"", "invalid JSON at byte 2: control character U+0001 in a string must be escaped"},
      {"\"a\nb\"", "invalid JSON at byte 2: control character U+000a in a string must be escaped"},
      {R"("\x")", "invalid JSON at byte 1: invalid escape character 'x' in a string"},
      {R"("\u12g4")", "invalid JSON at byte 1: invalid \\u escape: expected four hexadecimal digits"},
      {"\xef\xbb\xbf{}", "invalid JSON at byte 0: expected a value, found byte 0xef"},
      {"{} }", "invalid JSON at byte 3: expected end of input after the JSON value, found character '}'"},
      {"1 2", "multiple JSON values"},
      {"{}{}", "multiple JSON values"},
      {"[] \"x\"", "multiple JSON values"},
      {"null null", "multiple JSON values"},
      {"1E400", "number \"1E400\" is not representable as finite IEEE-754"},
      {"[-1e309]", "number \"-1e309\" is not representable as finite IEEE-754"},
      {"1.7976931348623159e308", "number \"1.7976931348623159e308\" is not representable as finite IEEE-754"},
      // The first out-of-range number in input order that is not dropped as a duplicate.
      {R"({"b":1e500,"a":1e400})", "number \"1e500\" is not representable as finite IEEE-754"},
      {R"({"a":1e400,"a":1,"c":[2e400]})", "number \"2e400\" is not representable as finite IEEE-754"},
  };
  for (const auto& c : cases) {
    auto got = Canonicalize(c.input);
    ASSERT_FALSE(got.has_value()) << c.input << " → " << *got;
    EXPECT_EQ(got.error().message(), c.canonical) << c.input;
  }
}

TEST(Canonicalize, LimitsNestingDepth) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = Canonicalize(nested(kMaxNestingDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message();
  EXPECT_EQ(*deepest, nested(kMaxNestingDepth));

  auto too_deep = Canonicalize(nested(kMaxNestingDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().message(), "invalid JSON at byte 10000: nesting deeper than 10000 levels");

  // Far deeper hostile input fails the same way rather than exhausting the stack.
  std::string objects;
  for (int i = 0; i < 1000000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Canonicalize(objects).has_value());
}

TEST(FormatNumber, FollowsNumberToString) {
  struct NumberCase {
    double value;
    const char* text;
  };
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-6, "0.000001"},
      {1.2345e-6, "0.0000012345"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740992.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1e100, "1e+100"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace velmarine::verify
