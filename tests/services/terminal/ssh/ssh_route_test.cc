// The route to an SSH host and the settings of each server on it, from the form and the
// user's ~/.ssh/config.
#include "services/terminal/ssh/ssh_route.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/current_user.h"
#include "tests/services/terminal/ssh/ssh_tab_fixture.h"

namespace velmarine::services {
namespace {

TEST(ParseJumpHosts, ItemsAndTheirErrors) {
  struct Case {
    std::string text;
    std::vector<JumpHostSpec> want;
    std::string error;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"bastion", {{.host = "bastion"}}, ""},
      {"u@a:2222, b", {{.user = "u", .host = "a", .port = 2222}, {.host = "b"}}, ""},
      {"[::1]:22,ssh://me@h:3", {{.host = "::1", .port = 22}, {.user = "me", .host = "h", .port = 3}}, ""},
      {"a,,b", {}, R"(bad jump host "": empty host)"},
      {"h:0", {}, R"(bad jump host "h:0": the port must be a number from 1 to 65535)"},
      {"h:x", {}, R"(bad jump host "h:x": the port must be a number from 1 to 65535)"},
      {"@h", {}, R"(bad jump host "@h": empty user name)"},
      {"-oProxyCommand=x", {}, R"(bad jump host "-oProxyCommand=x": a host name cannot start with '-')"},
      {"a,b,c,d,e", {}, "too many jump hosts (5): at most 4 are supported"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJumpHosts(c.text);
    // Error cases check the whole message and nothing else.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    // The sizes are compared first so the index loop below never reads past either vector.
    ASSERT_EQ(parsed->size(), c.want.size()) << c.text;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ((*parsed)[i].user, c.want[i].user) << c.text;
      EXPECT_EQ((*parsed)[i].host, c.want[i].host) << c.text;
      EXPECT_EQ((*parsed)[i].port, c.want[i].port) << c.text;
    }
  }
}

// A ~/.ssh/config with an Include, a negated pattern, ProxyJump and a ProxyCommand.
class SshRouteFromConfig : public SshTabTest {
 protected:
  // The config is written under the test's own HOME before it is loaded, so the user's real ~/.ssh
  // is never read.
  void SetUp() override {
    const std::string ssh = home_.path() + "/.ssh";
    std::filesystem::create_directories(ssh + "/conf.d");
    // The evil entry's ProxyCommand would create this file; its absence later shows that no
    // command ran.
    marker_ = home_.path() + "/proxy-command-ran";
    std::ofstream(ssh + "/conf.d/bastions.conf") << "Host bastion\n  HostName 127.0.0.8\n  User bob\n  Port 2201\n";
    // The Include pulls in the bastion entry, "Host * !direct" gives every alias but direct a 7 s
    // keep-alive, and target's settings are split over two Host blocks, so both must be merged.
    std::ofstream(ssh + "/config") << "Include conf.d/*.conf\n"
                                      "Host * !direct\n"
                                      "  ServerAliveInterval 7\n"
                                      "Host target direct\n"
                                      "  HostName 127.0.0.9\n"
                                      "  User alice\n"
                                      "  Port 2200\n"
                                      "  IdentityFile ~/.ssh/target_key\n"
                                      "  IdentitiesOnly yes\n"
                                      "  ConnectTimeout 3\n"
                                      "Host target\n"
                                      "  ProxyJump bastion,carol@hop2:2022\n"
                                      "Host evil\n"
                                      "  HostName 127.0.0.1\n"
                                      "  ProxyCommand touch "
                                   << marker_ << "\n";
    // The config is loaded once here; Plan resolves routes against it with "me" as the local user.
    auto loaded = LoadUserSshConfig();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    config_.emplace(std::move(*loaded));
  }

  Result<SshRoute> Plan(const RemoteConnectParams& params) {
    return PlanSshRoute(params, {.config = &*config_, .local_user = "me"});
  }

