#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "tests/support/temp_home.h"

namespace velmarine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Result<ProcessResult> Shell(const std::string& script, const ProcessOptions& options = {}) {
  return RunProcess(Context::Background(), {"/bin/sh", "-c", script}, options);
}

// Whether pid names a live (not zombie) process.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] != 'Z';
}

TEST(RunProcess, CollectsBothStreamsAndExitCode) {
  auto result = Shell("echo out; echo err >&2; exit 3");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "out\n");
  EXPECT_EQ(result->stderr_text, "err\n");
  EXPECT_EQ(result->exit_code, 3);
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  auto result = RunProcess(Context::Background(), {"printf", "%s|", "a b", "$HOME", "; rm -rf x"});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "a b|$HOME|; rm -rf x|");
}

TEST(RunProcess, StdinRoundTripsAMebibyte) {
  std::string input;
  for (int i = 0; input.size() < (1 << 20); ++i) input += std::to_string(i) + "\n";
  ProcessOptions options;
  options.stdin_data = input;
  auto result = RunProcess(Context::Background(), {"cat"}, options);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_TRUE(result->stdout_text == input) << "got " << result->stdout_text.size() << " bytes";
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto result = Shell("head -c 3000000 /dev/zero; head -c 2500000 /dev/zero >&2; head -c 100 /dev/zero");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_text.size(), 3000100u);
  EXPECT_EQ(result->stderr_text.size(), 2500000u);
}

TEST(RunProcess, ProgramIgnoringItsInputIsNoError) {
  ProcessOptions options;
  options.stdin_data = std::string(4 << 20, 'x');
  auto result = Shell("exec 0<&-; echo done", options);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_text, "done\n");
  EXPECT_EQ(result->exit_code, 0);
}

TEST(RunProcess, SignalDeathIs128PlusSignal) {
  auto result = Shell("kill -TERM $$");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 128 + SIGTERM);
}

TEST(RunProcess, MissingProgramFailsWithExecMessage) {
  auto result = RunProcess(Context::Background(), {"velmarine-no-such-program", "x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), R"(exec: "velmarine-no-such-program": no such file or directory)");

  auto empty = RunProcess(Context::Background(), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "exec: no command");
}

TEST(RunProcess, NonExecutableFileFailsWithPermissionDenied) {
  testing::TempHome home;
  std::string script = home.path() + "/script.sh";
  ASSERT_TRUE(WriteFileAtomic(script, "#!/bin/sh\necho hi\n", 0644).has_value());
  auto result = RunProcess(Context::Background(), {script});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "exec: \"" + script + "\": permission denied");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  EXPECT_EQ(RunProcess(Context::Background(), {script}).value().stdout_text, "hi\n");
}

TEST(RunProcess, WorkingDirectoryAndEnvironmentOverlay) {
  testing::TempHome home;
  setenv("VELMARINE_TEST_KEPT", "kept", 1);
  setenv("VELMARINE_TEST_REPLACED", "old", 1);
  ProcessOptions options;
  options.working_dir = home.path();
  options.env = {{"VELMARINE_TEST_REPLACED", "new"}, {"VELMARINE_TEST_ADDED", "a b"}};
  auto result = Shell("pwd; echo \"$VELMARINE_TEST_KEPT|$VELMARINE_TEST_REPLACED|$VELMARINE_TEST_ADDED\"", options);
  unsetenv("VELMARINE_TEST_KEPT");
  unsetenv("VELMARINE_TEST_REPLACED");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->stdout_text, home.path() + "\nkept|new|a b\n");
}

TEST(RunProcess, MissingWorkingDirectoryFails) {
  ProcessOptions options;
  options.working_dir = "/nonexistent/velmarine";
  auto result = Shell("true", options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "chdir /nonexistent/velmarine: no such file or directory");
}

TEST(RunProcess, CancelKillsTheProcessGroupAndReturnsPromptly) {
  auto ctx = Context::WithCancel(Context::Background());
  testing::TempHome home;
  std::string pid_file = home.path() + "/pid";
  std::thread canceller([&] {
    // Cancel once the background sleep has written its pid.
    while (!ReadFile(pid_file).has_value() || ReadFile(pid_file)->empty()) std::this_thread::sleep_for(5ms);
    ctx->Cancel();
  });
  auto start = Clock::now();
  auto result = RunProcess(ctx, {"/bin/sh", "-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", pid_file});
  auto elapsed = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kContextCanceled));
  EXPECT_LT(elapsed, 20s);
  pid_t grandchild = std::stoi(ReadFile(pid_file).value());
  for (int i = 0; i < 200 && Alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Alive(grandchild)) << "the background sleep survived";
}

TEST(RunProcess, DeadlineEndsAProgramThatClosedItsOutput) {
  auto ctx = Context::WithTimeout(Context::Background(), 200ms);
  auto start = Clock::now();
  auto result = RunProcess(ctx, {"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kDeadlineExceeded));
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(RunProcess, EndedContextStartsNothing) {
  testing::TempHome home;
  auto ctx = Context::WithCancel(Context::Background());
  ctx->Cancel();
  std::string marker = home.path() + "/ran";
  auto result = RunProcess(ctx, {"/bin/sh", "-c", "touch \"$1\"", "sh", marker});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kContextCanceled));
  EXPECT_FALSE(ReadFile(marker).has_value());
}

TEST(ExecCandidates, FollowsPathAsExecvpDoes) {
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", "/opt/bin::/usr/bin", 1);
  EXPECT_EQ(ExecCandidates("tool"), (std::vector<std::string>{"/opt/bin/tool", "tool", "/usr/bin/tool"}));
  EXPECT_EQ(ExecCandidates("./tool"), (std::vector<std::string>{"./tool"}));
  unsetenv("PATH");
  EXPECT_EQ(ExecCandidates("tool"), (std::vector<std::string>{"/usr/local/bin/tool", "/usr/bin/tool", "/bin/tool"}));
  if (old != nullptr) setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmarine
