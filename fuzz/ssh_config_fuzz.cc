// Any ~/.ssh/config text either fails to parse with a message or gives a config whose
// every offered alias resolves to itself, without running or crashing anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/terminal/ssh/ssh_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::services;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // An ssh directory that does not exist: relative Includes find nothing.
  const SshConfigContext ctx{.home = "/nonexistent-home", .local_user = "fuzz", .ssh_dir = "/nonexistent-home/.ssh"};
  auto config = SshConfig::Parse(text, ctx);
  if (!config.has_value()) {
    if (config.error().message().empty()) std::abort();
    return 0;
  }
  for (const std::string& alias : config->ConcreteAliases()) {
    if (config->Resolve(alias).alias != alias) std::abort();
  }
  (void)config->Resolve("fuzz-host", "someone");
  return 0;
}
