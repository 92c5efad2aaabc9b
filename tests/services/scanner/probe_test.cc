#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/base64.h"
#include "services/scanner/probe_host_key.h"
#include "services/scanner/probe_ssh.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/sshd_server.h"

namespace velmarine::scanner {
namespace {

using std::chrono_literals::operator""ms;
using testing::LoopbackListener;
using Mode = LoopbackListener::Mode;

class ShortTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProbeTimeout(300ms);
    SetHostKeyProbeTimeout(1000ms);
  }
  void TearDown() override {
    SetProbeTimeout(std::chrono::seconds(5));
    SetHostKeyProbeTimeout(std::chrono::seconds(10));
  }
};

using ProbeSSHTest = ShortTimeouts;

TEST(ParseSoftware, TakesThirdDashPartUpToSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"SSH-2.0-OpenSSH_9.6p1 Ubuntu-3", "OpenSSH 9.6p1"},
      {"SSH-2.0-srv", "srv"},
      {"SSH-1.99-Cisco-1.25", "Cisco-1.25"},
      {"SSH-2.0-", ""},
      {"SSH-2.0", ""},
      {"220 ProFTPD Server ready.", ""},
      {"", ""},
  };
  for (const auto& [banner, want] : cases) EXPECT_EQ(ParseSoftware(banner), want) << banner;
}

TEST(RowFromProbe, EachProbeStateGivesItsRowState) {
  struct Case {
    ProbeState probe;
    HostState row;
    bool with_ssh_info;
  };
  const Case cases[] = {
      {ProbeState::kOpen, HostState::kSsh, true},
      {ProbeState::kClosed, HostState::kClosed, false},
      {ProbeState::kFiltered, HostState::kFiltered, false},
  };
  for (const Case& c : cases) {
    const ProbeResult probe{.state = c.probe,
                            .banner = "SSH-2.0-OpenSSH_9.2p1 Debian-2",
                            .host_key_type = "ssh-ed25519",
                            .host_key_fingerprint = "SHA256:x",
                            .error = std::nullopt};
    const HostRow row = RowFromProbe("127.0.0.1", 2222, probe);
    EXPECT_EQ(row.ip, "127.0.0.1");
    EXPECT_EQ(row.port, 2222);
    EXPECT_EQ(row.state, c.row) << static_cast<int>(c.probe);
    ASSERT_EQ(row.ssh.has_value(), c.with_ssh_info) << static_cast<int>(c.probe);
    if (c.with_ssh_info) {
      EXPECT_EQ(row.ssh->port, 2222);
      EXPECT_EQ(row.ssh->software, "OpenSSH 9.2p1");
      EXPECT_EQ(row.ssh->host_key_fingerprint, "SHA256:x");
    }
  }
}

TEST(FingerprintSHA256, MatchesOpenSSHForm) {
  auto blob = Base64Decode("AAAAC3NzaC1lZDI1NTE5AAAAIDB2NBh4GJPPUN1kXPMu8b633Xcv55WoKC3OkBjFAbzJ");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(FingerprintSHA256(*blob), "SHA256:u6mXnY8P1b0FODGp8mckqOB33u8+jvkSCtJbD5Q9klg");
}

TEST_F(ProbeSSHTest, GreetingLinesBecomeBanners) {
  struct Case {
    std::string greeting;
    std::string banner;
  };
  const Case cases[] = {
      {"SSH-2.0-srv\r\n", "SSH-2.0-srv"},
      {"SSH-2.0-srv\r\r\nmore", "SSH-2.0-srv"},
      {std::string(300, 'x'), std::string(256, 'x')},
      {"no line feed", "no line feed"},  // the stream ends after some bytes
      {"220 ftp ready\n", "220 ftp ready"},
  };
  for (const Case& c : cases) {
    LoopbackListener server(Mode::kGreetAndClose, c.greeting);
    const ProbeResult probe = ProbeSSH("127.0.0.1", server.port(), false);
    EXPECT_EQ(probe.state, ProbeState::kOpen) << c.greeting;
    EXPECT_EQ(probe.banner, c.banner);
    EXPECT_FALSE(probe.error.has_value());
  }
}

TEST_F(ProbeSSHTest, PartialLineIsTakenWhenDeadlinePasses) {
  LoopbackListener server(Mode::kGreetAndHold, "SSH-2.0-slow");
  const ProbeResult probe = ProbeSSH("127.0.0.1", server.port(), false);
  EXPECT_EQ(probe.state, ProbeState::kOpen);
  EXPECT_EQ(probe.banner, "SSH-2.0-slow");
}

