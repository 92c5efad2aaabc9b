// SSH tabs through jump hosts, against real sshds inside a network namespace of the
// test's own: the test reaches only the first jump host (through a forwarder that dials
// from inside the namespace), so a tab that reaches a host behind it went through the
// chain.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "services/config/known_hosts.h"
#include "services/terminal/ssh/ssh_host_keys.h"
#include "tests/services/terminal/ssh/ssh_tab_fixture.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/net_namespace.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ssh_agent.h"
#include "tests/support/sshd_server.h"
#include "tests/support/tcp_forwarder.h"

namespace velmarine::services {
namespace {

using testing::SshdServer;

// A bastion, a second jump host and a target, all in the namespace; an agent holding the
// one key all three accept.
class SshJumpHosts : public SshTabTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    ASSERT_TRUE(ns_.ok());
    for (auto* server : {&bastion_, &hop2_, &target_}) {
      *server = std::make_unique<SshdServer>(testing::SshdOptions{.net_namespace = &ns_});
      ASSERT_TRUE((*server)->ok()) << (*server)->error();
    }
    forwarder_ = std::make_unique<testing::TcpForwarder>(std::vector<int>{bastion_->port()},
                                                         [this](int port) { return ns_.Connect(port); });
    ASSERT_TRUE(forwarder_->ok());
    ASSERT_TRUE(agent_.ok());
    const std::string key = MakeKeyIn(home_.path() + "/agent", "id", {"-t", "ed25519", "-N", ""});
    ASSERT_TRUE(agent_.Add(key));
    for (auto* server : {&bastion_, &hop2_, &target_}) (*server)->AuthorizeKey(key + ".pub");
    env_.Set("SSH_AUTH_SOCK", agent_.socket());
  }

  std::string bastion_hp() const { return HostPortKey("127.0.0.1", forwarder_->port()); }
  std::string hop2_hp() const { return HostPortKey("127.0.0.1", hop2_->port()); }
  std::string target_hp() const { return HostPortKey("127.0.0.1", target_->port()); }

  // The target behind the bastion, typed, with every host key approved.
  RemoteConnectParams Typed(const std::string& jump_hosts) const {
    return {.kind = "ssh",
            .host = "127.0.0.1",
            .port = target_->port(),
            .username = SshdServer::User(),
            .auth_type = "auto",
            .approved_host_key_fingerprint = target_->HostKeyFingerprint(),
            .jump_hosts = jump_hosts,
            .approved_jump_host_keys = {{bastion_hp(), bastion_->HostKeyFingerprint()},
                                        {hop2_hp(), hop2_->HostKeyFingerprint()}}};
  }

  testing::NetNamespace ns_;
  std::unique_ptr<SshdServer> bastion_, hop2_, target_;
  std::unique_ptr<testing::TcpForwarder> forwarder_;
  testing::SshAgent agent_;
  llm::ScopedEnv env_;
};

