#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/process.h"
#include "services/config/config_file.h"
#include "services/config/known_hosts.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_host_keys.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

using std::chrono_literals::operator""ms;
using testing::SshdServer;

constexpr const char* kTestPassword = "velmarine-test-Pw1";

TEST(HostPortKey, BracketsIPv6Literals) {
  EXPECT_EQ(HostPortKey("::1", 22), "[::1]:22");
  EXPECT_EQ(HostPortKey("alpha", 2222), "alpha:2222");
  EXPECT_EQ(HostPortKey("10.0.0.5", 22), "10.0.0.5:22");
  EXPECT_EQ(HostPortKey("Alpha", 22), "Alpha:22");  // used as given
}

TEST(ExpandHomeDir, OnlyTildePrefixes) {
  testing::TempHome home;
  EXPECT_EQ(ExpandHomeDir("~"), home.path());
  EXPECT_EQ(ExpandHomeDir("~/.ssh/id_ed25519"), home.path() + "/.ssh/id_ed25519");
  EXPECT_EQ(ExpandHomeDir("~\\keys\\id"), home.path() + "/keys\\id");
  EXPECT_EQ(ExpandHomeDir("~other/id"), "~other/id");
  EXPECT_EQ(ExpandHomeDir("/etc/x"), "/etc/x");
}

TEST(HostKeyErrors, MessagesAreExact) {
  const Error mismatch = Error::Typed(std::make_shared<HostKeyMismatchError>("h:22", "SHA256:old", "SHA256:new"));
  EXPECT_EQ(mismatch.message(),
            "REMOTE HOST IDENTIFICATION HAS CHANGED for h:22: previously trusted key SHA256:old, but the server just "
            "presented SHA256:new. Refusing to connect \xe2\x80\x94 this can mean a man-in-the-middle attack, or that "
            "the host was legitimately reinstalled/rekeyed. If you're certain the host is legitimate, ask an "
            "administrator to remove its entry from known_hosts.yaml before reconnecting.");
  const Error unknown = Error::Typed(std::make_shared<UnknownHostKeyError>("h:22", "ssh-ed25519", "SHA256:k"));
  EXPECT_EQ(unknown.message(),
            "unrecognized host key for h:22 (ssh-ed25519 SHA256:k) \xe2\x80\x94 accept it before connecting");
  ASSERT_NE(mismatch.As<HostKeyMismatchError>(), nullptr);
  EXPECT_EQ(mismatch.As<HostKeyMismatchError>()->old_fingerprint, "SHA256:old");
}

// Every SSH test has its own data directory, a real sshd and key files made for it.
class SSHTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = home_.path() + "/keys";
    std::filesystem::create_directories(keys_);
    service_.SetRemoteOpener("ssh", opener_);
  }

  // ssh-keygen into keys_/name; extra arguments choose type, format and passphrase.
  std::string MakeKey(const std::string& name, std::vector<std::string> args) {
    const std::string path = keys_ + "/" + name;
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-C", "", "-f", path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto made = RunProcess(Context::Background(), argv);
    EXPECT_TRUE(made.has_value() && made->exit_code == 0);
    return path;
  }

  RemoteConnectParams KeyParams(const SshdServer& sshd, const std::string& key, const std::string& passphrase = "") {
    return {.kind = "ssh",
            .host = "127.0.0.1",
            .port = sshd.port(),
            .username = SshdServer::User(),
            .auth_type = "privatekey",
            .private_key_path = key,
            .passphrase = passphrase};
  }

  bool OutputHas(const std::string& tab, const std::string& text, std::chrono::milliseconds timeout = 10000ms) {
    return events_.WaitFor([&] { return events_.Output(tab).find(text) != std::string::npos; }, timeout);
  }

  testing::TempHome home_;
  std::string keys_;
  testing::EventRecorder events_;
  std::shared_ptr<SSHOpener> opener_ = std::make_shared<SSHOpener>(config::LoadAppConfig);
  PTYService service_{events_.Fn()};
};

