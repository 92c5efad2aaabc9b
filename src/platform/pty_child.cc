#include "platform/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/format.h"
#include "base/system_error.h"
#include "platform/current_user.h"

extern char** environ;

namespace velmarine::platform {
namespace {

// The program's path as execve needs it: argv0 itself when it holds a slash, else the
// first executable match on PATH.
Result<std::string> ResolveProgram(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) {
    if (access(argv0.c_str(), X_OK) != 0) return Fail(Sprintf("exec: %q: %s", argv0, ErrnoText(errno)));
    return argv0;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return Fail(Sprintf("exec: %q: executable file not found in $PATH", argv0));
}

std::vector<std::string> BuildEnvironment(const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    if (!overrides.contains(name)) env.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (value.has_value()) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

uint32_t ExitCode(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void ExecChild(const ChildSpec& spec, const char* path, char* const* argv, char* const* envp) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  setsid();
  if (spec.controlling_tty) ioctl(spec.stdin_fd, TIOCSCTTY, 0);
  dup2(spec.stdin_fd, STDIN_FILENO);
  dup2(spec.stdout_fd, STDOUT_FILENO);
  dup2(spec.stderr_fd, STDERR_FILENO);
  close_range(3, ~0U, 0);
  execve(path, argv, envp);
  _exit(127);
}

}  // namespace

Result<std::unique_ptr<PtyChild>> PtyChild::Spawn(const ChildSpec& spec) {
  if (spec.argv.empty()) return Fail("exec: no program given");
  ASSIGN_OR_RETURN(std::string path, ResolveProgram(spec.argv[0]));
  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = BuildEnvironment(spec.env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = fork();
  if (pid < 0) return Fail(Sprintf("exec: %q: %s", spec.argv[0], ErrnoText(errno)));
  if (pid == 0) ExecChild(spec, path.c_str(), argv.data(), envp.data());
  return std::unique_ptr<PtyChild>(new PtyChild(pid));
}

PtyChild::PtyChild(pid_t pid) : pid_(pid) {
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

PtyChild::~PtyChild() {
  Kill();
  if (pidfd_ >= 0) close(pidfd_);
}

bool PtyChild::Reap(bool block) {
  std::lock_guard lock(reap_mu_);
  if (reaped_) return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    exit_code_ = ExitCode(status);
    reaped_ = true;
  } else if (got < 0) {
    // Not our child any more (someone reaped it behind our back): nothing to wait for.
    exit_code_ = 1;
    reaped_ = true;
  }
  return reaped_;
}

Result<uint32_t> PtyChild::Wait(const ContextPtr& ctx) {
  constexpr int kPollMs = 100;
  while (true) {
    if (ctx && ctx->Done()) {
      return Fail(Errorf("wait canceled: %v", ctx->Err().value_or(Error("context canceled")).message()));
    }
    if (killed_.load()) return Fail("process already released");
    if (Reap(false)) {
      std::lock_guard lock(reap_mu_);
      return exit_code_;
    }
    if (pidfd_ >= 0) {
      pollfd pfd{.fd = pidfd_, .events = POLLIN, .revents = 0};
      poll(&pfd, 1, kPollMs);
    } else {
      usleep(kPollMs * 1000 / 5);
    }
  }
}

void PtyChild::Kill(pid_t extra_group) {
  if (killed_.exchange(true)) return;
  if (extra_group > 0 && extra_group != pid_) kill(-extra_group, SIGKILL);
  // The group, and the child itself in case it has not reached setsid yet.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Reap(true);
}

std::string DefaultShell() {
  if (std::string shell = GetEnv("SHELL"); !shell.empty()) return shell;
  if (std::string login = LoginShell(); !login.empty()) return login;
  return "/bin/sh";
}

}  // namespace velmarine::platform
