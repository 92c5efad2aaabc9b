/*
 * Tests the bridge's call parsing. JsonNestingDepth measures bracket depth in raw text and skips
 * the contents of JSON strings. ParseCall turns call text into an id, a method and an argument
 * list, or into an error that says what is wrong. The two helpers build deep bracket runs and wrap
 * one argument in an otherwise valid call, so each case varies only what it checks.
 */
#include "platform/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::platform {
namespace {

// Puts depth opening brackets, then inner, then depth closing brackets, so Nested(3, "1") is
// "[[[1]]]" with a depth of 3.
std::string Nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string CallWithArgument(const std::string& argument) {
  // The object and the args list around the argument are not held against the limit: Nested(64,
  // "1") passes here even though the whole text is 66 levels deep.
  return R"({"id":1,"method":"a.b.c","args":[)" + argument + "]}";
}

TEST(JsonNestingDepth, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    size_t depth;
  };
  // A closing bracket at depth zero is ignored, so "]]]][[" measures 2. An unterminated string
  // hides everything after its opening quote, so only the outer bracket counts.
  for (const Case& c : {
           Case{"", 0},
           Case{"42", 0},
           Case{R"("[[[")", 0},
           Case{"[]", 1},
           Case{"{}", 1},
           Case{R"({"a":[{"b":[]}]})", 4},
           Case{"[[],[[]],[]]", 3},
           // Escaped quotes and backslashes keep the string open or close it as JSON does.
           Case{R"(["\"[[[", []])", 2},
           Case{R"(["\\", []])", 2},
           Case{R"(["\\\"[", {}])", 2},
           Case{R"({"k\u005b": "]]]]"})", 1},
           // Not JSON: still measured, never below zero.
           Case{"]]]][[", 2},
           Case{"[\"unterminated [[[", 1},
           Case{Nested(100000), 100000},
       }) {
    EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text.substr(0, 40);
  }
}

TEST(ParseCall, ArgumentsNestAtMost64Levels) {
  auto at_limit = ParseCall(CallWithArgument(Nested(kMaxArgumentDepth, "1")));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message();
  EXPECT_EQ(at_limit->args.size(), 1u);

  auto objects = ParseCall(CallWithArgument([] {
    std::string text;
    for (size_t i = 0; i < kMaxArgumentDepth; ++i) text += R"({"k":)";
    text += "null";
    return text + std::string(kMaxArgumentDepth, '}');
  }()));
  EXPECT_TRUE(objects.has_value());

  // One level over the limit, a thousand levels and 1 << 20 (1048576) levels must all get the same
  // message.
  for (size_t depth : {kMaxArgumentDepth + 1, size_t{1000}, size_t{1} << 20}) {
    auto deep = ParseCall(CallWithArgument(Nested(depth)));
    ASSERT_FALSE(deep.has_value()) << depth;
    EXPECT_EQ(deep.error().message(), "the call's arguments nest deeper than 64 levels");
  }
  // Depth anywhere in the message counts, and an unclosed one too.
  EXPECT_FALSE(ParseCall(R"({"id":1,"method":"a.b.c","args":[],"x":)" + Nested(70) + "}").has_value());
  // Two hundred unclosed brackets are not JSON, yet the depth error is reported instead of the
  // not-valid-JSON one.
  EXPECT_EQ(ParseCall(std::string(200, '[')).error().message(), "the call's arguments nest deeper than 64 levels");
  // Brackets inside a text argument are text.
  auto text = ParseCall(CallWithArgument('"' + std::string(500, '[') + '"'));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->args[0].get<std::string>(), std::string(500, '['));
}

TEST(ParseCall, MalformedCallsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each case breaks exactly one rule of a call's shape. The id must be a JSON integer; the
  // numeric string "1" is refused.
  for (const Case& c : {
           Case{"", "the call is not valid JSON"},
           Case{"{", "the call is not valid JSON"},
           Case{"[]", "the call is not a JSON object"},
           Case{R"({"id":"1","method":"a.b.c","args":[]})", "the call has no integer id"},
           Case{R"({"id":1,"args":[]})", "the call has no method text"},
           Case{R"({"id":1,"method":"a.b.c","args":{}})", "the call has no args list"},
       }) {
    auto call = ParseCall(c.text);
    ASSERT_FALSE(call.has_value()) << c.text;
    EXPECT_EQ(call.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velmarine::platform
