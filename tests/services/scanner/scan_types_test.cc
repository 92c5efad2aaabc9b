#include "services/scanner/scan_types.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::scanner {
namespace {

TEST(HostRow, StateCrossesTheBridgeAsItsWireText) {
  struct Case {
    HostRow row;
    std::string json;
  };
  const Case cases[] = {
      {HostRow{.ip = "127.0.0.1",
               .port = 22,
               .state = HostState::kSsh,
               .ssh = SSHInfo{.port = 22,
                              .banner = "SSH-2.0-srv",
                              .software = "srv",
                              .host_key_type = "ssh-ed25519",
                              .host_key_fingerprint = "SHA256:abc"}},
       R"({"ip":"127.0.0.1","port":22,"state":"ssh","ssh":{"port":22,"banner":"SSH-2.0-srv","software":"srv",)"
       R"("hostKeyType":"ssh-ed25519","hostKeyFingerprint":"SHA256:abc"}})"},
      {HostRow{.ip = "127.0.0.2", .port = 2222, .state = HostState::kClosed, .ssh = std::nullopt},
       R"({"ip":"127.0.0.2","port":2222,"state":"closed"})"},
      {HostRow{.ip = "127.0.0.3", .port = 1, .state = HostState::kFiltered, .ssh = std::nullopt},
       R"({"ip":"127.0.0.3","port":1,"state":"filtered"})"},
  };
  for (const Case& c : cases) {
    const platform::Json json = c.row;
    EXPECT_EQ(json.dump(), c.json);
  }
}

}  // namespace
}  // namespace velmarine::scanner
