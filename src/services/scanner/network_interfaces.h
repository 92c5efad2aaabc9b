// The host's network interfaces as the local-networks feeder sees them, and the slot that
// lists them, which tests replace with a fixed list.
//
// Thread safety: ListNetworkInterfaces may be called from any thread; the slot is guarded
// by its own lock. Set it only while no scan runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "services/scanner/ip_address.h"

namespace velmarine::scanner {

struct InterfaceAddress {
  ParsedIP ip;                   // 4 or 16 bytes
  std::optional<ParsedIP> mask;  // absent when the system gave none
};

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  // nullopt when the interface's addresses could not be listed.
  std::optional<std::vector<InterfaceAddress>> addresses;
};

using InterfaceLister = std::function<Result<std::vector<NetworkInterface>>()>;

// The host's interfaces (getifaddrs), in the order the system lists them.
Result<std::vector<NetworkInterface>> SystemNetworkInterfaces();

// Lists interfaces through the current slot (SystemNetworkInterfaces by default).
Result<std::vector<NetworkInterface>> ListNetworkInterfaces();

// Replaces the slot; an empty function restores the system's list. Returns the previous.
InterfaceLister SetInterfaceLister(InterfaceLister lister);

}  // namespace velmarine::scanner
