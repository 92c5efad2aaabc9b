#include "platform/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "base/process.h"
#include "base/system_error.h"

extern char** environ;

namespace velmarine::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A clipboard tool that has not finished by then is stuck (an X server that does not
// answer); it is killed and counts as failed.
constexpr auto kToolTimeout = std::chrono::seconds(5);
// How much of a tool's error output goes into the error text.
constexpr size_t kMaxErrorText = 300;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of text to the tool's input, or stops when the tool stops reading (it
// ended or closed its input) or the deadline passes.
void Feed(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;
    pollfd pfd{.fd = fd, .events = POLLOUT, .revents = 0};
    if (RemainingMs(deadline) == 0) return;
    if (poll(&pfd, 1, RemainingMs(deadline)) < 0 && errno != EINTR) return;
  }
}

// Waits for pid until the deadline; true with its status once it has ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// What the tool wrote to its error output, trimmed and shortened.
std::string ErrorOutput(int fd) {
  std::string out;
  char buf[512];
  off_t offset = 0;
  while (out.size() < kMaxErrorText) {
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  if (out.size() > kMaxErrorText) out.resize(kMaxErrorText);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return out.substr(begin, out.find_last_not_of(' ') - begin + 1);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from in_fd, output discarded, errors into err_fd, nothing else
  // inherited; default signal handling and an empty signal mask; a session of its own,
  // so the helper that keeps serving the text is not ended with our terminal's group.
  bool Prepare(int in_fd, int err_fd) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    return posix_spawn_file_actions_adddup2(&actions_, in_fd, 0) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, err_fd, 2) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
           posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) == 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

Status RunTool(const std::vector<std::string>& argv, std::string_view text) {
  const std::string& name = argv.front();
  // A socket rather than a pipe: a tool that exits without reading cannot raise SIGPIPE
  // here (MSG_NOSIGNAL).
  int pair[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return Fail(Errorf("socketpair: %s", ErrnoText(errno)));
  Fd ours(pair[0]);
  Fd theirs(pair[1]);
  // Error output goes to an anonymous file read after the tool has exited: its
  // background helper may keep the descriptor for as long as it serves the text.
  Fd errors(memfd_create("clipboard-tool-stderr", MFD_CLOEXEC));
  if (errors.get() < 0) return Fail(Errorf("memfd_create: %s", ErrnoText(errno)));

  SpawnSetup setup;
  if (!setup.Prepare(theirs.get(), errors.get())) return Fail(Errorf("exec: %q: cannot prepare the program", name));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, name.c_str(), setup.actions(), setup.attr(), args.data(), environ);
  theirs.Reset();
  if (spawned != 0) return Fail(Errorf("exec: %q: %s", name, ErrnoText(spawned)));

  const auto deadline = Clock::now() + kToolTimeout;
  Feed(ours.get(), text, deadline);
  ours.Reset();  // end of input
  int status = 0;
  if (!WaitUntil(pid, deadline, status)) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Fail(Errorf("%s: did not finish within %d seconds", name, static_cast<int>(kToolTimeout.count())));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  std::string message = WIFSIGNALED(status) ? Sprintf("%s: killed by signal %d", name, WTERMSIG(status))
                                            : Sprintf("%s: exit status %d", name, WEXITSTATUS(status));
  std::string said = ErrorOutput(errors.get());
  if (!said.empty()) message += ": " + said;
  return Fail(Error(std::move(message)));
}

}  // namespace

std::vector<std::vector<std::string>> ClipboardTools() {
  std::vector<std::vector<std::string>> tools;
  if (IsSet("WAYLAND_DISPLAY")) tools.push_back({"wl-copy"});
  if (IsSet("DISPLAY")) {
    tools.push_back({"xclip", "-selection", "clipboard"});
    tools.push_back({"xsel", "--clipboard", "--input"});
  }
  return tools;
}

Status WriteClipboardWithTools(std::string_view text, const std::vector<std::vector<std::string>>& tools) {
  if (tools.empty()) return Fail("no clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
  Status last = Ok();
  for (const auto& tool : tools) {
    last = tool.empty() ? Status(Fail("exec: no command")) : RunTool(tool, text);
    if (last.has_value()) return last;
  }
  return last;
}

Status SetClipboardText(const WindowContextPtr& window, std::string_view text) {
  if (window && window->SetClipboardText(text).has_value()) return Ok();
  return WriteClipboardWithTools(text, ClipboardTools());
}

std::string FindOnPath(std::string_view program) {
  if (program.empty()) return "";
  for (const std::string& candidate : ExecCandidates(std::string(program))) {
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace velmarine::platform
