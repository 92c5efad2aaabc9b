#include "services/scanner/probe_ssh.h"

#include <algorithm>
#include <atomic>

#include "base/format.h"
#include "services/scanner/probe_host_key.h"

namespace velmarine::scanner {

namespace {

std::atomic<int64_t> probe_timeout_ms{5000};

std::string TrimIdentEOL(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

std::chrono::milliseconds ProbeTimeout() {
  return std::chrono::milliseconds(probe_timeout_ms.load());
}

void SetProbeTimeout(std::chrono::milliseconds timeout) {
  probe_timeout_ms.store(timeout.count());
}

Result<std::string> ReadIdentLine(Conn& conn, std::chrono::milliseconds timeout, size_t limit) {
  RETURN_IF_ERROR(conn.SetReadDeadline(Conn::Clock::now() + timeout));
  std::string buffer(limit, '\0');
  size_t filled = 0;
  while (filled < limit) {
    auto n = conn.Read(buffer.data() + filled, limit - filled);
    if (!n.has_value() || *n == 0) {
      const bool tolerable = !n.has_value() ? n.error().Is(kIOTimeout) : true;
      if (tolerable && filled > 0) return TrimIdentEOL(buffer.substr(0, filled));
      if (!n.has_value()) return Fail(std::move(n).error());
      return Fail("EOF");
    }
    const size_t before = filled;
    filled += *n;
    const size_t newline = buffer.find('\n', before);
    if (newline != std::string::npos && newline < filled) return TrimIdentEOL(buffer.substr(0, newline));
  }
  return TrimIdentEOL(std::move(buffer));
}

std::string ParseSoftware(std::string_view banner) {
  const size_t first = banner.find('-');
  if (first == std::string_view::npos) return "";
  const size_t second = banner.find('-', first + 1);
  if (second == std::string_view::npos) return "";
  std::string software(banner.substr(second + 1));
  if (const size_t space = software.find(' '); space != std::string::npos) software.resize(space);
  std::replace(software.begin(), software.end(), '_', ' ');
  return software;
}

ProbeResult ProbeSSH(const std::string& host, int port, bool with_host_key) {
  return ProbeSSH(host, port, with_host_key, Context::Background());
}

ProbeResult ProbeSSH(const std::string& host, int port, bool with_host_key, const ContextPtr& ctx) {
  const std::string address = JoinHostPort(host, port);
  ProbeResult result;
  auto conn = Dial(host, port, ProbeTimeout(), ctx);
  if (!conn.has_value()) {
    result.state = conn.error().Is(kConnectionRefused) ? ProbeState::kClosed : ProbeState::kFiltered;
    result.error = std::move(conn).error();
    return result;
  }
  auto line = ReadIdentLine(**conn, ProbeTimeout(), kIdentLineLimit);
  (*conn)->Close();
  if (!line.has_value()) {
    result.state = ProbeState::kFiltered;
    result.error = Errorf("failed to read ident line from %s: %w", address, line.error());
    return result;
  }
  result.state = ProbeState::kOpen;
  result.banner = std::move(*line);
  if (with_host_key) {
    auto key = ProbeHostKey(host, port, ctx);
    if (key.has_value()) {
      result.host_key_type = std::move(key->key_type);
      result.host_key_fingerprint = std::move(key->fingerprint);
    } else {
      result.error = std::move(key).error();
    }
  }
  return result;
}

HostRow RowFromProbe(const std::string& host, int port, const ProbeResult& probe) {
  HostRow row{.ip = host, .port = port};
  switch (probe.state) {
    case ProbeState::kOpen:
      row.state = HostState::kSsh;
      row.ssh = SSHInfo{.port = port,
                        .banner = probe.banner,
                        .software = ParseSoftware(probe.banner),
                        .host_key_type = probe.host_key_type,
                        .host_key_fingerprint = probe.host_key_fingerprint};
      break;
    case ProbeState::kClosed: row.state = HostState::kClosed; break;
    case ProbeState::kFiltered: row.state = HostState::kFiltered; break;
  }
  return row;
}

}  // namespace velmarine::scanner
