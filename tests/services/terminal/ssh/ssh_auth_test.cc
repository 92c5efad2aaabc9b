// Automatic authentication against a real sshd: the agent, the default key files in
// ~/.ssh in OpenSSH's order, a passphrase asked for only when the server would take the
// key, and a password only after the keys.
#include "services/terminal/ssh/ssh_auth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "services/terminal/ssh/ssh_host_keys.h"
#include "tests/services/terminal/ssh/ssh_tab_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ssh_agent.h"
#include "tests/support/sshd_server.h"

namespace velmarine::services {
namespace {

using testing::SshdServer;

constexpr const char* kRootPassword = "velmarine-test-Pw1";

class SshAutoAuth : public SshTabTest {
 protected:
  void SetUp() override { env_.Unset("SSH_AUTH_SOCK"); }

  std::string ssh_dir() const { return home_.path() + "/.ssh"; }

  static RemoteConnectParams AutoParams(const SshdServer& sshd, const std::string& user = SshdServer::User()) {
    return {.kind = "ssh",
            .host = "127.0.0.1",
            .port = sshd.port(),
            .username = user,
            .auth_type = "auto",
            .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  }

  // Opens, checks the shell answers, closes.
  void ExpectLogin(const std::string& tab, const RemoteConnectParams& params) {
    auto opened = service_.OpenRemoteTerminal(tab, params);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_TRUE(ShellAnswers(tab)) << events_.Output(tab);
    ASSERT_TRUE(service_.CloseTerminal(tab).has_value());
  }

  // A new key held by agent; sshd accepts it when authorize is set.
  std::string AgentKey(const testing::SshAgent& agent, SshdServer& sshd, const std::string& name, const char* type,
                       bool authorize) {
    const std::string key = MakeKeyIn(home_.path() + "/agent", name, {"-t", type, "-N", ""});
    EXPECT_TRUE(agent.Add(key));
    if (authorize) sshd.AuthorizeKey(key + ".pub");
    return key;
  }

  llm::ScopedEnv env_;
};

TEST_F(SshAutoAuth, TheAgentsKeyLogsInWithoutAnyCredential) {
  testing::SshAgent agent;
  ASSERT_TRUE(agent.ok());
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  // One key the server does not know, then the one it does: each identity is tried.
  AgentKey(agent, sshd, "stranger", "ed25519", /*authorize=*/false);
  AgentKey(agent, sshd, "known", "ecdsa", /*authorize=*/true);

  env_.Set("SSH_AUTH_SOCK", agent.socket());
  ExpectLogin("ssh:auto", AutoParams(sshd));
  RemoteConnectParams agent_only = AutoParams(sshd);
  agent_only.auth_type = "agent";
  ExpectLogin("ssh:agent", agent_only);
  agent_only.auth_type = "";  // what older callers send: automatic
  ExpectLogin("ssh:empty", agent_only);

  // Without an agent, "agent" says so rather than trying anything else.
  env_.Unset("SSH_AUTH_SOCK");
  agent_only.auth_type = "agent";
  auto refused = service_.OpenRemoteTerminal("ssh:none", agent_only);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "failed to connect to " + HostPortKey("127.0.0.1", sshd.port()) +
                                           ": ssh: unable to authenticate as " + SshdServer::User() +
                                           ": tried the agent (SSH_AUTH_SOCK is not set); the server accepts "
                                           "publickey,password");
}

// The dialog's passphrase round trip, for a key with its .pub file beside it and for
// one without (its public half is then read from the key file itself).
TEST_F(SshAutoAuth, AnEncryptedDefaultKeyTheServerTakesAsksForItsPassphrase) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());
  for (const bool keep_pub : {true, false}) {
    SCOPED_TRACE(keep_pub ? "with id_ed25519.pub" : "without id_ed25519.pub");
    std::filesystem::remove_all(ssh_dir());
    const std::string key = MakeKeyIn(ssh_dir(), "id_ed25519", {"-t", "ed25519", "-N", "secret words"});
    std::filesystem::copy_file(key + ".pub", home_.path() + "/id.pub",
                               std::filesystem::copy_options::overwrite_existing);
    if (!keep_pub) std::filesystem::remove(key + ".pub");

    // Not yet authorized: no reason to ask for the passphrase.
    auto untaken = service_.OpenRemoteTerminal("ssh:u", AutoParams(sshd));
    ASSERT_FALSE(untaken.has_value());
    EXPECT_EQ(untaken.error().As<PassphraseRequiredError>(), nullptr) << untaken.error().message();
    EXPECT_EQ(untaken.error().message(), "failed to connect to " + hp + ": ssh: unable to authenticate as " +
                                             SshdServer::User() +
                                             ": tried ~/.ssh/id_ed25519; the server accepts publickey,password");

    sshd.AuthorizeKey(home_.path() + "/id.pub");
    auto asked = service_.OpenRemoteTerminal("ssh:a", AutoParams(sshd));
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error().message(),
              "the key ~/.ssh/id_ed25519 is passphrase protected: enter its passphrase to use it");
    const PassphraseRequiredError* typed = asked.error().As<PassphraseRequiredError>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->key_path, "~/.ssh/id_ed25519");

    // The dialog's retry: the path it was told, the passphrase, still automatic.
    RemoteConnectParams retry = AutoParams(sshd);
    retry.private_key_path = typed->key_path;
    retry.passphrase = "wrong words";
    auto wrong = service_.OpenRemoteTerminal("ssh:w", retry);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "the passphrase for the key ~/.ssh/id_ed25519 is wrong: enter it again");
    EXPECT_NE(wrong.error().As<WrongPassphraseError>(), nullptr);
    retry.passphrase = "secret words";
    ExpectLogin("ssh:r", retry);
  }
}

