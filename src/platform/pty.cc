#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::platform {
namespace {

Status SetSize(int fd, int cols, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  if (ioctl(fd, TIOCSWINSZ, &size) != 0) return Fail(Sprintf("resize: %s", ErrnoText(errno)));
  return Ok();
}

Error SystemError(std::string_view op) {
  return Error(Sprintf("%s: %s", op, ErrnoText(errno)));
}

}  // namespace

Result<std::unique_ptr<Pty>> Pty::Start(const std::vector<std::string>& argv, int cols, int rows) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Fail(SystemError("posix_openpt"));
  auto close_master = [&] { close(master); };
  char name[PATH_MAX];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    Error err = SystemError("pseudo-terminal setup");
    close_master();
    return Fail(err);
  }
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    Error err = SystemError(Sprintf("open %s", name));
    close_master();
    return Fail(err);
  }
  if (Status sized = SetSize(slave, cols, rows); !sized.has_value()) {
    close(slave);
    close_master();
    return Fail(sized.error());
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    Error err = SystemError("eventfd");
    close(slave);
    close_master();
    return Fail(err);
  }
  ChildSpec spec;
  spec.argv = argv;
  spec.env = {{"TERM", "xterm-256color"}, {"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}};
  spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = slave;
  spec.controlling_tty = true;
  auto child = PtyChild::Spawn(spec);
  // The child holds the terminal's other side now; keeping it open here would keep reads
  // from ever seeing the child go.
  close(slave);
  if (!child.has_value()) {
    close(wake);
    close_master();
    return Fail(child.error());
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<Pty>(new Pty(master, wake, std::move(*child)));
}

Pty::Pty(int master, int wake, std::unique_ptr<PtyChild> child)
    : master_(master), wake_(wake), child_(std::move(child)) {}

Pty::~Pty() {
  (void)Close();
}

bool Pty::Enter(bool reading) {
  bool first_read = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || (closing_ && !reading)) return false;
    first_read = reading && !reading_;
    reading_ = reading_ || reading;
    ++active_;
  }
  if (first_read) idle_.notify_all();
  return true;
}

void Pty::Leave() {
  std::lock_guard lock(mu_);
  if (--active_ == 0) idle_.notify_all();
}

bool Pty::Await(short events) {
  pollfd fds[2] = {{.fd = master_, .events = events, .revents = 0}, {.fd = wake_, .events = POLLIN, .revents = 0}};
  while (true) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0;
  }
}

Result<size_t> Pty::Read(std::span<char> buf) {
  if (!Enter(true)) return Fail("read: terminal closed");
  Result<size_t> out = Fail("read: terminal closed");
  while (true) {
    ssize_t n = read(master_, buf.data(), buf.size());
    if (n > 0) {
      out = static_cast<size_t>(n);
      reads_.fetch_add(1);
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    bool closing = false;
    {
      std::lock_guard lock(mu_);
      closing = closing_;
    }
    if (n < 0 && errno == EAGAIN && !closing) {
      (void)Await(POLLIN);
      continue;
    }
    // Nothing left: the program side has gone (EIO), or Close has begun and the output
    // is drained.
    if (n < 0 && errno != EAGAIN) out = Fail(SystemError("read"));
    {
      std::lock_guard lock(mu_);
      drained_ = true;
    }
    idle_.notify_all();
    break;
  }
  Leave();
  return out;
}

Result<size_t> Pty::Write(std::string_view data) {
  if (!Enter(false)) return Fail("write: terminal closed");
  size_t done = 0;
  Result<size_t> out = done;
  while (done < data.size()) {
    ssize_t n = write(master_, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && Await(POLLOUT)) continue;
    out = Fail(errno == EAGAIN ? Error("write: terminal closed") : SystemError("write"));
    break;
  }
  if (out.has_value()) out = done;
  Leave();
  return out;
}

Status Pty::Resize(int cols, int rows) {
  if (!Enter(false)) return Fail("resize: terminal closed");
  Status out = SetSize(master_, cols, rows);
  Leave();
  return out;
}

Result<uint32_t> Pty::Wait(const ContextPtr& ctx) {
  return child_->Wait(ctx);
}

Status Pty::Close() {
  pid_t foreground = 0;
  {
    std::lock_guard lock(mu_);
    if (closing_) return Ok();
    closing_ = true;
    // A job the shell runs under job control sits in a group of its own; the terminal
    // knows which one is in the foreground.
    foreground = tcgetpgrp(master_);
  }
  StopCalls();
  // From here on only Close touches the terminal.
  if (child_->HangUp(foreground > 0 ? foreground : 0)) AwaitHangUp(std::chrono::steady_clock::now() + kHangUpGrace);
  // What still runs gets the kernel's hang-up: SIGHUP to the shell, errors from the
  // terminal instead of input. Then it is killed.
  close(master_);
  child_->KillAndReap();
  close(wake_);
  return Ok();
}

void Pty::StopCalls() {
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  // A reader first takes what the program wrote so far. Once the program has ended that
  // is all there will be: a reader about to start is given a moment, and one that keeps
  // taking output is waited for (up to a bound: a leftover process may go on writing).
  // Otherwise the wait is a moment.
  constexpr auto kDrainStall = std::chrono::milliseconds(200);
  const bool ended = child_->Ended();
  const auto give_up = std::chrono::steady_clock::now() + (ended ? kHangUpGrace : kDrainStall);
  std::unique_lock lock(mu_);
  if (ended) idle_.wait_for(lock, kDrainStall, [&] { return reading_; });
  while (reading_ && !drained_) {
    const uint64_t before = reads_.load();
    if (idle_.wait_for(lock, kDrainStall, [&] { return drained_; })) break;
    if (reads_.load() == before || std::chrono::steady_clock::now() >= give_up) break;
  }
  closed_ = true;
  idle_.wait(lock, [&] { return active_ == 0; });
}

void Pty::AwaitHangUp(std::chrono::steady_clock::time_point deadline) {
  // The terminal stays open meanwhile: a shell that sees its input end before it has
  // handled the signal exits without running its hang-up trap. What the session writes
  // is read and dropped, so nothing blocks on a full terminal while it ends.
  constexpr auto kPoll = std::chrono::milliseconds(50);
  std::array<char, 4096> discard{};
  while (child_->SessionAlive()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    auto slice = std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now);
    pollfd fd{.fd = master_, .events = POLLIN, .revents = 0};
    int ready = poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready <= 0) continue;
    bool read_some = false;
    while (read(master_, discard.data(), discard.size()) > 0) read_some = true;
    // Ready with nothing to read: nobody holds the terminal's other side any more.
    if (!read_some) std::this_thread::sleep_for(slice);
  }
}

}  // namespace velmarine::platform
