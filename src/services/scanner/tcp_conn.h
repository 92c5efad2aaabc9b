// A TCP connection as the scanner's probes use it: connect with a time-out, read with a
// deadline, close — each given up as soon as the probe's context ends (a stopped scan, a
// closed window). The dial function is a replaceable slot so tests can stand in for the
// network.
//
// Thread safety: a Conn is used by one thread at a time; the dial slot is guarded by its
// own lock (replace it only while no scan runs).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/host_port.h"  // addresses are written with JoinHostPort

namespace velmarine::scanner {

// The peer refused the connection ("connection refused"); dial errors wrap it.
extern const Sentinel kConnectionRefused;
// A deadline or connect time-out passed ("i/o timeout"); errors wrap it.
extern const Sentinel kIOTimeout;

class Conn {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Conn() = default;
  // Reads made after this point fail with kIOTimeout once deadline has passed.
  virtual Status SetReadDeadline(Clock::time_point deadline) = 0;
  // Reads at most size bytes; 0 means the peer ended the stream.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual void Close() = 0;
};

// A socket descriptor, closed when the owner goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Shuts fd down (both directions) when ctx ends, which wakes every wait on it — a connect
// in progress, a poll for data, a library's read — with an error or end of stream. The
// caller keeps fd open until the returned registration is destroyed.
[[nodiscard]] std::unique_ptr<Context::Registration> ShutdownWhenDone(const ContextPtr& ctx, int fd);

// Connects to host (an IP address, IPv6 without brackets) and port within timeout. Fails
// with ctx's error when ctx ends first.
using DialFn = std::function<Result<std::unique_ptr<Conn>>(const std::string& host, int port,
                                                           std::chrono::milliseconds timeout, const ContextPtr& ctx)>;

// The system's TCP connect, as a connected non-blocking socket. Host names are not
// resolved: the scanner dials addresses only.
Result<Socket> ConnectTCP(const std::string& host, int port, std::chrono::milliseconds timeout, const ContextPtr& ctx);

// ConnectTCP as a Conn whose reads also end (with ctx's error) when ctx ends.
Result<std::unique_ptr<Conn>> DialTCP(const std::string& host, int port, std::chrono::milliseconds timeout,
                                      const ContextPtr& ctx);

// Dials through the current slot (DialTCP by default).
Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port, std::chrono::milliseconds timeout,
                                   const ContextPtr& ctx);
// Replaces the slot; an empty function restores DialTCP. Returns the previous one.
DialFn SetDialFn(DialFn dial);

}  // namespace velmarine::scanner
