/*
 * Checks the tmux control-mode text helpers with tables of input and expected output.
 * ControlCommandLine turns an argument list into a single command line. ParseBlockMarker
 * recognises %begin, %end and %error lines and tells whether one closes another.
 * OutputNotificationPane takes the pane id from output notifications.
 */
#include "services/capture/tmux_control_protocol.h"

#include <gtest/gtest.h>

namespace velmarine::capture {
namespace {

TEST(TmuxControlProtocol, CommandLinesQuoteEveryArgumentForTmuxsParser) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"capture-pane", "-p", "-J", "-t", "%5"}, R"("capture-pane" "-p" "-J" "-t" "%5")"},
      {{"send-keys", "-l", "--", ""}, R"("send-keys" "-l" "--" "")"},
      {{"x", "say \"hi\" to $USER \\ ~ ; #{pane_id} {x} 'q'"},
       R"("x" "say \"hi\" to \$USER \\ ~ ; #{pane_id} {x} 'q'")"},
      {{"x", "line\nnext\r\t\x01\x7f"}, R"("x" "line\012next\015\011\001\177")"},
      {{"x", "caf\xc3\xa9"}, R"("x" "caf\303\251")"},
      {{"x", std::string("ab\0cd", 5)}, R"("x" "ab")"},
  };
  for (const Case& c : cases) EXPECT_EQ(ControlCommandLine(c.args), c.line) << c.line;
}

// A marker is the exact keyword, one space and exactly three fields; a missing or extra field, a
// doubled space, a longer keyword or text before the % all give nullopt.
TEST(TmuxControlProtocol, BlockMarkersNeedAllThreeFields) {
  using Kind = ControlBlockMarker::Kind;
  struct Case {
    std::string line;
    std::optional<Kind> kind;
  };
  const std::vector<Case> cases = {
      {"%begin 1797418996 273 1", Kind::kBegin},
      {"%end 1797418996 273 1", Kind::kEnd},
      {"%error 1797418996 273 0", Kind::kError},
      {"%begin 1797418996 273", std::nullopt},
      {"%end 1797418996 273 1 extra", std::nullopt},
      {"%end  1797418996 273 1", std::nullopt},
      {"%ending 1 2 3", std::nullopt},
      {"%output %1 %end 1 2 3", std::nullopt},
      {"end 1 2 3", std::nullopt},
  };
  for (const Case& c : cases) {
    auto marker = ParseBlockMarker(c.line);
    ASSERT_EQ(marker.has_value(), c.kind.has_value()) << c.line;
    if (marker) {
      EXPECT_EQ(marker->kind, *c.kind) << c.line;
    }
  }
  auto begin = ParseBlockMarker("%begin 10 20 1");
  ASSERT_TRUE(begin.has_value());
  // %end or %error closes a %begin with equal first and second fields; changing either field, or
  // another %begin, does not close it.
  EXPECT_TRUE(ParseBlockMarker("%end 10 20 1")->Closes(*begin));
  EXPECT_TRUE(ParseBlockMarker("%error 10 20 1")->Closes(*begin));
  EXPECT_FALSE(ParseBlockMarker("%end 10 21 1")->Closes(*begin));
  EXPECT_FALSE(ParseBlockMarker("%end 11 20 1")->Closes(*begin));
  EXPECT_FALSE(ParseBlockMarker("%begin 10 20 1")->Closes(*begin));
}

// Both %output and %extended-output give the id after the keyword, even with empty text; an id
// must start with %, so @3 or a longer keyword gives nullopt.
TEST(TmuxControlProtocol, OutputNotificationsNameTheirPane) {
  EXPECT_EQ(OutputNotificationPane("%output %3 hello\\015\\012"), "%3");
  EXPECT_EQ(OutputNotificationPane("%output %12 "), "%12");
  EXPECT_EQ(OutputNotificationPane("%extended-output %4 120 : x"), "%4");
  EXPECT_EQ(OutputNotificationPane("%outputs %3 x"), std::nullopt);
  EXPECT_EQ(OutputNotificationPane("%output @3 x"), std::nullopt);
  EXPECT_EQ(OutputNotificationPane("%window-close @3"), std::nullopt);
}

}  // namespace
}  // namespace velmarine::capture
