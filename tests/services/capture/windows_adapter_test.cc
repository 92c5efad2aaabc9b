#include "services/capture/windows_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "platform/headless_console.h"
#include "tests/services/capture/long_keys.h"

namespace velmarine::capture {
namespace {

using namespace std::chrono_literals;

std::string TabOf(const platform::HeadlessConsole& console) {
  return Sprintf("windows:%d", console.Pid());
}

TEST(WindowsAdapter, TabIdsParseLikeTheirFormat) {
  struct Case {
    std::string id;
    std::string want;  // the pid, or the error
  };
  for (const Case& c : {Case{"windows:42", "42"}, Case{"windows:42x", "42"}, Case{"windows:abc", "expected integer"},
                        Case{"windows:", "expected integer"}, Case{"tmux:%1", "input does not match format"}}) {
    auto pid = ParseConsoleTabId(c.id);
    EXPECT_EQ(pid.has_value() ? std::to_string(*pid) : pid.error().message(), c.want) << c.id;
  }
}

TEST(WindowsAdapter, ReadsAndTypesOnlyIntoAllowedConsoles) {
  auto console = platform::HeadlessConsole::Start({"sh", "-i"}, 120, 30);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  WindowsAdapter adapter;
  const std::string tab = TabOf(**console);
  const auto pid = static_cast<uint32_t>((*console)->Pid());
  EXPECT_FALSE(adapter.GetCapturedContent(tab).has_value());
  EXPECT_FALSE(adapter.WriteInput(Context::Background(), PaneInfo{.id = tab}, "ls\n").has_value());
  EXPECT_TRUE(adapter.WriteInput(Context::Background(), PaneInfo{.id = tab}, "").has_value())
      << "empty text succeeds without looking at the console";

  adapter.AddAllowedPid(pid);
  auto panes = adapter.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value());
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_EQ((*panes)[0].id, tab);
  EXPECT_EQ((*panes)[0].display_name, Sprintf("Terminal %d", pid));

  // A line feed is Enter: the command runs.
  ASSERT_TRUE(adapter.WriteInput(Context::Background(), PaneInfo{.id = tab}, "echo \"hi-$((40+2))\"\n").has_value());
  std::string text;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    text = adapter.GetCapturedContent(tab).value_or("");
    if (text.find("hi-42\n") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(text.find("hi-42\n"), std::string::npos) << text;
  size_t lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    ++lines;
    EXPECT_TRUE(at == 0 || text[at - 1] != ' ') << "trailing blanks are removed";
  }
  EXPECT_EQ(lines, 30u);
  EXPECT_EQ(text.back(), '\n');

  adapter.RemoveAllowedPid(pid);
  auto refused = adapter.GetCapturedContent(tab);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), Sprintf("process %d is not a console of this program", pid));
}

// A key longer than the console is wide wraps over rows; the capture joins them into the
// printed line, so the key is redacted whole and no piece of it is left.
TEST(WindowsAdapter, KeysWrappedOverRowsAreRedactedWhole) {
  for (int width : {40, 80, 120}) {
    auto console = platform::HeadlessConsole::Start({"sh", "-i"}, width, 40);
    ASSERT_TRUE(console.has_value()) << console.error().message();
    WindowsAdapter adapter;
    const std::string tab = TabOf(**console);
    adapter.AddAllowedPid(static_cast<uint32_t>((*console)->Pid()));
    const auto keys = testing::LongKeys();
    std::string command;
    for (const auto& key : keys) command += "k=" + key.secret + "; echo \"key: $k\"; ";
    // The typed command holds the keys too: clear the screen so only the output is read.
    ASSERT_TRUE(adapter
                    .WriteInput(Context::Background(), PaneInfo{.id = tab},
                                "printf '\\033[2J\\033[H'; " + command + "echo done-$((1+1))\n")
                    .has_value());
    std::string text;
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      text = adapter.GetCapturedContent(tab).value_or("");
      if (text.find("\ndone-2\n") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    std::string want;
    for (const auto& key : keys) want += "key: [REDACTED:" + key.kind + "]\n";
    EXPECT_TRUE(text.starts_with(want + "done-2\n")) << width << " columns:\n" << text;
    for (const auto& key : keys) {
      EXPECT_EQ(testing::LeakedPiece(text, key.secret), "") << width << " columns, " << key.kind;
    }
    (*console)->Close();
  }
}

// A program that draws a long line itself, row by row with cursor moves (as full-screen
// programs do), leaves no wrap mark; a key it split over two rows is still redacted whole.
TEST(WindowsAdapter, KeysDrawnRowByRowAreRedactedWhole) {
  auto console = platform::HeadlessConsole::Start({"sh", "-i"}, 80, 40);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  WindowsAdapter adapter;
  const std::string tab = TabOf(**console);
  adapter.AddAllowedPid(static_cast<uint32_t>((*console)->Pid()));
  const auto keys = testing::LongKeys();
  // Each key is drawn in pieces of 60 characters, one row each (no row is full, so no
  // wrap happens), with a blank row after it (a word starting the row after a key would
  // be taken for more of it); the screen is cleared first so that only what was drawn is
  // read, not the typed command.
  std::string draw = "printf '\\033[2J";
  int row = 1;
  for (const auto& key : keys) {
    for (size_t at = 0; at < key.secret.size(); at += 60, ++row) {
      draw += Sprintf("\\033[%d;1H%s%s", row, at == 0 ? "key: " : "", key.secret.substr(at, 60));
    }
    ++row;
  }
  draw += Sprintf("\\033[%d;1Hdone-2\\n'\n", row);
  ASSERT_TRUE(adapter.WriteInput(Context::Background(), PaneInfo{.id = tab}, draw).has_value());
  std::string text;
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    text = adapter.GetCapturedContent(tab).value_or("");
    if (text.find("\ndone-2\n") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(text.find("\ndone-2\n"), std::string::npos) << text;
  for (const auto& key : keys) {
    EXPECT_NE(text.find("key: [REDACTED:" + key.kind + "]"), std::string::npos) << key.kind << ":\n" << text;
    EXPECT_EQ(testing::LeakedPiece(text, key.secret), "") << key.kind;
  }
  (*console)->Close();
}

TEST(WindowsAdapter, ImplausibleScreenSizeReadsAsEmpty) {
  auto console = platform::HeadlessConsole::Start({"sh", "-i"}, 501, 10);
  ASSERT_TRUE(console.has_value()) << console.error().message();
  WindowsAdapter adapter;
  adapter.AddAllowedPid(static_cast<uint32_t>((*console)->Pid()));
  auto text = adapter.GetCapturedContent(TabOf(**console));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "");
}

TEST(WindowsAdapter, AllowedButEndedConsoleFailsToAttach) {
  auto console = platform::HeadlessConsole::Start({"sh", "-i"}, 80, 24);
  ASSERT_TRUE(console.has_value());
  WindowsAdapter adapter;
  auto pid = static_cast<uint32_t>((*console)->Pid());
  adapter.AddAllowedPid(pid);
  (*console)->Close();
  auto text = adapter.GetCapturedContent(TabOf(**console));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), Sprintf("AttachConsole failed for PID %d", pid));
}

}  // namespace
}  // namespace velmarine::capture
