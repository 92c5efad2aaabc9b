#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/format.h"
#include "base/system_error.h"

extern char** environ;

namespace velmarine {
namespace {

constexpr size_t kChunk = 64 * 1024;

// What the child reports over the exec-error pipe when it cannot start the program.
struct StartFailure {
  int stage;  // kStageChdir or kStageExec
  int errnum;
};
constexpr int kStageChdir = 1;
constexpr int kStageExec = 2;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Error("pipe: " + ErrnoText(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writes to a pipe whose reader may be gone, without SIGPIPE ending this process:
// the signal is blocked for the write and a signal this write raised is consumed.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return n;
}

// The environment for the child: ours, with overlay entries replacing or adding names.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (overlay.contains(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : overlay) {
    std::string entry = name;
    entry += '=';
    entry += value;
    env.push_back(std::move(entry));
  }
  return env;
}

}  // namespace

std::vector<std::string> ExecCandidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory.
    out.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

namespace {

std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs, prepared before fork: after fork the child may only make
// system calls (another thread may hold the allocator's lock).
struct ChildPlan {
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<std::string> candidates;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_dir = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;
};

[[noreturn]] void ReportAndExit(int report_fd, int stage, int errnum) {
  StartFailure failure{stage, errnum};
  ssize_t ignored = write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  setpgid(0, 0);
  // Lift the sources above 2 first, so no dup2 below overwrites another's source.
  int in = fcntl(plan.stdin_fd, F_DUPFD_CLOEXEC, 3);
  int out = fcntl(plan.stdout_fd, F_DUPFD_CLOEXEC, 3);
  int err = fcntl(plan.stderr_fd, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    ReportAndExit(plan.report_fd, kStageExec, errno);
  }
  // Descriptors other libraries opened without close-on-exec must not leak into the
  // program; failure (an old kernel) leaves them as they are.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  // Ignored signals and the blocked mask survive exec; the program gets defaults.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.working_dir != nullptr && chdir(plan.working_dir) != 0) {
    ReportAndExit(plan.report_fd, kStageChdir, errno);
  }
  // As execvp: a permission error is remembered while later directories are tried.
  int failure = ENOENT;
  bool denied = false;
  for (const std::string& path : plan.candidates) {
    execve(path.c_str(), plan.argv.data(), plan.envp.data());
    int e = errno;
    if (e == EACCES) {
      denied = true;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      failure = e;
      break;
    }
  }
  ReportAndExit(plan.report_fd, kStageExec, denied && failure == ENOENT ? EACCES : failure);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The parent's side of a started program: feeds its input, collects its output and
// notices its exit, until all of that is over or the wake pipe says to stop.
class RunningProcess {
 public:
  enum class Outcome { kFinished, kWoken, kPollFailed };

  RunningProcess(pid_t pid, Fd input, Fd output, Fd errors, const Fd& wake, std::string_view pending_input)
      : pid_(pid),
        input_(std::move(input)),
        output_(std::move(output)),
        errors_(std::move(errors)),
        wake_(wake),
        pending_input_(pending_input),
        // Where the kernel allows, a pidfd shows the exit even after the program closed
        // its output early. (The system call directly: Debian 12's <sys/pidfd.h> lacks
        // C++ linkage.)
        exit_fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {
    if (pending_input_.empty()) input_.Reset();
    if (input_.open()) SetNonBlocking(input_.get());
    SetNonBlocking(output_.get());
    SetNonBlocking(errors_.get());
  }

