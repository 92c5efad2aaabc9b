#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmarine::testing {

NetNamespace::NetNamespace() {
  if (geteuid() != 0) return;
  holder_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"unshare", "--net", "sh", "-c", "ip link set lo up && echo ready && exec sleep 100000"});
  if (!holder_->ok()) return;
  const auto line = holder_->ReadLine(std::chrono::seconds(10));
  if (line != "ready") return;
  path_ = "/proc/" + std::to_string(holder_->pid()) + "/ns/net";
  ok_ = true;
}

void NetNamespace::RunInside(const std::function<void()>& fn) const {
  std::thread inside([&] {
    const int ns = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    const bool entered = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    if (entered) fn();
  });
  inside.join();
}

int NetNamespace::Connect(int port) const {
  int fd = -1;
  RunInside([&] {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

}  // namespace velmarine::testing
