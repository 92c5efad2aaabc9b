// IPv4 addresses as the scanner handles them, and the address parsing its targets use.
//
// Thread safety: pure functions and immutable values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::scanner {

// A 4-byte IPv4 address, first octet first.
using IPv4Address = std::array<uint8_t, 4>;

// "IPv6 is not supported in v1; only IPv4 targets are accepted"; the target errors for
// IPv6 input wrap it.
extern const Sentinel kIPv6NotSupported;

// An address as parsed from text: 4 bytes for dotted IPv4, 16 for IPv6 syntax.
using ParsedIP = std::vector<uint8_t>;

// Parses dotted-decimal IPv4 (no leading zeros) or IPv6 text; nullopt when the text is
// neither. Zones ("%eth0") are not accepted.
std::optional<ParsedIP> ParseIP(std::string_view text);

// The address as a number, first octet most significant, when it is IPv4: 4 bytes, or
// 16 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d). nullopt otherwise.
std::optional<uint32_t> IPToUint32(const ParsedIP& ip);
IPv4Address Uint32ToIP(uint32_t value);

// Dotted text of an address ("10.0.0.1").
std::string IPText(const IPv4Address& ip);

}  // namespace velmarine::scanner
