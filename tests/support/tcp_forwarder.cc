#include "tests/support/tcp_forwarder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace velmarine::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpForwarder::TcpForwarder(std::vector<int> upstream_ports, DialFn dial)
    : upstream_ports_(std::move(upstream_ports)), dial_(std::move(dial)) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || upstream_ports_.empty()) {
    if (fd >= 0) close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

TcpForwarder::~TcpForwarder() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& relay : relays_) relay.join();
  for (int fd : open_fds_) close(fd);
  if (fd_ >= 0) close(fd_);
}

int TcpForwarder::Dial(int port) const {
  if (dial_) return dial_(port);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void TcpForwarder::Serve() {
  while (!stop_.load()) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int n = accepted_.fetch_add(1);
    const int upstream = Dial(upstream_ports_[static_cast<size_t>(n) % upstream_ports_.size()]);
    if (upstream < 0) {
      close(client);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      open_fds_.push_back(client);
      open_fds_.push_back(upstream);
    }
    relays_.emplace_back([this, client, upstream] { Relay(client, upstream); });
  }
}

// Copies bytes both ways until either side ends; then ends the other side too.
void TcpForwarder::Relay(int client, int upstream) {
  std::array<char, 16384> buf{};
  std::array<pollfd, 2> fds{pollfd{.fd = client, .events = POLLIN, .revents = 0},
                            pollfd{.fd = upstream, .events = POLLIN, .revents = 0}};
  bool open = true;
  while (open && !stop_.load()) {
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size() && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
      open = n > 0 && WriteAll(fds[1 - i].fd, buf.data(), static_cast<size_t>(n));
    }
  }
  shutdown(client, SHUT_RDWR);
  shutdown(upstream, SHUT_RDWR);
}

}  // namespace velmarine::testing
