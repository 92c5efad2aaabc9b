// A TCP connection as the scanner's probes use it: connect with a time-out, read with a
// deadline, close. The dial function is a replaceable slot so tests can stand in for the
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

// Connects to host (an IP address, IPv6 without brackets) and port within timeout.
using DialFn =
    std::function<Result<std::unique_ptr<Conn>>(const std::string& host, int port, std::chrono::milliseconds timeout)>;

// The system's TCP connect. Host names are not resolved: the scanner dials addresses only.
Result<std::unique_ptr<Conn>> DialTCP(const std::string& host, int port, std::chrono::milliseconds timeout);

// Dials through the current slot (DialTCP by default).
Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port, std::chrono::milliseconds timeout);
// Replaces the slot; an empty function restores DialTCP. Returns the previous one.
DialFn SetDialFn(DialFn dial);

}  // namespace velmarine::scanner
