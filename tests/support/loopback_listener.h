// A TCP listener on 127.0.0.1 that treats each connection one fixed way, for tests of
// code that connects to servers: greet with some bytes and close, greet and stay open,
// say nothing, or accept and close at once.
//
// Thread safety: construct and destroy on one thread; connections are served on a thread
// of the listener's own.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmarine::testing {

// Whether something accepts TCP connections on 127.0.0.1:port (a server a test started
// is up).
bool LoopbackAcceptsTcp(int port);

class LoopbackListener {
 public:
  enum class Mode {
    kGreetAndClose,  // send greeting, then close
    kGreetAndHold,   // send greeting, keep the connection open until the listener stops
    kSilent,         // send nothing, keep the connection open
    kCloseAtOnce,    // accept and close without sending
  };
  LoopbackListener(Mode mode, std::string greeting = "");
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Serve();

  Mode mode_;
  std::string greeting_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// A listening socket on 127.0.0.1 that never accepts. kQueue: connections complete in
// the kernel and then hear nothing, like a service that never greets. kFull: its accept
// queue is filled at once, so later connections are never completed at all — their SYNs
// are dropped, as by a host that drops every packet — and a connect waits out its
// time-out.
class UnacceptedListener {
 public:
  enum class Mode { kQueue, kFull };
  explicit UnacceptedListener(Mode mode);
  ~UnacceptedListener();
  UnacceptedListener(const UnacceptedListener&) = delete;
  UnacceptedListener& operator=(const UnacceptedListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;  // kFull: the connections that fill the queue
};

}  // namespace velmarine::testing
