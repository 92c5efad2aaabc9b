#include "services/scanner/local_nets_feeder.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "services/scanner/network_interfaces.h"

namespace velmarine::scanner {

namespace {
constexpr IPv4Address kSlash24Mask = {255, 255, 255, 0};
}  // namespace

Result<std::unique_ptr<LocalNetsFeeder>> LocalNetsFeeder::Create() {
  auto interfaces = ListNetworkInterfaces();
  if (!interfaces.has_value()) return Fail(Errorf("enumerate network interfaces: %w", interfaces.error()));
  std::vector<IPv4Network> networks;
  std::set<uint32_t> own;
  for (const NetworkInterface& iface : *interfaces) {
    if (!iface.up || iface.loopback || iface.point_to_point || !iface.addresses.has_value()) continue;
    for (const InterfaceAddress& address : *iface.addresses) {
      const std::optional<uint32_t> value = IPToUint32(address.ip);
      if (!value.has_value()) continue;  // IPv6 is out of scope
      // Always a /24, whatever the interface's own prefix: a /16 would be 65k probes.
      const IPv4Address network = Uint32ToIP(*value & 0xffffff00u);
      if (std::none_of(networks.begin(), networks.end(), [&](const IPv4Network& n) { return n.ip == network; })) {
        networks.push_back({network, kSlash24Mask});
      }
      own.insert(*value);
    }
  }
  if (networks.empty()) {
    return Fail(Errorf("no local IPv4 /24 networks found; IPv6 addresses exist but are out of scope for v1: %w",
                       kIPv6NotSupported()));
  }
  std::vector<IPv4Address> targets;
  for (const IPv4Network& network : networks) {
    const uint32_t base =
        (uint32_t{network.ip[0]} << 24) | (uint32_t{network.ip[1]} << 16) | (uint32_t{network.ip[2]} << 8);
    for (uint32_t host = 1; host <= 254; ++host) {
      if (!own.contains(base + host)) targets.push_back(Uint32ToIP(base + host));
    }
  }
  return std::unique_ptr<LocalNetsFeeder>(new LocalNetsFeeder(std::move(targets), std::move(networks)));
}

Result<IPv4Address> LocalNetsFeeder::Next() {
  if (yielded_ >= total_) return Fail("LocalNetsFeeder is exhausted");
  return targets_[yielded_++];
}

}  // namespace velmarine::scanner
