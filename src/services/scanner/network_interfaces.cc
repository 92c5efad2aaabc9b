#include "services/scanner/network_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/function_slot.h"
#include "base/system_error.h"

namespace velmarine::scanner {

namespace {

FunctionSlot<InterfaceLister>& ListerSlot() {
  static FunctionSlot<InterfaceLister> slot;
  return slot;
}

std::optional<ParsedIP> SocketAddressBytes(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    ParsedIP out(4);
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    ParsedIP out(16);
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<NetworkInterface>> SystemNetworkInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Fail(ErrnoText(errno));
  std::vector<NetworkInterface> out;
  // getifaddrs gives one entry per address (and one per link); group them by name.
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    const std::string name = it->ifa_name != nullptr ? it->ifa_name : "";
    NetworkInterface* iface = nullptr;
    for (auto& known : out) {
      if (known.name == name) iface = &known;
    }
    if (iface == nullptr) {
      out.push_back({.name = name, .addresses = std::vector<InterfaceAddress>{}});
      iface = &out.back();
    }
    iface->up = iface->up || (it->ifa_flags & IFF_UP) != 0;
    iface->loopback = iface->loopback || (it->ifa_flags & IFF_LOOPBACK) != 0;
    iface->point_to_point = iface->point_to_point || (it->ifa_flags & IFF_POINTOPOINT) != 0;
    if (auto ip = SocketAddressBytes(it->ifa_addr)) {
      if (iface->addresses.has_value())
        iface->addresses.value().push_back({.ip = std::move(*ip), .mask = SocketAddressBytes(it->ifa_netmask)});
    }
  }
  freeifaddrs(list);
  return out;
}

Result<std::vector<NetworkInterface>> ListNetworkInterfaces() {
  const InterfaceLister lister = ListerSlot().Get();
  return lister ? lister() : SystemNetworkInterfaces();
}

InterfaceLister SetInterfaceLister(InterfaceLister lister) {
  return ListerSlot().Exchange(std::move(lister));
}

}  // namespace velmarine::scanner
