// A TCP relay on 127.0.0.1 that hands the connections it accepts to several upstream
// ports in turn (the first to the first port, the second to the second, and so on): a
// machine in the middle that answers some connections itself, for tests of host-key
// trust. A dial function replaces the connect to 127.0.0.1 (a test dials into a network
// namespace of its own with it).
//
// Thread safety: construct and destroy on one thread; connections are accepted and
// relayed on threads of the forwarder's own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmarine::testing {

class TcpForwarder {
 public:
  // A connected socket to port, or -1.
  using DialFn = std::function<int(int port)>;
  explicit TcpForwarder(std::vector<int> upstream_ports, DialFn dial = {});
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Serve();
  void Relay(int client, int upstream);

  int Dial(int port) const;

  const std::vector<int> upstream_ports_;
  const DialFn dial_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<int> open_fds_;        // guarded by mu_; shut down at destruction to end relays
  std::vector<std::thread> relays_;  // touched by the serve thread only, joined after it
  std::thread thread_;
};

}  // namespace velmarine::testing
