// Network addresses as text.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarine {

// "host:port", with the host in brackets when it holds a colon (an IPv6 literal), as Go's
// net.JoinHostPort writes it. The host is used as given: no lower-casing, no look-up.
std::string JoinHostPort(std::string_view host, int64_t port);

struct HostAndPort {
  std::string host;
  int64_t port = 0;
};
// The inverse of JoinHostPort: "host:port" or "[host]:port" with a decimal port of 1 to
// 65535; nullopt for anything else.
std::optional<HostAndPort> SplitHostPort(std::string_view text);

}  // namespace velmarine
