#include "platform/pty_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// The exit code of an ended child as waitid reports it.
uint32_t ExitCode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128u + static_cast<uint32_t>(info.si_status);
  return 1;
}

int OpenProcessDescriptor(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int SignalDescriptor(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

struct ProcessStat {
  char state = 0;
  pid_t group = 0;
  pid_t session = 0;
};

std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char line[512];
  ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  line[n] = '\0';
  // "pid (comm) state ppid pgrp session ...": comm may hold spaces and parentheses, so
  // the fields are read after the last ')'.
  const char* after_name = std::strrchr(line, ')');
  ProcessStat stat;
  int parent = 0;
  if (after_name == nullptr ||
      std::sscanf(after_name + 1, " %c %d %d %d", &stat.state, &parent, &stat.group, &stat.session) != 4) {
    return std::nullopt;
  }
  return stat;
}

// Calls fn(pidfd, stat) for every process in session sid that /proc lists. Each is held
// by a process descriptor opened before its stat is read and found still unreaped after,
// so the stat is that process's own even while ids are being reused, and a signal sent
// through the descriptor reaches only it. The caller must keep sid reserved (its leader
// unreaped). False when /proc cannot be read.
template <typename Fn>
bool ForEachInSession(pid_t sid, Fn fn) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    // A cheap look first: most processes are not in the session.
    std::optional<ProcessStat> seen = ReadProcessStat(static_cast<pid_t>(pid));
    if (!seen.has_value() || seen->session != sid) continue;
    int fd = OpenProcessDescriptor(static_cast<pid_t>(pid));
    if (fd < 0) continue;
    std::optional<ProcessStat> stat = ReadProcessStat(static_cast<pid_t>(pid));
    if (stat.has_value() && stat->session == sid && SignalDescriptor(fd, 0) == 0) fn(fd, *stat);
    close(fd);
  }
  closedir(proc);
  return true;
}

bool ProcessEnded(const ProcessStat& stat) {
  return stat.state == 'Z' || stat.state == 'X';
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
  // Nobody but us reaps the child, so until we do, pid names it.
  int pidfd = spec.process_descriptor ? OpenProcessDescriptor(pid) : -1;
  return std::unique_ptr<PtyChild>(new PtyChild(pid, pidfd));
}

PtyChild::PtyChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

PtyChild::~PtyChild() {
  End(0, std::chrono::milliseconds(0));  // nothing more when the child was ended before
  if (pidfd_ >= 0) close(pidfd_);
}

std::optional<uint32_t> PtyChild::PeekExit() {
  if (exit_code_.has_value()) return exit_code_;
  siginfo_t info{};
  int rc = 0;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid == pid_) {
    exit_code_ = ExitCode(info);
  } else if (rc < 0) {
    // Not our child any more (someone reaped it behind our back): its id is not ours to
    // signal, and there is nothing to wait for.
    exit_code_ = 1;
    reaped_ = true;
  }
  return exit_code_;
}

bool PtyChild::AwaitExit(std::chrono::steady_clock::time_point deadline) {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (PeekExit().has_value()) return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto slice = std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now);
    if (pidfd_ >= 0) {
      pollfd pfd{.fd = pidfd_, .events = POLLIN, .revents = 0};
      poll(&pfd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(slice, kPoll / 5));
    }
  }
}

Result<uint32_t> PtyChild::Wait(const ContextPtr& ctx) {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  while (true) {
    if (ctx && ctx->Done()) {
      return Fail(Errorf("wait canceled: %v", ctx->Err().value_or(Error("context canceled")).message()));
    }
    {
      std::lock_guard lock(mu_);
      if (ending_) return Fail("process already released");
    }
    if (AwaitExit(std::chrono::steady_clock::now() + kPoll)) {
      std::lock_guard lock(mu_);
      if (ending_) return Fail("process already released");
      return *exit_code_;
    }
  }
}

bool PtyChild::Ended() {
  std::lock_guard lock(mu_);
  return PeekExit().has_value();
}

Status PtyChild::Signal(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_) return Fail("process already reaped");
  int rc = pidfd_ >= 0 ? SignalDescriptor(pidfd_, sig) : kill(pid_, sig);
  if (rc != 0) return Fail(Sprintf("signal: %s", ErrnoText(errno)));
  return Ok();
}

bool PtyChild::SignalSession(int sig, const std::vector<pid_t>& groups, bool whole_session) {
  {
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    // The child's group carries the child's id, which stays ours while the child is
    // unreaped; one call reaches the whole group even while it forks. Before the child's
    // setsid there is no such group yet: then the child itself is signalled.
    if (kill(-pid_, sig) != 0 && errno == ESRCH) (void)(pidfd_ >= 0 ? SignalDescriptor(pidfd_, sig) : kill(pid_, sig));
    // Without process descriptors another group can be reached only by its id.
    for (pid_t group : groups) {
      if (pidfd_ < 0 && group != pid_) (void)kill(-group, sig);
    }
  }
  if (pidfd_ >= 0) {
    (void)ForEachInSession(pid_, [&](int fd, const ProcessStat& stat) {
      if (stat.group == pid_) return;  // reached above
      if (whole_session || std::find(groups.begin(), groups.end(), stat.group) != groups.end()) {
        (void)SignalDescriptor(fd, sig);
      }
    });
  }
  return true;
}

bool PtyChild::SessionAlive() {
  if (pidfd_ >= 0) {
    bool alive = false;
    if (ForEachInSession(pid_, [&](int /*fd*/, const ProcessStat& stat) { alive = alive || !ProcessEnded(stat); })) {
      return alive;
    }
  }
  std::lock_guard lock(mu_);
  return !PeekExit().has_value();
}

void PtyChild::Reap() {
  (void)AwaitExit(std::chrono::steady_clock::time_point::max());
  std::lock_guard lock(mu_);
  if (reaped_) return;
  pid_t got = 0;
  do {
    got = waitpid(pid_, nullptr, WNOHANG);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
}

std::vector<pid_t> PtyChild::Groups() const {
  std::vector<pid_t> groups = {pid_};
  if (extra_group_ > 0 && extra_group_ != pid_) groups.push_back(extra_group_);
  return groups;
}

bool PtyChild::HangUp(pid_t extra_group) {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(mu_);
    if (ending_) return false;
    ending_ = true;
    if (reaped_) return false;
    extra_group_ = extra_group;
    groups = Groups();
  }
  (void)SignalSession(SIGHUP, groups, false);
  (void)SignalSession(SIGCONT, groups, false);
  return true;
}

void PtyChild::KillAndReap() {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(mu_);
    if (killed_) return;
    killed_ = ending_ = true;
    if (reaped_) return;
    groups = Groups();
  }
  // A process may fork between the listing and its kill; a few passes catch its children.
  constexpr int kPasses = 5;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (!SignalSession(SIGKILL, groups, true)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!SessionAlive()) break;
  }
  Reap();
}

void PtyChild::End(pid_t extra_group, std::chrono::milliseconds grace) {
  if (HangUp(extra_group)) {
    constexpr auto kPoll = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (SessionAlive()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
    }
  }
  KillAndReap();
}

std::string DefaultShell() {
  if (std::string shell = GetEnv("SHELL"); !shell.empty()) return shell;
  if (std::string login = LoginShell(); !login.empty()) return login;
  return "/bin/sh";
}

}  // namespace velmarine::platform
