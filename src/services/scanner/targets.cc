#include "services/scanner/targets.h"

#include <charconv>
#include <memory>
#include <set>

#include "base/format.h"
#include "services/scanner/cidr_feeder.h"
#include "services/scanner/local_nets_feeder.h"
#include "services/scanner/range_feeder.h"

namespace velmarine::scanner {

namespace {

// A decimal integer with an optional sign and nothing else around it.
std::optional<long long> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<std::unique_ptr<IPFeeder>> FeederFor(const std::string& target) {
  if (target.find('/') != std::string::npos) {
    ASSIGN_OR_RETURN(auto feeder, CIDRFeeder::Create(target, false));
    return std::unique_ptr<IPFeeder>(std::move(feeder));
  }
  if (std::optional<ParsedIP> ip = ParseIP(target)) {
    if (!IPToUint32(*ip).has_value()) return Fail(Errorf("target %q: %w", target, kIPv6NotSupported()));
    ASSIGN_OR_RETURN(auto feeder, RangeFeeder::Create(target, target, false));
    return std::unique_ptr<IPFeeder>(std::move(feeder));
  }
  const size_t dash = target.find('-');
  if (dash == std::string::npos) return Fail(Sprintf("invalid target %q", target));
  const std::string start = target.substr(0, dash);
  ASSIGN_OR_RETURN(const std::string end, CompleteRangeEnd(start, std::string_view(target).substr(dash + 1)));
  ASSIGN_OR_RETURN(auto feeder, RangeFeeder::Create(start, end, false));
  return std::unique_ptr<IPFeeder>(std::move(feeder));
}

Result<std::vector<IPv4Address>> Drain(IPFeeder& feeder) {
  Collected collected = Collect(feeder);
  if (collected.error.has_value()) return Fail(*collected.error);
  return std::move(collected.addresses);
}

// addresses without repeats, each where it first appears.
std::vector<IPv4Address> WithoutRepeats(std::vector<IPv4Address> addresses) {
  std::set<IPv4Address> seen;
  std::vector<IPv4Address> out;
  out.reserve(addresses.size());
  for (const IPv4Address& ip : addresses) {
    if (seen.insert(ip).second) out.push_back(ip);
  }
  return out;
}

}  // namespace

Result<std::vector<IPv4Address>> BuildTargets(const std::vector<std::string>& targets) {
  std::vector<IPv4Address> all;
  if (targets.empty()) {
    ASSIGN_OR_RETURN(auto feeder, LocalNetsFeeder::Create());
    ASSIGN_OR_RETURN(all, Drain(*feeder));
  }
  for (const std::string& target : targets) {
    ASSIGN_OR_RETURN(auto feeder, FeederFor(target));
    ASSIGN_OR_RETURN(auto addresses, Drain(*feeder));
    all.insert(all.end(), addresses.begin(), addresses.end());
  }
  // An address named twice (or by two overlapping targets, or on two interfaces of one
  // network) is probed once, so every row of a scan has its own address and port.
  return WithoutRepeats(std::move(all));
}

Result<std::string> CompleteRangeEnd(std::string_view start, std::string_view end) {
  if (ParseIP(end).has_value()) return std::string(end);
  const std::optional<ParsedIP> start_ip = ParseIP(start);
  const std::optional<uint32_t> start_value = start_ip ? IPToUint32(*start_ip) : std::nullopt;
  if (!start_value.has_value()) return Fail(Sprintf("invalid range start %q", start));
  const IPv4Address octets = Uint32ToIP(*start_value);
  const std::optional<long long> last = ParseDecimal(end);
  if (!last.has_value() || *last < 0 || *last > 255) {
    return Fail(Sprintf("invalid shorthand range end %q (want a bare octet 0-255)", end));
  }
  return Sprintf("%d.%d.%d.%d", octets[0], octets[1], octets[2], *last);
}

}  // namespace velmarine::scanner
