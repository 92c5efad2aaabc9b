#include "platform/pty_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/process_tree.h"

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;

// Each behaviour holds with a process descriptor and with the process id alone.
class PtyChildTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::current_path() / ("child-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
  }

  // Starts argv with its standard streams on /dev/null.
  std::unique_ptr<PtyChild> Start(const std::vector<std::string>& argv) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    EXPECT_GE(null, 0);
    ChildSpec spec;
    spec.argv = argv;
    spec.env = {{"DIR", dir_.string()}};
    spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = null;
    spec.process_descriptor = GetParam();
    auto child = PtyChild::Spawn(spec);
    close(null);
    EXPECT_TRUE(child.has_value()) << child.error().message();
    if (!child.has_value()) return nullptr;
    EXPECT_EQ((*child)->has_process_descriptor(), GetParam());
    return std::move(*child);
  }

  // The text of file name in the test's directory once it ends in a newline (or after
  // ten seconds); empty when it never appeared.
  std::string WaitForFile(const std::string& name) {
    std::string text;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      std::ifstream in(dir_ / name);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (text.ends_with('\n')) return text;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }

  std::filesystem::path dir_;
  static inline int counter_ = 0;
};

char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || line.size() < close + 3 ? '\0' : line[close + 2];
}

TEST_P(PtyChildTest, WaitLeavesTheChildUnreapedUntilEndReapsIt) {
  auto child = Start({"sh", "-c", "exit 3"});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  auto code = child->Wait(Context::Background());
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, 3u);
  EXPECT_EQ(*child->Wait(Context::Background()), 3u) << "an ended child answers its code again";
  // Still a zombie: its id cannot name another process yet, so signalling it is safe.
  EXPECT_EQ(StateOf(pid), 'Z');
  EXPECT_TRUE(child->Signal(0).has_value());

  child->End(0, 0ms);
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "End has reaped the child";
  EXPECT_EQ(errno, ECHILD);
  auto after = child->Wait(Context::Background());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "process already released");
}

TEST_P(PtyChildTest, AReapedChildIsNeverSignalledAgain) {
  auto child = Start({"sh", "-c", "exit 0"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Wait(Context::Background()).has_value());
  child->End(0, 0ms);

  // An unrelated process that reports every signal it gets. Whether or not it received
  // the reaped child's id, nothing meant for the child may reach it.
  auto other = Start({"sh", "-c",
                      "for s in HUP INT TERM USR1 CONT; do trap \"echo $s >> $DIR/got\" $s; done; echo up > $DIR/up; "
                      "while :; do sleep 0.05; done"});
  ASSERT_TRUE(other);
  ASSERT_EQ(WaitForFile("up"), "up\n");
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGCONT, 0}) {
    Status sent = child->Signal(sig);
    ASSERT_FALSE(sent.has_value()) << "signal " << sig;
    EXPECT_EQ(sent.error().message(), "process already reaped");
  }
  child->End(0, 0ms);  // a second End does nothing
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "got")) << WaitForFile("got");
  const char state = StateOf(other->pid());
  EXPECT_TRUE(state != '\0' && state != 'Z') << "the other process runs on, state " << state;
  other->End(0, 0ms);
}

TEST_P(PtyChildTest, EndHangsUpAndGivesTheSessionItsGrace) {
  struct Case {
    const char* name;
    const char* script;  // writes "up" once its traps are set
    bool exits_on_hangup;
  };
  // A session that ends of the hang-up is given far longer than it needs, so that an End
  // that returns early shows it did not sit the grace period out; one that ignores the
  // hang-up is given a short one.
  constexpr auto kLongGrace = 10s;
  constexpr auto kShortGrace = 1s;
  const Case cases[] = {
      {"traps the hang-up and exits", "trap 'echo hup > $DIR/hup; exit 0' HUP; sleep 30 & echo up > $DIR/up; wait",
       true},
      {"dies of the hang-up", "sleep 30 & echo up > $DIR/up; wait", true},
      {"ignores the hang-up", "trap '' HUP; sleep 30 & echo up > $DIR/up; wait", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "up");
    std::filesystem::remove(dir_ / "hup");
    auto child = Start({"sh", "-c", c.script});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    ASSERT_EQ(WaitForFile("up"), "up\n");
    ASSERT_EQ(testing::SessionMembers(pid).size(), 2u) << "the shell and its sleep";

    const std::chrono::milliseconds grace = c.exits_on_hangup ? kLongGrace : kShortGrace;
    auto begun = std::chrono::steady_clock::now();
    child->End(0, grace);
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_TRUE(testing::SessionMembers(pid).empty()) << "nothing of the session is left";
    if (c.exits_on_hangup) {
      EXPECT_LT(took, grace) << "the session ended of the hang-up";
    } else {
      EXPECT_GE(took, grace) << "killed only once the grace period had passed";
    }
    if (std::string(c.script).find("$DIR/hup") != std::string::npos) {
      EXPECT_EQ(WaitForFile("hup"), "hup\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signalling, PtyChildTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ProcessDescriptor" : "ProcessIdOnly";
                         });

}  // namespace
}  // namespace velmarine::platform
