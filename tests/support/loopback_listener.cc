#include "tests/support/loopback_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace velmarine::testing {

bool LoopbackAcceptsTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

LoopbackListener::LoopbackListener(Mode mode, std::string greeting) : mode_(mode), greeting_(std::move(greeting)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 512) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackListener::~LoopbackListener() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(fd_);
}

void LoopbackListener::Serve() {
  while (!stop_) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    accepted_.fetch_add(1);
    if (mode_ == Mode::kGreetAndClose || mode_ == Mode::kGreetAndHold) {
      (void)!send(conn, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    }
    if (mode_ == Mode::kGreetAndClose || mode_ == Mode::kCloseAtOnce) {
      close(conn);
    } else {
      held_.push_back(conn);
    }
  }
}

namespace {

// A non-blocking connect to 127.0.0.1:port; -1 when it does not complete within 200 ms.
int ConnectWithin200ms(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EINPROGRESS) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, 200) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UnacceptedListener::UnacceptedListener(Mode mode) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(fd_, mode == Mode::kFull ? 0 : 512) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  if (mode == Mode::kQueue) return;
  // Connect until one no longer completes: the queue is then full.
  for (int i = 0; i < 8; ++i) {
    const int fd = ConnectWithin200ms(port_);
    if (fd < 0) return;
    fillers_.push_back(fd);
  }
  throw std::runtime_error("the accept queue of a listener with backlog 0 did not fill");
}

UnacceptedListener::~UnacceptedListener() {
  for (int fd : fillers_) close(fd);
  close(fd_);
}

}  // namespace velmarine::testing
