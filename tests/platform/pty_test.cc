#include "platform/pty.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_tree.h"
#include "tests/support/wait_for_file.h"

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;
using velmarine::testing::WaitForFile;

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

// True once no process of session sid is left (within ten seconds).
bool NothingLeftOf(pid_t sid) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (testing::SessionMembers(sid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Closing a terminal ends what runs on it the way a terminal emulator's closing does:
// an interactive shell and its jobs hear the hang-up, and whatever ignores it is killed
// once the grace period is over. The shell is a real interactive bash with job control;
// each case types its set-up, which ends by printing "ready" (and "job=PID" for a job
// started in the background).
TEST(Pty, CloseHangsUpTheShellAndItsJobsAndKillsWhatIgnoresIt) {
  struct Case {
    const char* name;
    std::string typed;  // DIR stands for the test's directory
    // Files in DIR the hang-up makes, each with the text it holds.
    std::vector<std::pair<std::string, std::string>> markers;
    bool killed_after_grace;  // something ignores the hang-up until it is killed
  };
  const std::string ready = "printf 'r%sady\\n' e";
  const std::string job = "printf 'j%sb=%s\\n' o $!";
  const Case cases[] = {
      // What a kill would lose: bash writes its history as it exits on the hang-up.
      {"the shell saves its history",
       "HISTFILE=DIR/history; echo remembered; " + ready,
       {{"history", "HISTFILE=DIR/history; echo remembered; " + ready + "\n"}},
       false},
      // Line editing off: bash 5.2 does not run a hang-up trap while its line editor reads.
      {"the shell traps the hang-up",
       "set +o emacs +o vi; trap 'echo hup > DIR/shell; exit 0' HUP; " + ready,
       {{"shell", "hup\n"}},
       false},
      {"a background job under job control hears it from the shell",
       "(trap 'echo hup > DIR/job; exit 0' HUP; while :; do sleep 1; done) & " + job + "; " + ready,
       {{"job", "hup\n"}},
       false},
      {"a foreground job hears it though the shell keeps it to itself",
       "trap 'echo hup > DIR/shell' HUP; "
       "sh -c 'trap \"echo hup > DIR/fg; exit 0\" HUP; echo re\"\"ady; while :; do sleep 1; done'",
       {{"fg", "hup\n"}},
       false},
      {"a background job that ignores it is killed", "trap '' HUP; sleep 1000 & " + job + "; " + ready, {}, true},
      {"a shell that ignores it and never reads the terminal is killed",
       "trap '' HUP; " + ready + "; while :; do sleep 1; done",
       {},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = std::filesystem::current_path() / ("hangup-" + std::to_string(n++));
    std::filesystem::remove_all(dir);  // nothing left from an earlier run
    std::filesystem::create_directories(dir);
    std::string typed = std::regex_replace(c.typed, std::regex("DIR"), dir.string());

    auto pty = Pty::Start({"bash", "--norc", "--noprofile", "-i"}, 120, 40);
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    const pid_t shell = (*pty)->Pid();
    ASSERT_TRUE((*pty)->Write(typed + "\n").has_value());
    std::string out = ReadUntil(**pty, "ready");
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    std::smatch job_pid;
    if (std::regex_search(out, job_pid, std::regex("job=([0-9]+)"))) {
      const pid_t job_id = std::stoi(job_pid[1]);
      EXPECT_EQ(testing::ProcessGroupOf(job_id), job_id) << "the job leads a group of its own";
    }

    auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE((*pty)->Close().has_value());
    auto took = std::chrono::steady_clock::now() - begun;
    for (const auto& [file, text] : c.markers) {
      EXPECT_EQ(WaitForFile(dir / file), std::regex_replace(text, std::regex("DIR"), dir.string())) << file;
    }
    EXPECT_TRUE(NothingLeftOf(shell)) << "left: " << testing::SessionMembers(shell).size();
    if (c.killed_after_grace) {
      EXPECT_GE(took, kHangUpGrace);
    }
    EXPECT_LT(took, kHangUpGrace + 10s);
  }
}

TEST(Pty, MissingProgramFailsToStart) {
  auto pty = Pty::Start({"velmarine-no-such-program"}, 80, 24);
  ASSERT_FALSE(pty.has_value());
  EXPECT_EQ(pty.error().message(), "exec: \"velmarine-no-such-program\": executable file not found in $PATH");
}

}  // namespace
}  // namespace velmarine::platform
