#include "services/terminal/ssh/ssh_config_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

class SshConfigHostsTest : public ::testing::Test {
 protected:
  // Writes the test HOME's ~/.ssh/config, readable by its owner only, as ssh wants it.
  void WriteConfig(const std::string& text) {
    const std::filesystem::path dir = std::filesystem::path(home_.path()) / ".ssh";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config") << text;
    chmod((dir / "config").c_str(), 0600);
  }
  std::string Marker() const { return home_.path() + "/proxy-command-ran"; }

  testing::TempHome home_;
};

TEST_F(SshConfigHostsTest, ListsConcreteAliasesWithWhatTheyResolveToAndNeverRunsACommand) {
  WriteConfig(
      "Host web\n"
      "  HostName web.internal\n"
      "  User deploy\n"
      "  Port 2222\n"
      "  IdentityFile ~/.ssh/web_key\n"
      "  ProxyJump ops@bastion:22\n"
      "Host proxied\n"
      "  ProxyCommand touch " +
      Marker() +
      "\n"
      "Host *.example !bad.example db?\n"
      "  User pattern-user\n");
  const SshConfigHostList list = ListUserSshConfigHosts();
  EXPECT_EQ(list.error, "");
  ASSERT_EQ(list.hosts.size(), 2u) << "patterns are not offered";

  const SshConfigHostEntry& web = list.hosts[0];
  EXPECT_EQ(web.alias, "web");
  EXPECT_EQ(web.host_name, "web.internal");
  EXPECT_EQ(web.user, "deploy");
  EXPECT_EQ(web.port, 2222);
  EXPECT_EQ(web.identity_files, std::vector<std::string>{home_.path() + "/.ssh/web_key"});
  EXPECT_EQ(web.proxy_jump, "ops@bastion:22");
  EXPECT_EQ(web.refusal, "");

  const SshConfigHostEntry& proxied = list.hosts[1];
  EXPECT_EQ(proxied.alias, "proxied");
  EXPECT_EQ(proxied.host_name, "proxied");
  EXPECT_EQ(proxied.refusal,
            "this host's ~/.ssh/config entry runs a command (ProxyCommand); Velmarine does not run commands from ssh "
            "config");
  EXPECT_FALSE(std::filesystem::exists(Marker())) << "the ProxyCommand ran";

  // What reaches the page: the fields by their bridge names.
  const platform::Json json = list;
  EXPECT_EQ(json["hosts"][0]["hostName"], "web.internal");
  EXPECT_EQ(json["hosts"][0]["identityFiles"].size(), 1u);
  EXPECT_EQ(json["hosts"][1]["refusal"], proxied.refusal);
  EXPECT_EQ(json["error"], "");
}

TEST_F(SshConfigHostsTest, ABrokenConfigGivesItsErrorAndNoHosts) {
  WriteConfig("Host web\n  Port abc\n");
  const SshConfigHostList list = ListUserSshConfigHosts();
  EXPECT_TRUE(list.hosts.empty());
  EXPECT_EQ(list.error, "~/.ssh/config line 2: bad Port \"abc\"");
}

TEST_F(SshConfigHostsTest, NoConfigIsAnEmptyListWithoutError) {
  const SshConfigHostList list = ListUserSshConfigHosts();
  EXPECT_TRUE(list.hosts.empty());
  EXPECT_EQ(list.error, "");
}

}  // namespace
}  // namespace velmarine::services
