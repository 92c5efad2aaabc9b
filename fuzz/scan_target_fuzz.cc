// The scan-target parser on any text: each line of the input is one target. It either
// fails with a message or yields addresses within the per-target limit; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/scanner/network_interfaces.h"
#include "services/scanner/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool kFixedInterfaces = [] {
    // The empty list means the local networks; keep them fixed so runs repeat.
    velmarine::scanner::SetInterfaceLister([] {
      velmarine::scanner::NetworkInterface eth{.name = "eth0", .up = true};
      eth.addresses = std::vector<velmarine::scanner::InterfaceAddress>{{.ip = {192, 168, 7, 9}}};
      return velmarine::Result<std::vector<velmarine::scanner::NetworkInterface>>(
          std::vector<velmarine::scanner::NetworkInterface>{eth});
    });
    return true;
  }();
  (void)kFixedInterfaces;
  std::vector<std::string> targets;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      targets.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() || size > 0) targets.push_back(current);
  if (targets.size() > 4) targets.resize(4);  // each may be a /16; keep a run small
  auto addresses = velmarine::scanner::BuildTargets(targets);
  if (addresses.has_value()) {
    const size_t limit = targets.empty() ? 254 : targets.size() * 0x10000;
    if (addresses->size() > limit || addresses->empty()) std::abort();
  } else if (addresses.error().message().empty()) {
    std::abort();
  }
  if (targets.size() >= 2) {
    auto end = velmarine::scanner::CompleteRangeEnd(targets[0], targets[1]);
    if (end.has_value() && end->empty()) std::abort();
  }
  return 0;
}