TEST_F(SSHTerminal, KeyLoginRunsShellResizesAndEndsWithOneClosedEvent) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKey("id_ed25519", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  auto tab = service_.OpenRemoteTerminal("ssh:1", KeyParams(sshd, key));
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  // The first connection recorded the key.
  auto table = config::LoadKnownHosts();
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->count(HostPortKey("127.0.0.1", sshd.port())), 1u);
  EXPECT_EQ(table->at(HostPortKey("127.0.0.1", sshd.port())).fingerprint, sshd.HostKeyFingerprint());
  EXPECT_EQ(table->at(HostPortKey("127.0.0.1", sshd.port())).key_type, "ssh-ed25519");

  ASSERT_TRUE(service_.WriteInput("ssh:1", "echo $TERM; stty size\r").has_value());
  ASSERT_TRUE(OutputHas("ssh:1", "xterm-256color")) << events_.Output("ssh:1");
  ASSERT_TRUE(OutputHas("ssh:1", "24 80")) << events_.Output("ssh:1");
  ASSERT_TRUE(service_.ResizeTerminal("ssh:1", 132, 43).has_value());
  ASSERT_TRUE(service_.WriteInput("ssh:1", "stty size\r").has_value());
  ASSERT_TRUE(OutputHas("ssh:1", "43 132")) << events_.Output("ssh:1");

  ASSERT_TRUE(service_.WriteInput("ssh:1", "exit\r").has_value());
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.For("pty:closed", "ssh:1").empty(); }, 10000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.For("pty:closed", "ssh:1").size(), 1u);

  // The second connection with the same key needs no prompt, even with prompting on.
  config::AppConfig cfg;
  cfg.prompt_new_host_keys = true;
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:2", KeyParams(sshd, key)).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:2").has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_.For("pty:closed", "ssh:2").empty());
}

TEST_F(SSHTerminal, RsaAndEncryptedKeysInBothFormats) {
  SshdServer sshd({.host_key_types = {"rsa"}});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string passphrase;
  };
  const Case cases[] = {
      {"rsa_pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}, ""},
      {"rsa_pem_enc", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "pem-pass"}, "pem-pass"},
      {"rsa_openssh", {"-t", "rsa", "-b", "2048", "-N", ""}, ""},
      {"ed_openssh_enc", {"-t", "ed25519", "-N", "ed-pass"}, "ed-pass"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string key = MakeKey(c.name, c.args);
    sshd.AuthorizeKey(key + ".pub");
    const std::string tab = "ssh:k" + std::to_string(n++);
    auto opened = service_.OpenRemoteTerminal(tab, KeyParams(sshd, key, c.passphrase));
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message();
    ASSERT_TRUE(service_.WriteInput(tab, "echo key-$((6*7))\r").has_value());
    EXPECT_TRUE(OutputHas(tab, "key-42")) << c.name;
    ASSERT_TRUE(service_.CloseTerminal(tab).has_value());
  }
  // An encrypted key without its passphrase, or with a wrong one, fails to parse.
  for (const std::string& pass : {std::string(), std::string("wrong")}) {
    auto failed = BuildSSHAuthMethods(KeyParams(sshd, keys_ + "/ed_openssh_enc", pass));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message().rfind("failed to parse private key: ", 0), 0u) << failed.error().message();
  }
}

TEST_F(SSHTerminal, AuthMethodErrors) {
  RemoteConnectParams params{.auth_type = "agent"};
  EXPECT_EQ(BuildSSHAuthMethods(params).error().message(), "unsupported SSH auth type: \"agent\"");
  params.auth_type = "privatekey";
  params.private_key_path = "~/missing_key";
  auto missing = BuildSSHAuthMethods(params);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("failed to read private key file: ", 0), 0u);
  EXPECT_NE(missing.error().message().find(home_.path() + "/missing_key"), std::string::npos)
      << missing.error().message();
  std::ofstream(home_.path() + "/garbage") << "not a key\n";
  params.private_key_path = "~/garbage";
  EXPECT_EQ(BuildSSHAuthMethods(params).error().message(), "failed to parse private key: ssh: no key found");
}

TEST_F(SSHTerminal, PasswordLogin) {
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  SshdServer sshd({.root_password = kTestPassword});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = sshd.port(),
                             .username = "root",
                             .auth_type = "password",
                             .password = kTestPassword};
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:p", params).has_value());
  ASSERT_TRUE(service_.WriteInput("ssh:p", "echo pw-$((40+2))\r").has_value());
  EXPECT_TRUE(OutputHas("ssh:p", "pw-42"));
  ASSERT_TRUE(service_.CloseTerminal("ssh:p").has_value());
  params.password = "wrong";
  auto refused = service_.OpenRemoteTerminal("ssh:q", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind(
                "failed to connect to 127.0.0.1:" + std::to_string(sshd.port()) + ": ssh: unable to authenticate", 0),
            0u)
      << refused.error().message();
}