// With three default keys the server refuses, they are offered in OpenSSH's order, and
// the password only after them.
TEST_F(SshAutoAuth, DefaultKeysInOrderThenThePassword) {
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  SshdServer sshd({.root_password = kRootPassword, .log_level = "DEBUG"});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  std::vector<std::string> fingerprints;
  for (const auto& [name, type] : {std::pair{"id_ed25519", "ed25519"}, {"id_ecdsa", "ecdsa"}, {"id_rsa", "rsa"}}) {
    const std::string key = MakeKeyIn(ssh_dir(), name, {"-t", type, "-N", ""});
    auto printed = RunProcess(Context::Background(), {"ssh-keygen", "-l", "-E", "sha256", "-f", key + ".pub"});
    ASSERT_TRUE(printed.has_value());
    const size_t at = printed->stdout_text.find("SHA256:");
    fingerprints.push_back(printed->stdout_text.substr(at, printed->stdout_text.find(' ', at) - at));
  }
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());

  auto refused = service_.OpenRemoteTerminal("ssh:n", AutoParams(sshd, "root"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "failed to connect to " + hp +
                                           ": ssh: unable to authenticate as root: tried ~/.ssh/id_ed25519, "
                                           "~/.ssh/id_ecdsa, ~/.ssh/id_rsa; the server accepts publickey,password");
  EXPECT_EQ(sshd.Log().find("method password"), std::string::npos) << "no password was given";

  const size_t mark = sshd.Log().size();
  RemoteConnectParams with_password = AutoParams(sshd, "root");
  with_password.password = kRootPassword;
  ExpectLogin("ssh:p", with_password);
  const std::string log = sshd.Log().substr(mark);
  size_t last = 0;
  for (const std::string& fp : fingerprints) {
    const size_t at = log.find(fp, last);
    ASSERT_NE(at, std::string::npos) << fp << " offered in order:\n" << log;
    last = at;
  }
  const size_t password_at = log.find("method password");
  ASSERT_NE(password_at, std::string::npos) << log;
  EXPECT_GT(password_at, last) << log;
  EXPECT_NE(log.find("Accepted password for root"), std::string::npos) << log;
}

// A host's IdentityFile in ~/.ssh/config replaces the default keys; IdentitiesOnly also
// keeps the agent's keys out.
TEST_F(SshAutoAuth, TheConfigsIdentityFileAndIdentitiesOnlyAreFollowed) {
  testing::SshAgent agent;
  ASSERT_TRUE(agent.ok());
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string special = MakeKeyIn(home_.path() + "/keys", "special", {"-t", "ed25519", "-N", ""});
  AgentKey(agent, sshd, "id", "ed25519", /*authorize=*/true);
  std::filesystem::create_directories(ssh_dir());
  std::ofstream(ssh_dir() + "/config") << "Host cfgkey only\n  HostName 127.0.0.1\n  Port " << sshd.port()
                                       << "\n  IdentityFile ~/keys/special\nHost only\n  IdentitiesOnly yes\n";
  env_.Set("SSH_AUTH_SOCK", agent.socket());
  RemoteConnectParams params{.kind = "ssh",
                             .username = SshdServer::User(),
                             .auth_type = "auto",
                             .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};

  // IdentitiesOnly: the agent's key, which the server takes, is not offered.
  params.host = params.ssh_config_alias = "only";
  auto refused = service_.OpenRemoteTerminal("ssh:o", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "failed to connect to " + HostPortKey("127.0.0.1", sshd.port()) +
                                           ": ssh: unable to authenticate as " + SshdServer::User() +
                                           ": tried ~/keys/special; the server accepts publickey,password");

  // Without it, the agent first; and with the agent gone, the config's key.
  params.host = params.ssh_config_alias = "cfgkey";
  ExpectLogin("ssh:a", params);
  env_.Unset("SSH_AUTH_SOCK");
  sshd.AuthorizeKey(special + ".pub");
  ExpectLogin("ssh:k", params);
}

TEST(AutoKeyFiles, FormKeyFirstThenConfigFilesElseDefaults) {
  const std::string home = "/home/u";
  EXPECT_EQ(AutoKeyFiles({}, home),
            (std::vector<std::string>{"/home/u/.ssh/id_ed25519", "/home/u/.ssh/id_ecdsa", "/home/u/.ssh/id_rsa"}));
  EXPECT_EQ(AutoKeyFiles({.private_key_path = "/k/a", .identity_files = {"/k/b", "/k/a"}}, home),
            (std::vector<std::string>{"/k/a", "/k/b"}));
  EXPECT_EQ(PathAsTyped("/home/u/.ssh/id_rsa", home), "~/.ssh/id_rsa");
  EXPECT_EQ(PathAsTyped("/home/user2/id", home), "/home/user2/id");
}

}  // namespace
}  // namespace velmarine::services
