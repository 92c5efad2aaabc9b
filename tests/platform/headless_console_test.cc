#include "platform/headless_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;

// The screen's rows joined by "\n", once some row satisfies pred (or after five seconds).
template <typename Pred>
std::string ScreenWhen(const HeadlessConsole& console, Pred pred) {
  std::string text;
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
  EXPECT_EQ(HeadlessConsole::Find((*console)->Pid()), *console);
  // A typo erased with backspace; the line feeds of printf start at column 0.
  ASSERT_TRUE((*console)->Type("printf 'aa\\nbb\\n'; echo hellp\x7fo\r").has_value());
  std::string text = ScreenWhen(**console, [](const std::string& l) { return StartsWith(l, "hello"); });
  EXPECT_NE(text.find("aa "), std::string::npos) << text;
  EXPECT_NE(text.find("\nbb "), std::string::npos) << text;
  EXPECT_NE(text.find("\nhello "), std::string::npos) << text;
  EXPECT_NE(text.find("echo hello"), std::string::npos) << "typed text is echoed: " << text;

  ConsoleScreen screen = (*console)->Screen();
  EXPECT_EQ(screen.cols, 120);
  ASSERT_EQ(screen.lines.size(), 40u);
  (*console)->Close();
  EXPECT_EQ(HeadlessConsole::Find((*console)->Pid()), nullptr);
  EXPECT_FALSE((*console)->Type("echo late\r").has_value());
}

TEST(HeadlessConsole, EndOfInputEndsTheShell) {
  auto console = HeadlessConsole::Start({"sh", "-i"}, 80, 24);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  ASSERT_TRUE((*console)->Type("\x04").has_value());
  auto ctx = Context::WithTimeout(Context::Background(), 5s);
  auto code = (*console)->Wait(ctx);
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace velmarine::platform