TEST_F(SSHTerminal, ChangedHostKeyIsRefusedWithTheMismatchText) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKey("id", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:t", KeyParams(sshd, key)).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:t").has_value());
  const std::string old_fp = sshd.HostKeyFingerprint();
  ASSERT_TRUE(sshd.SwapHostKeys()) << sshd.error();
  const std::string new_fp = sshd.HostKeyFingerprint();
  ASSERT_NE(old_fp, new_fp);
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());

  RemoteConnectParams params = KeyParams(sshd, key);
  params.trust_new_host_key = true;  // does not override a mismatch
  auto refused = service_.OpenRemoteTerminal("ssh:u", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "failed to connect to " + hp + ": ssh: handshake failed: REMOTE HOST IDENTIFICATION HAS CHANGED for " + hp +
                ": previously trusted key " + old_fp + ", but the server just presented " + new_fp +
                ". Refusing to connect \xe2\x80\x94 this can mean a man-in-the-middle attack, or that the host was "
                "legitimately reinstalled/rekeyed. If you're certain the host is legitimate, ask an administrator to "
                "remove its entry from known_hosts.yaml before reconnecting.");
  const HostKeyMismatchError* typed = refused.error().As<HostKeyMismatchError>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->new_fingerprint, new_fp);
  auto status = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->known);
  EXPECT_TRUE(status->changed);
  EXPECT_EQ(status->fingerprint, new_fp);
  EXPECT_EQ(config::LoadKnownHosts()->at(hp).fingerprint, old_fp);  // only ever added
}

TEST_F(SSHTerminal, PromptedTrustFlow) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKey("id", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  config::AppConfig cfg;
  cfg.prompt_new_host_keys = true;
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());

  auto before = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->known);
  EXPECT_FALSE(before->changed);
  EXPECT_EQ(before->key_type, "ssh-ed25519");
  EXPECT_EQ(platform::Json(*before).dump(),
            R"({"known":false,"changed":false,"keyType":"ssh-ed25519","fingerprint":")" + sshd.HostKeyFingerprint() +
                R"("})");

  auto refused = service_.OpenRemoteTerminal("ssh:a", KeyParams(sshd, key));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "failed to connect to " + hp + ": ssh: handshake failed: unrecognized host key for " + hp +
                " (ssh-ed25519 " + sshd.HostKeyFingerprint() + ") \xe2\x80\x94 accept it before connecting");
  EXPECT_TRUE(config::LoadKnownHosts()->empty());

  RemoteConnectParams accepted = KeyParams(sshd, key);
  accepted.trust_new_host_key = true;
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:b", accepted).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:b").has_value());
  EXPECT_TRUE(CheckHostKeyTrust("127.0.0.1", sshd.port())->known);
}

TEST_F(SSHTerminal, TmuxAttachUsesTheSanitisedName) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKey("id", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  RemoteConnectParams params = KeyParams(sshd, key);
  params.use_tmux = true;
  params.tmux_session_name = "my session!";
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:x", params).has_value());
  const ProcessOptions env{.env = {{"TMUX_TMPDIR", sshd.tmux_dir()}, {"TMUX", ""}}};
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    auto ls = RunProcess(Context::Background(), {"tmux", "list-sessions", "-F", "#{session_name}"}, env);
    found = ls.has_value() && ls->stdout_text == "mysession\n";
    if (!found) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(OutputHas("ssh:x", "tmux new-session -A -s mysession"));
  ASSERT_TRUE(service_.CloseTerminal("ssh:x").has_value());
  (void)RunProcess(Context::Background(), {"tmux", "kill-server"}, env);
}

TEST_F(SSHTerminal, UnreachableServerFailsToConnect) {
  const int port = SshdServer::FreePort();
  auto failed = service_.OpenRemoteTerminal(
      "ssh:z", {.kind = "ssh", .host = "127.0.0.1", .port = port, .username = "u", .auth_type = "password"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("failed to connect to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << failed.error().message();
  auto probe = CheckHostKeyTrust("127.0.0.1", port);
  ASSERT_FALSE(probe.has_value());
  EXPECT_EQ(probe.error().message().rfind("failed to reach 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u);
}

}  // namespace
}  // namespace velmarine::services
