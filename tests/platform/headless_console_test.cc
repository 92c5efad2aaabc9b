/*
 * Drives an interactive sh through a HeadlessConsole pseudo-terminal and reads its screen back as
 * rows of text. The tests cover typed input with a backspace, pid lookup before and after Close,
 * and which rows are marked as continuing the row above. They also check that end-of-input ends
 * the shell. Output arrives asynchronously, so ScreenWhen and the case loop poll the screen until
 * the expected text appears or 5 s pass.
 */
#include "platform/headless_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;

// The screen's rows joined by "\n", once some row satisfies pred (or after five seconds).
template <typename Pred>
std::string ScreenWhen(const HeadlessConsole& console, Pred pred) {
  std::string text;
  // Polls every 20 ms for up to 5 s. The last screen's text is returned even when pred never
  // matched, so the caller's failure messages show what was there.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    ConsoleScreen screen = console.Screen();
    text.clear();
    bool found = false;
    for (const std::string& line : screen.lines) {
      text += line + "\n";
      found = found || pred(line);
    }
    if (found) break;
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

bool StartsWith(const std::string& line, std::string_view prefix) {
  return line.starts_with(prefix);
}

TEST(HeadlessConsole, TypedCommandRunsAndItsOutputIsOnTheScreen) {
  auto console = HeadlessConsole::Start({"sh", "-i"}, 120, 40);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  // A started console can be found by its shell's pid until it is closed.
  EXPECT_EQ(HeadlessConsole::Find((*console)->Pid()), *console);
  // A typo erased with backspace; the line feeds of printf start at column 0.
  ASSERT_TRUE((*console)->Type("printf 'aa\\nbb\\n'; echo hellp\x7fo\r").has_value());
  std::string text = ScreenWhen(**console, [](const std::string& l) { return StartsWith(l, "hello"); });
  // Rows are padded with blanks to the full width, hence the space matched after "aa", "bb" and
  // "hello".
  EXPECT_NE(text.find("aa "), std::string::npos) << text;
  EXPECT_NE(text.find("\nbb "), std::string::npos) << text;
  EXPECT_NE(text.find("\nhello "), std::string::npos) << text;
  EXPECT_NE(text.find("echo hello"), std::string::npos) << "typed text is echoed: " << text;

  ConsoleScreen screen = (*console)->Screen();
  EXPECT_EQ(screen.cols, 120);
  // All 40 rows are present even though most are blank.
  ASSERT_EQ(screen.lines.size(), 40u);
  (*console)->Close();
  EXPECT_EQ(HeadlessConsole::Find((*console)->Pid()), nullptr);
  // Typing after Close fails instead of reaching the shell.
  EXPECT_FALSE((*console)->Type("echo late\r").has_value());
}

// The screen's rows joined into lines where a row continues the one above, each without
// trailing blanks, up to and including the row that starts with marker.
std::vector<std::string> LinesUpTo(const ConsoleScreen& screen, std::string_view marker) {
  std::vector<std::string> lines;
  for (size_t row = 0; row < screen.lines.size(); ++row) {
    // A continued row is appended to the line above. Row 0 has nothing above it, so its flag is
    // not consulted.
    if (row > 0 && screen.continued[row]) {
      lines.back() += screen.lines[row];
    } else {
      // A new line is not started once the previous line begins with marker, but rows continuing
      // the marker row are still joined. For example, with "end" on row 5, a non-continued row 6
      // stops the loop.
      if (!lines.empty() && lines.back().starts_with(marker)) break;
      lines.push_back(screen.lines[row]);
    }
  }
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return lines;
}

// Which rows continue the row above is what the shell printed, not where the rows end.
TEST(HeadlessConsole, RowsTheTextWrappedOverAreMarkedAsContinued) {
  struct Case {
    std::string name;
    std::string command;  // run after the screen is cleared; "end" is echoed after it
    std::vector<std::string> want;
  };
  // Nineteen a's leave one free column on a 20-wide row. The two-column character cannot fit
  // there, moves to the next row, and must still be joined as one line.
  const std::string a19(19, 'a');
  // Each case runs on a 20 by 12 screen. '%050d' fills rows of 20, 20 and 10 characters that must
  // join into one line, and '%020d' fills one row exactly, so the following "next" must not be
  // marked continued.
  const std::vector<Case> cases = {
      {"a line longer than the row", "printf '%050d\\n' 7", {std::string(49, '0') + "7"}},
      {"a line over exactly two rows, then the next",
       "printf '%040d\\nnext\\n' 1",
       {std::string(39, '0') + "1", "next"}},
      {"a line exactly as wide as the row", "printf '%020d\\nnext\\n' 2", {std::string(19, '0') + "2", "next"}},
      {"blanks at the wrap", "printf 'aaaaaaaaaaaaaaaaaaa bbb  c\\n'", {a19 + " bbb  c"}},
      {"a wide character that does not fit", "printf 'aaaaaaaaaaaaaaaaaaa\\346\\227\\245x\\n'", {a19 + "日x"}},
      {"a line wrapped at the bottom, scrolling",
       "i=0; while [ $i -lt 14 ]; do echo l$i; i=$((i+1)); done; printf '%045d\\n' 3",
       {"l7", "l8", "l9", "l10", "l11", "l12", "l13", std::string(44, '0') + "3"}},
      {"a wrapped line scrolled up with its rows",
       "echo top; printf '%030d\\n' 4; i=1; while [ $i -le 8 ]; do echo x$i; i=$((i+1)); done",
       {std::string(29, '0') + "4", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8"}},
      {"lines written over an erased wrapped line",
       "printf '%050d\\n' 5; printf '\\033[2J\\033[H'; echo one; echo two",
       {"one", "two"}},
      {"a line that does not wrap when auto-wrap is off",
       "printf '\\033[?7l%030d\\033[?7h\\nnext\\n' 6",
       {std::string(19, '0') + "6", "next"}},
      {"a combining accent arriving later, at the first column",
       "echo first; printf e; sleep 0.3; printf '\\314\\201x\\n'",
       {"first", "e\u0301x"}},
  };
  for (const Case& c : cases) {
    // A fresh shell for each case, so no output or wrap state carries over between cases.
    auto console = HeadlessConsole::Start({"sh", "-i"}, 20, 12);
    ASSERT_TRUE(console.has_value()) << console.error().message();
    // Clearing and homing the screen also erases the echoed command line, so row 0 holds the
    // case's first output. The trailing "end" marks where the case's lines stop.
    ASSERT_TRUE((*console)->Type("printf '\\033[2J\\033[H'; " + c.command + "; echo end\r").has_value());
    std::vector<std::string> lines;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      lines = LinesUpTo((*console)->Screen(), "end");
      // Done once the last collected line is exactly "end", which means the shell has printed it.
      if (!lines.empty() && lines.back() == "end") break;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> want = c.want;
    want.emplace_back("end");
    EXPECT_EQ(lines, want) << c.name;
    (*console)->Close();
  }
}

TEST(HeadlessConsole, EndOfInputEndsTheShell) {
  auto console = HeadlessConsole::Start({"sh", "-i"}, 80, 24);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  // Ctrl-D (0x04) at an empty prompt is end of input, so the interactive shell exits.
  ASSERT_TRUE((*console)->Type("\x04").has_value());
  // The context gives up after 5 s; the shell must exit with code 0.
  auto ctx = Context::WithTimeout(Context::Background(), 5s);
  auto code = (*console)->Wait(ctx);
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace velmarine::platform
