// The process hardening, applied in a child of the test so the test process keeps its
// own settings.
#include "platform/process_hardening.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velmarine::platform {
namespace {

// Runs check in a forked child after HardenProcess; its exit status is the number of the
// first check that failed, 0 when all held.
int InHardenedChild(int (*check)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!HardenProcess().has_value()) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HardenProcess, NoCoreFileAndNotDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "the test process starts dumpable";
  EXPECT_EQ(InHardenedChild([] {
              if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 1;
              struct rlimit core {};
              if (::getrlimit(RLIMIT_CORE, &core) != 0) return 2;
              if (core.rlim_cur != 0 || core.rlim_max != 0) return 3;
              // The hard limit cannot be raised again, even to what it was.
              const struct rlimit raise {
                RLIM_INFINITY, RLIM_INFINITY
              };
              if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &raise) == 0) return 4;
              // Hardening twice is harmless.
              if (!HardenProcess().has_value()) return 5;
              return 0;
            }),
            0);
}

TEST(HardenProcess, ProgramsStartedAfterwardInheritTheZeroCoreLimit) {
  // A shell the program starts cannot raise its core limit either.
  EXPECT_EQ(InHardenedChild([] {
              int pipe_fds[2];
              if (::pipe(pipe_fds) != 0) return 1;
              const pid_t grandchild = ::fork();
              if (grandchild == 0) {
                ::dup2(pipe_fds[1], STDOUT_FILENO);
                ::execl("/bin/sh", "sh", "-c", "ulimit -c; ulimit -H -c", static_cast<char*>(nullptr));
                ::_exit(127);
              }
              ::close(pipe_fds[1]);
              std::string out;
              char buf[64];
              for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
              int status = 0;
              ::waitpid(grandchild, &status, 0);
              return out == "0\n0\n" ? 0 : 2;
            }),
            0);
}

}  // namespace
}  // namespace velmarine::platform