  std::string marker_;
  std::optional<SshConfig> config_;
};

TEST_F(SshRouteFromConfig, TheEntryFillsWhatTheFormLeavesEmpty) {
  // Picking the alias applies the entry's HostName, User, Port, IdentityFile and timeouts.
  auto by_alias = Plan({.kind = "ssh", .host = "target", .ssh_config_alias = "target"});
  ASSERT_TRUE(by_alias.has_value()) << by_alias.error().message();
  const SshEndpoint& t = by_alias->target;
  EXPECT_EQ(t.host_port, "127.0.0.9:2200");
  EXPECT_EQ(t.user, "alice");
  // The tilde in IdentityFile is expanded to the test's HOME.
  EXPECT_EQ(t.auth.identity_files, std::vector<std::string>{home_.path() + "/.ssh/target_key"});
  EXPECT_TRUE(t.auth.identities_only);
  EXPECT_EQ(t.alive_interval, std::chrono::seconds(7));
  // The config sets no ServerAliveCountMax, so 3 comes from the defaults.
  EXPECT_EQ(t.alive_count_max, 3);
  EXPECT_EQ(t.connect_timeout, std::chrono::seconds(3));
  ASSERT_EQ(by_alias->jump_hosts.size(), 2u);
  // The included file names the first hop; the second has no entry of its own.
  EXPECT_EQ(by_alias->jump_hosts[0].host_port, "127.0.0.8:2201");
  EXPECT_EQ(by_alias->jump_hosts[0].user, "bob");
  // hop2 has no entry, so its name and the port and user written in the ProxyJump item are used as
  // they stand.
  EXPECT_EQ(by_alias->jump_hosts[1].host_port, "hop2:2022");
  EXPECT_EQ(by_alias->jump_hosts[1].user, "carol");

  // Typed rather than picked: the host is dialled as typed; the form's user, port and
  // jump hosts win.
  auto typed = Plan({.kind = "ssh", .host = "target", .port = 22, .username = "zed", .jump_hosts = "x@bastion:9"});
  ASSERT_TRUE(typed.has_value()) << typed.error().message();
  EXPECT_EQ(typed->target.host_port, "target:22");
  EXPECT_EQ(typed->target.user, "zed");
  ASSERT_EQ(typed->jump_hosts.size(), 1u);
  EXPECT_EQ(typed->jump_hosts[0].host_port, "127.0.0.8:9");
  EXPECT_EQ(typed->jump_hosts[0].user, "x");

  // "!direct" keeps the keep-alive line off that alias; no entry at all gives defaults.
  auto direct = Plan({.kind = "ssh", .host = "direct", .ssh_config_alias = "direct"});
  ASSERT_TRUE(direct.has_value());
  // The negated pattern leaves direct without the 7 s line, so the 30 s default applies and no
  // jump hosts come from its entry.
  EXPECT_EQ(direct->target.alive_interval, std::chrono::seconds(30));
  EXPECT_TRUE(direct->jump_hosts.empty());
  auto plain = Plan({.kind = "ssh", .host = "10.1.2.3"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->target.host_port, "10.1.2.3:22");
  // A host with no entry gets port 22 and the local user.
  EXPECT_EQ(plain->target.user, "me");
}

TEST_F(SshRouteFromConfig, AnEntryThatRunsACommandIsRefusedAndNeverRun) {
  const std::string refusal =
      "this host's ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh config";
  // The refusal comes from opening the tab through the service, before any connection is made.
  auto refused = service_.OpenRemoteTerminal("ssh:evil", {.kind = "ssh", .host = "evil", .ssh_config_alias = "evil"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), refusal);
  auto hop = Plan({.kind = "ssh", .host = "10.1.2.3", .jump_hosts = "evil"});
  ASSERT_FALSE(hop.has_value());
  // A hop that resolves to the evil entry is refused too, and the error is prefixed with that
  // hop's address from its HostName.
  EXPECT_EQ(hop.error().message(), "jump host 127.0.0.1:22: " + refusal);
  // Jump hosts from the form replace the command: the route no longer needs it.
  auto routed = Plan({.kind = "ssh", .host = "evil", .jump_hosts = "bastion", .ssh_config_alias = "evil"});
  ASSERT_TRUE(routed.has_value()) << routed.error().message();
  EXPECT_EQ(routed->jump_hosts.size(), 1u);
  // None of the three attempts ran the command.
  EXPECT_FALSE(std::filesystem::exists(marker_));
}

// A config that cannot be used is left out, and the failure says why.
TEST_F(SshRouteFromConfig, AnUnusableConfigIsNamedInTheError) {
  std::ofstream(home_.path() + "/.ssh/config") << "Host x\n  Port abc\n";
  const int closed = 1;  // nothing listens on port 1
  auto failed = service_.OpenRemoteTerminal(
      "ssh:bad", {.kind = "ssh", .host = "127.0.0.1", .port = closed, .username = "u", .auth_type = "auto"});
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 is a starts-with check; the rest of the message comes from the failed
  // connect.
  EXPECT_EQ(failed.error().message().rfind("failed to connect to 127.0.0.1:1: ", 0), 0u) << failed.error().message();
  EXPECT_NE(failed.error().message().find("(~/.ssh/config was not used: "), std::string::npos)
      << failed.error().message();
  // The error points at the offending line of the config.
  EXPECT_NE(failed.error().message().find("line 2"), std::string::npos) << failed.error().message();

  // A connection that works anyway says it in the tab.
  testing::SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKeyIn(home_.path() + "/keys", "id", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = sshd.port(),
                             .username = testing::SshdServer::User(),
                             .auth_type = "privatekey",
                             .private_key_path = key,
                             .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:ok", params).has_value());
  // When the connection succeeds anyway, the note about the unused config appears in the tab's
  // output instead of in an error.
  EXPECT_TRUE(OutputHas("ssh:ok", "[~/.ssh/config was not used: ")) << events_.Output("ssh:ok");
  ASSERT_TRUE(service_.CloseTerminal("ssh:ok").has_value());
}

}  // namespace
}  // namespace velmarine::services
