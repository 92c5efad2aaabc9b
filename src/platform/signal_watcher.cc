#include "platform/signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace velmarine::platform {

namespace {

constexpr int kMaxSignal = 65;
// The write end of each watched signal's pipe plus one (0: none), read by the handler.
std::array<std::atomic<int>, kMaxSignal> g_write_fds{};

void OnSignal(int signal) {
  int saved_errno = errno;
  if (signal > 0 && signal < kMaxSignal) {
    int fd = g_write_fds[signal].load() - 1;
    char byte = 1;
    if (fd >= 0) [[maybe_unused]]
      ssize_t ignored = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Create(int signal, std::function<void()> on_signal) {
  if (signal <= 0 || signal >= kMaxSignal) return Fail(Sprintf("signal %d cannot be watched", signal));
  std::array<int, 2> fds{};
  std::array<int, 2> stop{};
  if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return Fail(Sprintf("pipe: %s", std::strerror(errno)));
  if (pipe2(stop.data(), O_CLOEXEC) != 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return Fail(Sprintf("pipe: %s", std::strerror(err)));
  }
  auto watcher =
      std::unique_ptr<SignalWatcher>(new SignalWatcher(signal, fds[0], stop[0], stop[1], std::move(on_signal)));
  g_write_fds[signal].store(fds[1] + 1);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal, &action, &watcher->previous_) != 0) {
    int err = errno;
    g_write_fds[signal].store(0);
    close(fds[1]);
    return Fail(Sprintf("sigaction: %s", std::strerror(err)));
  }
  watcher->thread_ = std::thread([w = watcher.get()] { w->Loop(); });
  return watcher;
}

SignalWatcher::SignalWatcher(int signal, int read_fd, int stop_read_fd, int stop_write_fd,
                             std::function<void()> on_signal)
    : signal_(signal),
      read_fd_(read_fd),
      stop_read_fd_(stop_read_fd),
      stop_write_fd_(stop_write_fd),
      on_signal_(std::move(on_signal)) {}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    sigaction(signal_, &previous_, nullptr);
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(stop_write_fd_, &byte, 1);
    thread_.join();
    int fd = g_write_fds[signal_].exchange(0) - 1;
    if (fd >= 0) close(fd);
  }
  close(read_fd_);
  close(stop_read_fd_);
  close(stop_write_fd_);
}

void SignalWatcher::Loop() {
  for (;;) {
    std::array<pollfd, 2> fds{{{read_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      char buffer[64];
      while (read(read_fd_, buffer, sizeof buffer) > 0) {
      }
      on_signal_();
    }
  }
}

}  // namespace velmarine::platform