// What the feature is for: an alias, an agent key, a bastion; no password, no path.
TEST_F(SshJumpHosts, AnAliasBehindABastionOpensWithTheAgentKeyAlone) {
  std::filesystem::create_directories(home_.path() + "/.ssh");
  std::ofstream(home_.path() + "/.ssh/config")
      << "Host bastion\n  HostName 127.0.0.1\n  Port " << forwarder_->port()
      << "\nHost target\n  HostName 127.0.0.1\n  Port " << target_->port() << "\n  ProxyJump bastion\n";
  ASSERT_FALSE(testing::LoopbackAcceptsTcp(target_->port())) << "the target must not be reachable directly";
  RemoteConnectParams params{.kind = "ssh",
                             .host = "target",
                             .approved_host_key_fingerprint = target_->HostKeyFingerprint(),
                             .ssh_config_alias = "target"};

  // The bastion's key is new: the dialog gets the typed error naming the bastion.
  auto unknown = service_.OpenRemoteTerminal("ssh:j0", params);
  ASSERT_FALSE(unknown.has_value());
  const UnknownHostKeyError* typed = unknown.error().As<UnknownHostKeyError>();
  ASSERT_NE(typed, nullptr) << unknown.error().message();
  EXPECT_EQ(typed->host_port, bastion_hp());
  EXPECT_EQ(typed->fingerprint, bastion_->HostKeyFingerprint());
  EXPECT_EQ(unknown.error().message(), "failed to connect to " + target_hp() + ": jump host " + bastion_hp() +
                                           ": ssh: handshake failed: " + typed->Message());
  EXPECT_TRUE(config::LoadKnownHosts()->empty());

  // Accepted, as the dialog retries.
  params.approved_jump_host_keys[typed->host_port] = typed->fingerprint;
  auto opened = service_.OpenRemoteTerminal("ssh:j1", params);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_TRUE(ShellAnswers("ssh:j1")) << events_.Output("ssh:j1");
  auto known = config::LoadKnownHosts();
  EXPECT_EQ(known->at(bastion_hp()).fingerprint, bastion_->HostKeyFingerprint());
  EXPECT_EQ(known->at(target_hp()).fingerprint, target_->HostKeyFingerprint());

  // Closing the tab closes the whole chain.
  ASSERT_EQ(bastion_->ConnectionCount(), 1u);
  ASSERT_TRUE(service_.CloseTerminal("ssh:j1").has_value());
  EXPECT_TRUE(Eventually([&] { return bastion_->ConnectionCount() == 0 && target_->ConnectionCount() == 0; }));
}

TEST_F(SshJumpHosts, TwoHopsOpenAndAFailingHopNamesItself) {
  const std::string chain = SshdServer::User() + "@" + bastion_hp() + "," + hop2_hp();
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:c", Typed(chain)).has_value());
  EXPECT_TRUE(ShellAnswers("ssh:c")) << events_.Output("ssh:c");
  ASSERT_TRUE(service_.CloseTerminal("ssh:c").has_value());

  const std::string closed = HostPortKey("127.0.0.1", SshdServer::FreePort());
  struct Case {
    std::string jump_hosts;
    std::string want_prefix;
  };
  const Case cases[] = {
      // The bastion cannot reach the second hop.
      {bastion_hp() + "," + closed, "failed to connect to " + target_hp() + ": jump host " + closed + ": jump host " +
                                        bastion_hp() + " could not open a connection to " + closed + ": "},
      // The second hop refuses the user.
      {bastion_hp() + ",nobody@" + hop2_hp(), "failed to connect to " + target_hp() + ": jump host " + hop2_hp() +
                                                  ": ssh: unable to authenticate as nobody: "},
      // The last hop cannot reach the target.
      {bastion_hp() + "," + hop2_hp(), ""},
  };
  for (const Case& c : cases) {
    RemoteConnectParams params = Typed(c.jump_hosts);
    if (c.want_prefix.empty()) params.port = SshdServer::FreePort();
    const std::string want = c.want_prefix.empty()
                                 ? "failed to connect to " + HostPortKey("127.0.0.1", params.port) + " via jump host " +
                                       hop2_hp() + ": jump host " + hop2_hp() + " could not open a connection to "
                                 : c.want_prefix;
    auto failed = service_.OpenRemoteTerminal("ssh:f", params);
    ASSERT_FALSE(failed.has_value()) << c.jump_hosts;
    EXPECT_EQ(failed.error().message().rfind(want, 0), 0u) << failed.error().message();
  }
}

// A bastion that stops answering ends the tab behind it, saying so.
TEST_F(SshJumpHosts, AFrozenBastionClosesTheTabWithTheReason) {
  WriteFastKeepAliveConfig();
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:b", Typed(bastion_hp())).has_value());
  ASSERT_TRUE(ShellAnswers("ssh:b")) << events_.Output("ssh:b");
  ASSERT_TRUE(ClosesWhenFrozen(*bastion_, "ssh:b")) << events_.Output("ssh:b");
  EXPECT_NE(events_.Output("ssh:b").find("the server stopped answering (no reply to 2 keep-alives)]\r\n"),
            std::string::npos)
      << events_.Output("ssh:b");
}

}  // namespace
}  // namespace velmarine::services
