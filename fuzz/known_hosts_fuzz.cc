// Any known_hosts text gives keys with a type and a SHA-256 fingerprint for whatever host
// is looked up, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/terminal/ssh/openssh_known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::services;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const OpenSshKnownHosts file = OpenSshKnownHosts::Parse(text, "~/.ssh/known_hosts");
  for (auto [host, port] : {std::pair{"web01", 22}, {"bastion.example", 2222}, {"::1", 22}, {"", 0}}) {
    const OpenSshHostKeys keys = file.Find(host, port);
    for (const auto* list : {&keys.trusted, &keys.revoked}) {
      for (const OpenSshKnownKey& key : *list) {
        if (key.key_type.empty() || !key.fingerprint.starts_with("SHA256:")) std::abort();
      }
    }
  }
  return 0;
}