  Outcome Pump() {
    while (output_.open() || errors_.open() || (!exited_ && exit_fd_.open())) {
      count_ = 0;
      int wake_i = Add(wake_, POLLIN);
      int in_i = Add(input_, POLLOUT);
      int out_i = Add(output_, POLLIN);
      int err_i = Add(errors_, POLLIN);
      int exit_i = exited_ ? -1 : Add(exit_fd_, POLLIN);
      if (poll(fds_, count_, -1) < 0) {
        if (errno == EINTR) continue;
        poll_errno_ = errno;
        return Outcome::kPollFailed;
      }
      if (fds_[wake_i].revents != 0) return Outcome::kWoken;
      if (Ready(in_i)) WriteInput();
      if (Ready(out_i)) Drain(output_, result_.stdout_text);
      if (Ready(err_i)) Drain(errors_, result_.stderr_text);
      if (Ready(exit_i) && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    }
    return Outcome::kFinished;
  }

  // Kills the program's whole group and reaps the program.
  void Kill() {
    // The group id stays reserved while any member lives, so this cannot reach a
    // stranger even after the leader was reaped.
    kill(-pid_, SIGKILL);
    if (!exited_) {
      kill(pid_, SIGKILL);
      WaitChild(pid_);
      exited_ = true;
    }
  }

  ProcessResult Finish() {
    input_.Reset();
    if (!exited_) status_ = WaitChild(pid_);
    exited_ = true;
    result_.exit_code = ExitCodeOf(status_);
    return std::move(result_);
  }

  int poll_errno() const { return poll_errno_; }

 private:
  int Add(const Fd& fd, short events) {
    if (!fd.open()) return -1;
    fds_[count_] = {fd.get(), events, 0};
    return static_cast<int>(count_++);
  }
  bool Ready(int index) const { return index >= 0 && fds_[index].revents != 0; }

  void WriteInput() {
    size_t size = std::min(pending_input_.size(), kChunk);
    ssize_t n = WriteWithoutSigpipe(input_.get(), pending_input_.data(), size);
    if (n > 0) pending_input_.remove_prefix(static_cast<size_t>(n));
    // The program closing its input early is its choice, not an error.
    if (pending_input_.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) input_.Reset();
  }

  void Drain(Fd& fd, std::string& sink) {
    ssize_t n = read(fd.get(), buf_, sizeof buf_);
    if (n > 0) {
      sink.append(buf_, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      fd.Reset();
    }
  }

  pid_t pid_;
  Fd input_;
  Fd output_;
  Fd errors_;
  const Fd& wake_;
  std::string_view pending_input_;
  Fd exit_fd_;
  bool exited_ = false;
  int status_ = 0;
  int poll_errno_ = 0;
  ProcessResult result_;
  struct pollfd fds_[5] = {};
  nfds_t count_ = 0;
  char buf_[kChunk];
};

struct StartedChild {
  pid_t pid;
  Fd input;
  Fd output;
  Fd errors;
};

// Forks and execs the program; fails when the child reports it could not start it.
Result<StartedChild> StartChild(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ChildPlan plan;
  plan.argv_storage = argv;
  plan.env_storage = ChildEnvironment(options.env);
  plan.candidates = ExecCandidates(argv[0]);
  plan.argv = PointerArray(plan.argv_storage);
  plan.envp = PointerArray(plan.env_storage);
  if (options.working_dir.has_value()) plan.working_dir = options.working_dir->c_str();

  ASSIGN_OR_RETURN(Pipe stdin_pipe, MakePipe());
  ASSIGN_OR_RETURN(Pipe stdout_pipe, MakePipe());
  ASSIGN_OR_RETURN(Pipe stderr_pipe, MakePipe());
  ASSIGN_OR_RETURN(Pipe report_pipe, MakePipe());
  plan.stdin_fd = stdin_pipe.read.get();
  plan.stdout_fd = stdout_pipe.write.get();
  plan.stderr_fd = stderr_pipe.write.get();
  plan.report_fd = report_pipe.write.get();

  pid_t pid = fork();
  if (pid < 0) return Fail(Errorf("exec: %q: %s", argv[0], ErrnoText(errno)));
  if (pid == 0) RunChild(plan);
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  report_pipe.write.Reset();

  // The report pipe closes on a successful exec; otherwise it carries the reason.
  StartFailure failure{};
  ssize_t got = 0;
  do {
    got = read(report_pipe.read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    WaitChild(pid);
    if (failure.stage == kStageChdir) return Fail(PathError("chdir", plan.working_dir, failure.errnum));
    return Fail(Errorf("exec: %q: %s", argv[0], ErrnoText(failure.errnum)));
  }
  return StartedChild{pid, std::move(stdin_pipe.write), std::move(stdout_pipe.read), std::move(stderr_pipe.read)};
}

}  // namespace

Result<ProcessResult> RunProcess(const ContextPtr& ctx_in, const std::vector<std::string>& argv,
                                 const ProcessOptions& options) {
  ContextPtr ctx = ctx_in ? ctx_in : Context::Background();
  if (argv.empty() || argv[0].empty()) return Fail("exec: no command");
  if (ctx->Done()) return Fail(ctx->Err().value_or(kContextCanceled()));

  // The context's end wakes the poll loop through this pipe.
  ASSIGN_OR_RETURN(Pipe wake_pipe, MakePipe());
  ASSIGN_OR_RETURN(StartedChild child, StartChild(argv, options));
  SetNonBlocking(wake_pipe.write.get());
  auto registration = ctx->OnDone([fd = wake_pipe.write.get()] {
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  });

  RunningProcess running(child.pid, std::move(child.input), std::move(child.output), std::move(child.errors),
                         wake_pipe.read, options.stdin_data);
  RunningProcess::Outcome outcome = running.Pump();
  if (outcome == RunningProcess::Outcome::kFinished) {
    registration.reset();
    return running.Finish();
  }
  // Woken by the context, or unable to watch the program any more: stop it rather than hang.
  running.Kill();
  registration.reset();
  if (outcome == RunningProcess::Outcome::kPollFailed) return Fail(Error("poll: " + ErrnoText(running.poll_errno())));
  return Fail(ctx->Err().value_or(kContextCanceled()));
}

}  // namespace velmarine
