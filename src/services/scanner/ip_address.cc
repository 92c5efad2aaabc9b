#include "services/scanner/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/format.h"

namespace velmarine::scanner {

const Sentinel kIPv6NotSupported("IPv6 is not supported in v1; only IPv4 targets are accepted");

std::optional<ParsedIP> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL must not cut the text short.
  if (text.find('\0') != std::string_view::npos || text.size() > 64) return std::nullopt;
  std::string copy(text);
  ParsedIP v4(4);
  if (inet_pton(AF_INET, copy.c_str(), v4.data()) == 1) return v4;
  ParsedIP v6(16);
  if (inet_pton(AF_INET6, copy.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

std::optional<uint32_t> IPToUint32(const ParsedIP& ip) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const uint8_t* bytes = nullptr;
  if (ip.size() == 4) {
    bytes = ip.data();
  } else if (ip.size() == 16 && std::memcmp(ip.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    bytes = ip.data() + 12;
  } else {
    return std::nullopt;
  }
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

IPv4Address Uint32ToIP(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

std::string IPText(const IPv4Address& ip) {
  return Sprintf("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

}  // namespace velmarine::scanner