TEST_F(ProbeSSHTest, SilentAndClosingServersAreFiltered) {
  LoopbackListener silent(Mode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult quiet = ProbeSSH("127.0.0.1", silent.port(), true);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(quiet.state, ProbeState::kFiltered);
  ASSERT_TRUE(quiet.error.has_value());
  EXPECT_EQ(quiet.error->message(),
            "failed to read ident line from 127.0.0.1:" + std::to_string(silent.port()) + ": read: i/o timeout");

  LoopbackListener closing(Mode::kCloseAtOnce);
  const ProbeResult closed = ProbeSSH("127.0.0.1", closing.port(), true);
  EXPECT_EQ(closed.state, ProbeState::kFiltered);
  ASSERT_TRUE(closed.error.has_value());
  EXPECT_EQ(closed.error->message(),
            "failed to read ident line from 127.0.0.1:" + std::to_string(closing.port()) + ": EOF");
  // A probe that read no line never attempts the host key.
  EXPECT_EQ(closing.accepted(), 1);
}

TEST_F(ProbeSSHTest, RefusedPortIsClosed) {
  const int port = testing::SshdServer::FreePort();
  const ProbeResult probe = ProbeSSH("127.0.0.1", port, true);
  EXPECT_EQ(probe.state, ProbeState::kClosed);
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_TRUE(probe.error->Is(kConnectionRefused));
  EXPECT_EQ(RowFromProbe("127.0.0.1", port, probe).state, HostState::kClosed);
}

TEST_F(ProbeSSHTest, DialFailureOtherThanRefusalIsFiltered) {
  DialFn previous = SetDialFn(
      [](const std::string&, int, std::chrono::milliseconds, const ContextPtr&) -> Result<std::unique_ptr<Conn>> {
        return Fail("dial tcp: connect: network is unreachable");
      });
  const ProbeResult probe = ProbeSSH("127.0.0.9", 22, true);
  SetDialFn(previous);
  EXPECT_EQ(probe.state, ProbeState::kFiltered);
  const HostRow row = RowFromProbe("127.0.0.9", 22, probe);
  EXPECT_EQ(row.state, HostState::kFiltered);
  EXPECT_FALSE(row.ssh.has_value());
}

TEST_F(ProbeSSHTest, NonSSHGreetingIsSSHRowWithoutKey) {
  LoopbackListener ftp(Mode::kGreetAndClose, "220 (vsFTPd 3.0.3)\r\n");
  const ProbeResult probe = ProbeSSH("127.0.0.1", ftp.port(), true);
  EXPECT_EQ(probe.state, ProbeState::kOpen);
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_EQ(probe.error->message().rfind("failed to reach 127.0.0.1:" + std::to_string(ftp.port()) + ": ", 0), 0u)
      << probe.error->message();
  const HostRow row = RowFromProbe("127.0.0.1", ftp.port(), probe);
  EXPECT_EQ(row.state, HostState::kSsh);
  ASSERT_TRUE(row.ssh.has_value());
  EXPECT_EQ(row.ssh->banner, "220 (vsFTPd 3.0.3)");
  EXPECT_EQ(row.ssh->software, "");
  EXPECT_EQ(row.ssh->host_key_type, "");
  EXPECT_EQ(row.ssh->host_key_fingerprint, "");
  const platform::Json json = row;
  EXPECT_EQ(json.dump(),
            R"({"ip":"127.0.0.1","port":)" + std::to_string(ftp.port()) + R"(,"state":"ssh","ssh":{"port":)" +
                std::to_string(ftp.port()) +
                R"x(,"banner":"220 (vsFTPd 3.0.3)","software":"","hostKeyType":"","hostKeyFingerprint":""}})x");
}

TEST_F(ProbeSSHTest, RealSshdGivesSoftwareAndHostKey) {
  for (const char* type : {"ed25519", "rsa"}) {
    testing::SshdServer sshd({.host_key_types = {type}});
    ASSERT_TRUE(sshd.ok()) << sshd.error();
    const ProbeResult probe = ProbeSSH("127.0.0.1", sshd.port(), true);
    ASSERT_EQ(probe.state, ProbeState::kOpen);
    EXPECT_FALSE(probe.error.has_value()) << probe.error->message();
    EXPECT_EQ(probe.banner.rfind("SSH-2.0-OpenSSH_", 0), 0u) << probe.banner;
    const HostRow row = RowFromProbe("127.0.0.1", sshd.port(), probe);
    EXPECT_EQ(row.ssh->software.rfind("OpenSSH ", 0), 0u) << row.ssh->software;
    EXPECT_EQ(probe.host_key_type, std::string(type) == "rsa" ? "ssh-rsa" : "ssh-ed25519");
    EXPECT_EQ(probe.host_key_fingerprint, sshd.HostKeyFingerprint());
  }
}

TEST_F(ProbeSSHTest, HostKeyProbeOfClosedPortFails) {
  const int port = testing::SshdServer::FreePort();
  auto key = ProbeHostKey("127.0.0.1", port);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message().rfind("failed to reach 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << key.error().message();
}

}  // namespace
}  // namespace velmarine::scanner
