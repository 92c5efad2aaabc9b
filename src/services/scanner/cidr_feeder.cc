#include "services/scanner/cidr_feeder.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace velmarine::scanner {

namespace {

// The prefix length of "addr/len": decimal digits only, at most bits.
std::optional<int> ParsePrefixLength(std::string_view text, int bits) {
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > bits) return std::nullopt;
  return value;
}

}  // namespace

Result<std::unique_ptr<CIDRFeeder>> CIDRFeeder::Create(std::string_view cidr, bool confirmed) {
  const size_t slash = cidr.find('/');
  std::optional<ParsedIP> ip;
  std::optional<int> prefix;
  if (slash != std::string_view::npos) {
    ip = ParseIP(cidr.substr(0, slash));
    if (ip.has_value()) prefix = ParsePrefixLength(cidr.substr(slash + 1), static_cast<int>(ip->size() * 8));
  }
  if (!ip.has_value() || !prefix.has_value()) {
    return Fail(Errorf("parse CIDR %q: %w", cidr, Error(Sprintf("invalid CIDR address: %s", cidr))));
  }
  // Clear the host bits, then ask whether what remains is an IPv4 network: a mapped IPv6
  // block counts as IPv4 only when its prefix covers the mapping.
  for (size_t bit = static_cast<size_t>(*prefix); bit < ip->size() * 8; ++bit) {
    (*ip)[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  int v4_prefix = *prefix;
  if (ip->size() == 16) v4_prefix -= 96;
  const std::optional<uint32_t> network = IPToUint32(*ip);
  if (!network.has_value() || v4_prefix < 0) return Fail(Errorf("CIDR %q: %w", cidr, kIPv6NotSupported()));
  const uint64_t size = uint64_t{1} << (32 - v4_prefix);
  if (!confirmed && size > kMaxAddressesPerTarget) {
    return Fail(
        Sprintf("CIDR %q yields %d addresses, exceeding the /16 limit (%d); pass confirmed=true to scan ranges larger "
                "than a /16",
                cidr, size, kMaxAddressesPerTarget));
  }
  return std::unique_ptr<CIDRFeeder>(new CIDRFeeder(size, *network));
}

Result<IPv4Address> CIDRFeeder::Next() {
  if (yielded_ >= total_) return Fail("CIDRFeeder is exhausted");
  const IPv4Address out = Uint32ToIP(current_);
  ++yielded_;
  if (yielded_ < total_) ++current_;
  return out;
}

}  // namespace velmarine::scanner
