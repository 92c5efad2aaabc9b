// Any "Jump via" text is refused with a message or gives at most four hops, each with a
// host that cannot read as an option and a port in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/terminal/ssh/ssh_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::services;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto hops = ParseJumpHosts(text);
  if (!hops.has_value()) {
    if (hops.error().message().empty()) std::abort();
    return 0;
  }
  if (hops->size() > kMaxJumpHosts) std::abort();
  for (const JumpHostSpec& hop : *hops) {
    if (hop.host.empty() || hop.host.front() == '-' || hop.port < 0 || hop.port > 65535) std::abort();
  }
  return 0;
}
