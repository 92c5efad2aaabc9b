#include "platform/pty.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;

// Reads from pty until the output holds needle or two seconds pass; returns all read.
std::string ReadUntil(Pty& pty, std::string_view needle) {
  std::string seen;
  std::array<char, 4096> buf{};
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto n = pty.Read(buf);
    if (!n.has_value() || *n == 0) break;
    seen.append(buf.data(), *n);
  }
  return seen;
}

// True once pid is gone or a zombie nobody needs to reap for us.
bool Ended(pid_t pid) {
  for (int i = 0; i < 40; ++i) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    auto close_paren = all.rfind(')');
    if (close_paren != std::string::npos && all.size() > close_paren + 2 && all[close_paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(Pty, ShellEchoesWhatIsTypedAndSeesItsTerminal) {
  auto pty = Pty::Start({"sh"}, 120, 40);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  ASSERT_TRUE((*pty)->Write("echo \"[$TERM] $((6*7))\"; stty size\n").has_value());
  std::string out = ReadUntil(**pty, "40 120");
  EXPECT_NE(out.find("[xterm-256color] 42"), std::string::npos) << out;
  EXPECT_NE(out.find("40 120"), std::string::npos) << out;

  ASSERT_TRUE((*pty)->Resize(100, 30).has_value());
  ASSERT_TRUE((*pty)->Write("stty size\n").has_value());
  out = ReadUntil(**pty, "30 100");
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  EXPECT_TRUE((*pty)->Close().has_value());
}

TEST(Pty, WaitReportsTheExitCodeAndReadsThenFail) {
  auto pty = Pty::Start({"sh", "-c", "echo bye; exit 7"}, 80, 24);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  auto code = (*pty)->Wait(Context::Background());
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, 7u);
  EXPECT_NE(ReadUntil(**pty, "bye").find("bye"), std::string::npos);
  std::array<char, 64> buf{};
  auto after = (*pty)->Read(buf);
  EXPECT_FALSE(after.has_value() && *after > 0);
}

TEST(Pty, CloseEndsBlockedReadAndWaitAndAChildThatIgnoresHangup) {
  auto pty = Pty::Start({"sh", "-c", "trap '' HUP; sleep 60 & echo \"child=$!\"; wait"}, 80, 24);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  std::string out = ReadUntil(**pty, "\n");
  auto at = out.find("child=");
  ASSERT_NE(at, std::string::npos) << out;
  pid_t sleeper = std::stoi(out.substr(at + 6));

  Result<size_t> read_result = 0;
  Result<uint32_t> wait_result = 0u;
  std::thread reader([&] {
    std::array<char, 64> buf{};
    do {
      read_result = (*pty)->Read(buf);
    } while (read_result.has_value() && *read_result > 0);
  });
  std::thread waiter([&] { wait_result = (*pty)->Wait(Context::Background()); });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE((*pty)->Close().has_value());
  reader.join();
  waiter.join();
  EXPECT_FALSE(read_result.has_value());
  EXPECT_FALSE(wait_result.has_value());
  EXPECT_TRUE(Ended(sleeper));
  EXPECT_TRUE((*pty)->Close().has_value());
  EXPECT_FALSE((*pty)->Write("x").has_value());
}

TEST(Pty, OutputWrittenBeforeTheChildEndedSurvivesClose) {
  auto pty = Pty::Start({"sh", "-c", "i=0; while [ $i -lt 300 ]; do echo line-$i; i=$((i+1)); done; echo END"}, 80, 24);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  std::string seen;
  std::thread reader([&] {
    std::array<char, 256> buf{};
    while (true) {
      auto n = (*pty)->Read(buf);
      if (!n.has_value() || *n == 0) return;
      seen.append(buf.data(), *n);
      std::this_thread::sleep_for(2ms);  // a reader slower than the writer
    }
  });
  ASSERT_TRUE((*pty)->Wait(Context::Background()).has_value());
  EXPECT_TRUE((*pty)->Close().has_value());
  reader.join();
  EXPECT_NE(seen.find("line-299\r\nEND"), std::string::npos) << seen.size();
}

TEST(Pty, WaitEndsWithTheContext) {
  auto pty = Pty::Start({"sleep", "30"}, 80, 24);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  auto ctx = Context::WithCancel(Context::Background());
  ctx->Cancel();
  auto code = (*pty)->Wait(ctx);
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().message(), "wait canceled: context canceled");
}

TEST(Pty, MissingProgramFailsToStart) {
  auto pty = Pty::Start({"velmarine-no-such-program"}, 80, 24);
  ASSERT_FALSE(pty.has_value());
  EXPECT_EQ(pty.error().message(), "exec: \"velmarine-no-such-program\": executable file not found in $PATH");
}

}  // namespace
}  // namespace velmarine::platform
