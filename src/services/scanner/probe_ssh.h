// The network finder's probe: connect, read the line an SSH server greets with, and, when
// a line came, fetch the server's host key.
//
// Thread safety: safe to call from any thread; the package values below are atomics.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "services/scanner/scan_types.h"
#include "services/scanner/tcp_conn.h"

namespace velmarine::scanner {

inline constexpr size_t kIdentLineLimit = 256;

// The connect and read time-out of a probe (5 seconds unless shortened).
std::chrono::milliseconds ProbeTimeout();
void SetProbeTimeout(std::chrono::milliseconds timeout);

enum class ProbeState {
  kOpen,      // connected and read a line (the banner)
  kClosed,    // the connection was refused
  kFiltered,  // any other connect failure, or no line before the time-out
};

struct ProbeResult {
  ProbeState state = ProbeState::kFiltered;
  std::string banner;
  std::string host_key_type;
  std::string host_key_fingerprint;
  // The connect or read error; for kOpen, a failed host-key probe.
  std::optional<Error> error;
};

// Probes host:port. When ctx ends the probe stops at once, whatever it was waiting
// for, with ctx's error (its result is then of no use).
ProbeResult ProbeSSH(const std::string& host, int port, bool with_host_key, const ContextPtr& ctx);
ProbeResult ProbeSSH(const std::string& host, int port, bool with_host_key);

// The first line conn sends: up to a line feed, limit bytes, or the end of the stream /
// the deadline once at least one byte came; trailing CR and LF removed.
Result<std::string> ReadIdentLine(Conn& conn, std::chrono::milliseconds timeout, size_t limit);

// The software part of an identification line ("SSH-2.0-OpenSSH_9.6p1 Ubuntu-3" gives
// "OpenSSH 9.6p1"); empty when the line has fewer than three dash-separated parts.
std::string ParseSoftware(std::string_view banner);

// The row of a probe: kOpen gives a kSsh row with the banner's SSHInfo, kClosed and
// kFiltered rows of the same state without it.
HostRow RowFromProbe(const std::string& host, int port, const ProbeResult& probe);

}  // namespace velmarine::scanner
