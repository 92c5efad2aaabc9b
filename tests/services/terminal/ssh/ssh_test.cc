/*
 * End-to-end tests of SSH tabs against a real sshd started for each test, each with its own HOME
 * and data directory from the shared fixture. They cover key and password logins, the errors
 * raised while building auth methods, resizing and closing, tmux attach, and unreachable servers.
 * Most cases concern host key trust: known_hosts.yaml in the data directory is written on first
 * use, ~/.ssh/known_hosts is read but never written, and the prompt_new_host_keys setting and the
 * fingerprint the user approved decide whether a new key is accepted. Helpers such as KeyParams,
 * WriteConfigText and LogHas shape the requests and read sshd's log, and the race tests use
 * threads and a TCP forwarder to check that only one first key is ever recorded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/config/known_hosts.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_host_keys.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "tests/services/terminal/ssh/ssh_tab_fixture.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sshd_server.h"
#include "tests/support/tcp_forwarder.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

using std::chrono_literals::operator""ms;
using testing::SshdServer;

// Root password for the throwaway sshd; it is only usable in the tests that run as root.
constexpr const char* kTestPassword = "velmarine-test-Pw1";

// An IPv6 literal is bracketed so that its colons stay apart from the port separator; names are
// not lowercased.
TEST(HostPortKey, BracketsIPv6Literals) {
  EXPECT_EQ(HostPortKey("::1", 22), "[::1]:22");
  EXPECT_EQ(HostPortKey("alpha", 2222), "alpha:2222");
  EXPECT_EQ(HostPortKey("10.0.0.5", 22), "10.0.0.5:22");
  EXPECT_EQ(HostPortKey("Alpha", 22), "Alpha:22");  // used as given
}

// Only a lone "~" or one followed by '/' or '\\' is expanded; the rest of the path keeps its
// backslashes, and "~other" is left as it is.
TEST(ExpandHomeDir, OnlyTildePrefixes) {
  testing::TempHome home;
  EXPECT_EQ(ExpandHomeDir("~"), home.path());
  EXPECT_EQ(ExpandHomeDir("~/.ssh/id_ed25519"), home.path() + "/.ssh/id_ed25519");
  EXPECT_EQ(ExpandHomeDir("~\\keys\\id"), home.path() + "/keys\\id");
  EXPECT_EQ(ExpandHomeDir("~other/id"), "~other/id");
  EXPECT_EQ(ExpandHomeDir("/etc/x"), "/etc/x");
}

TEST(HostKeyErrors, MessagesAreExact) {
  // Error::Typed wraps the error object, so callers can read its fields back through As<> as well
  // as its message.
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
class SSHTerminal : public SshTabTest {
 protected:
  void SetUp() override {
    // Key files live under the temp HOME, so each test starts with none.
    keys_ = home_.path() + "/keys";
    std::filesystem::create_directories(keys_);
  }

  std::string MakeKey(const std::string& name, std::vector<std::string> args) {
    return MakeKeyIn(keys_, name, std::move(args));
  }

  // A new ed25519 key (no passphrase) that sshd accepts for its user.
  std::string AuthorizedKey(SshdServer& sshd) {
    const std::string key = MakeKey("id", {"-t", "ed25519", "-N", ""});
    sshd.AuthorizeKey(key + ".pub");
    return key;
  }

  // Settings that ask the user before a new host key is trusted.
  static bool PromptForNewHostKeys() {
    config::AppConfig cfg;
    cfg.prompt_new_host_keys = true;
    return config::SaveAppConfig(cfg).has_value();
  }

  // A key login to sshd with its current host key approved, as the dialog sends it once
  // the user accepted the fingerprint.
  RemoteConnectParams KeyParams(const SshdServer& sshd, const std::string& key, const std::string& passphrase = "") {
    // The approved fingerprint is read from sshd at call time, so after SwapHostKeys a new call
    // approves the new key.
    return {.kind = "ssh",
            .host = "127.0.0.1",
            .port = sshd.port(),
            .username = SshdServer::User(),
            .auth_type = "privatekey",
            .private_key_path = key,
            .passphrase = passphrase,
            .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  }

  // "type base64" of a public key file, without its comment.
  static std::string PublicKeyText(const std::string& pub_path) {
    // A missing file gives empty text. The cut falls at the first space or newline after the key
    // type. For "ssh-ed25519 AAAA x\n" the result is "ssh-ed25519 AAAA"; text without a space is
    // returned whole, because substr is then given npos.
    std::string text = ReadFile(pub_path).value_or("");
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find_first_of(" \n", first + 1);
    return text.substr(0, second);
  }

  std::string keys_;
};

TEST_F(SSHTerminal, KeyLoginRunsShellResizesAndEndsWithOneClosedEvent) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKey("id_ed25519", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  // OpenRemoteTerminal returns once the session is up, so the known-hosts table can be checked
  // right after it.
  auto tab = service_.OpenRemoteTerminal("ssh:1", KeyParams(sshd, key));
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  // The first connection recorded the key.
  auto table = config::LoadKnownHosts();
  ASSERT_TRUE(table.has_value());
  // The table is keyed by HostPortKey, so the lookup has to use the same form.
  ASSERT_EQ(table->count(HostPortKey("127.0.0.1", sshd.port())), 1u);
  EXPECT_EQ(table->at(HostPortKey("127.0.0.1", sshd.port())).fingerprint, sshd.HostKeyFingerprint());
  EXPECT_EQ(table->at(HostPortKey("127.0.0.1", sshd.port())).key_type, "ssh-ed25519");

  ASSERT_TRUE(service_.WriteInput("ssh:1", "echo $TERM; stty size\r").has_value());
  ASSERT_TRUE(OutputHas("ssh:1", "xterm-256color")) << events_.Output("ssh:1");
  // A new session starts with TERM set to xterm-256color and 24 rows by 80 columns.
  ASSERT_TRUE(OutputHas("ssh:1", "24 80")) << events_.Output("ssh:1");
  // The arguments are columns then rows, while stty prints rows then columns, hence "43 132".
  ASSERT_TRUE(service_.ResizeTerminal("ssh:1", 132, 43).has_value());
  ASSERT_TRUE(service_.WriteInput("ssh:1", "stty size\r").has_value());
  ASSERT_TRUE(OutputHas("ssh:1", "43 132")) << events_.Output("ssh:1");

  ASSERT_TRUE(service_.WriteInput("ssh:1", "exit\r").has_value());
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.For("pty:closed", "ssh:1").empty(); }, 10000ms));
  // The short wait gives a second closed event time to arrive, so that the count of exactly one is
  // meaningful.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.For("pty:closed", "ssh:1").size(), 1u);

  // The second connection with the same key needs no prompt and no approval, even with
  // prompting on: the recorded key decides.
  ASSERT_TRUE(PromptForNewHostKeys());
  RemoteConnectParams again = KeyParams(sshd, key);
  // With prompting on and no approval, a new host would be refused, so opening here shows that the
  // recorded key decided.
  again.approved_host_key_fingerprint.clear();
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:2", again).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:2").has_value());
  std::this_thread::sleep_for(300ms);
  // A tab closed by CloseTerminal emits no pty:closed event, unlike one whose shell exited.
  EXPECT_TRUE(events_.For("pty:closed", "ssh:2").empty());
}

TEST_F(SSHTerminal, RsaAndEncryptedKeysInBothFormats) {
  // This server offers only an RSA host key.
  SshdServer sshd({.host_key_types = {"rsa"}});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string passphrase;
  };
  // The four keys cover PEM and OpenSSH formats, with and without a passphrase, each given to
  // KeyParams for decryption.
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
    // Each case gets its own tab id: ssh:k0, ssh:k1, and so on.
    const std::string tab = "ssh:k" + std::to_string(n++);
    auto opened = service_.OpenRemoteTerminal(tab, KeyParams(sshd, key, c.passphrase));
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message();
    ASSERT_TRUE(service_.WriteInput(tab, "echo key-$((6*7))\r").has_value());
    EXPECT_TRUE(OutputHas(tab, "key-42")) << c.name;
    ASSERT_TRUE(service_.CloseTerminal(tab).has_value());
  }
  // An encrypted key without its passphrase, or with a wrong one, fails to parse.
  for (const std::string& pass : {std::string(), std::string("wrong")}) {
    // The loop reuses the ed_openssh_enc key made by the last case above, and calls
    // BuildSSHAuthMethods directly, without any connection.
    auto failed = BuildSSHAuthMethods(KeyParams(sshd, keys_ + "/ed_openssh_enc", pass));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message().rfind("failed to parse private key: ", 0), 0u) << failed.error().message();
  }
}

TEST_F(SSHTerminal, AuthMethodErrors) {
  // All other fields keep their defaults; the auth type alone is rejected, and its error quotes
  // it.
  RemoteConnectParams params{.auth_type = "agent"};
  EXPECT_EQ(BuildSSHAuthMethods(params).error().message(), "unsupported SSH auth type: \"agent\"");
  params.auth_type = "privatekey";
  params.private_key_path = "~/missing_key";
  auto missing = BuildSSHAuthMethods(params);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message().rfind("failed to read private key file: ", 0), 0u);
  // The path in the error is the expanded one, under the test's HOME.
  EXPECT_NE(missing.error().message().find(home_.path() + "/missing_key"), std::string::npos)
      << missing.error().message();
  std::ofstream(home_.path() + "/garbage") << "not a key\n";
  params.private_key_path = "~/garbage";
  // The parse failure carries the key parser's own text after the prefix.
  EXPECT_EQ(BuildSSHAuthMethods(params).error().message(), "failed to parse private key: ssh: no key found");
}

TEST_F(SSHTerminal, PasswordLogin) {
  // Only root can set the throwaway root password, so other users skip this test.
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  SshdServer sshd({.root_password = kTestPassword});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = sshd.port(),
                             .username = "root",
                             .auth_type = "password",
                             .password = kTestPassword,
                             .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:p", params).has_value());
  ASSERT_TRUE(service_.WriteInput("ssh:p", "echo pw-$((40+2))\r").has_value());
  EXPECT_TRUE(OutputHas("ssh:p", "pw-42")) << events_.Output("ssh:p");
  ASSERT_TRUE(service_.CloseTerminal("ssh:p").has_value());
  params.password = "wrong";
  auto refused = service_.OpenRemoteTerminal("ssh:q", params);
  ASSERT_FALSE(refused.has_value());
  // Only the prefix is fixed; the text after "unable to authenticate" varies.
  EXPECT_EQ(refused.error().message().rfind(
                "failed to connect to 127.0.0.1:" + std::to_string(sshd.port()) + ": ssh: unable to authenticate", 0),
            0u)
      << refused.error().message();
}

TEST_F(SSHTerminal, ChangedHostKeyIsRefusedWithTheMismatchText) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = AuthorizedKey(sshd);
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:t", KeyParams(sshd, key)).has_value());
  // This first connection records the original host key.
  ASSERT_TRUE(service_.CloseTerminal("ssh:t").has_value());
  const std::string old_fp = sshd.HostKeyFingerprint();
  // SwapHostKeys restarts sshd on the same port with new host keys.
  ASSERT_TRUE(sshd.SwapHostKeys()) << sshd.error();
  const std::string new_fp = sshd.HostKeyFingerprint();
  ASSERT_NE(old_fp, new_fp);
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());

  // Approving the new key (KeyParams approves the server's current one) does not override
  // the key known_hosts.yaml holds.
  RemoteConnectParams params = KeyParams(sshd, key);
  // The approval names the new key, yet the recorded old key still wins.
  ASSERT_EQ(params.approved_host_key_fingerprint, new_fp);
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
  // CheckHostKeyTrust reaches the server and reports the presented key: it is not known, it has
  // changed, and the fingerprint is the new one.
  auto status = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->known);
  EXPECT_TRUE(status->changed);
  EXPECT_EQ(status->fingerprint, new_fp);
  // The stored entry is never replaced by a refused key.
  EXPECT_EQ(config::LoadKnownHosts()->at(hp).fingerprint, old_fp);  // only ever added
}

TEST_F(SSHTerminal, PromptedTrustFlow) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = AuthorizedKey(sshd);
  ASSERT_TRUE(PromptForNewHostKeys());
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());

  // Before any connection the server's key is neither known nor changed.
  auto before = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->known);
  EXPECT_FALSE(before->changed);
  EXPECT_EQ(before->key_type, "ssh-ed25519");
  // The JSON form uses camelCase field names, in this order.
  EXPECT_EQ(platform::Json(*before).dump(),
            R"({"known":false,"changed":false,"keyType":"ssh-ed25519","fingerprint":")" + sshd.HostKeyFingerprint() +
                R"("})");

  const std::string unknown = "failed to connect to " + hp + ": ssh: handshake failed: unrecognized host key for " +
                              hp + " (ssh-ed25519 " + sshd.HostKeyFingerprint() +
                              ") \xe2\x80\x94 accept it before connecting";
  RemoteConnectParams unapproved = KeyParams(sshd, key);
  // Prompting is on and no key is approved, so the first connection must be refused.
  unapproved.approved_host_key_fingerprint.clear();
  auto refused = service_.OpenRemoteTerminal("ssh:a", unapproved);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), unknown);
  // A refused first connection records nothing.
  EXPECT_TRUE(config::LoadKnownHosts()->empty());

  // The bare "trust a new key" flag of older callers approves no key: the prompt flow runs.
  platform::Json old_caller = unapproved;
  // The params go through JSON so the flag can be added as a client would send it; adding it still
  // leaves no approved key.
  old_caller["trustNewHostKey"] = true;
  auto flag_only = service_.OpenRemoteTerminal("ssh:f", old_caller.get<RemoteConnectParams>());
  ASSERT_FALSE(flag_only.has_value());
  EXPECT_EQ(flag_only.error().message(), unknown);
  EXPECT_TRUE(config::LoadKnownHosts()->empty());

  // The fingerprint the check showed, sent back over the bridge, is recorded and used.
  platform::Json approved_json = unapproved;
  // The approval arrives under the JSON key approvedHostKeyFingerprint and maps to
  // approved_host_key_fingerprint in both directions.
  approved_json["approvedHostKeyFingerprint"] = before->fingerprint;
  RemoteConnectParams accepted = approved_json.get<RemoteConnectParams>();
  EXPECT_EQ(accepted.approved_host_key_fingerprint, before->fingerprint);
  EXPECT_EQ(platform::Json(accepted)["approvedHostKeyFingerprint"], before->fingerprint);
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:b", accepted).has_value());
  // The stored entry holds both the key type and the fingerprint that was approved.
  EXPECT_EQ(config::LoadKnownHosts()->at(hp),
            (config::KnownHostKey{.key_type = "ssh-ed25519", .fingerprint = before->fingerprint}));
  ASSERT_TRUE(service_.CloseTerminal("ssh:b").has_value());
  EXPECT_TRUE(CheckHostKeyTrust("127.0.0.1", sshd.port())->known);
}

// The user's ~/.ssh/known_hosts trusts, revokes and contradicts keys; it is never written.
TEST_F(SSHTerminal, OpenSshKnownHostsAreHonouredAndNeverWritten) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = AuthorizedKey(sshd);
  ASSERT_TRUE(PromptForNewHostKeys());
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());
  // server_key is the sshd host key line that known_hosts entries trust; other_key is a fresh key
  // of the same type, used for the contradicting entry.
  const std::string server_key = PublicKeyText(sshd.dir() + "/host_ed25519.pub");
  const std::string other_key = PublicKeyText(MakeKey("other", {"-t", "ed25519", "-N", ""}) + ".pub");
  const std::string ssh_dir = home_.path() + "/.ssh";
  std::filesystem::create_directories(ssh_dir);
  const std::string known_hosts = ssh_dir + "/known_hosts";
  // The lambda uses ASSERT, so a failed write ends only the lambda; the test itself continues.
  const auto write_known_hosts = [&](const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(known_hosts, text, 0600).has_value());
  };
  RemoteConnectParams unapproved = KeyParams(sshd, key);
  unapproved.approved_host_key_fingerprint.clear();

  // A hashed "[127.0.0.1]:port" entry, as HashKnownHosts writes it, trusts the key without
  // a prompt, and neither file changes.
  write_known_hosts(Sprintf("[127.0.0.1]:%d %s\n", sshd.port(), server_key));
  // ssh-keygen -H rewrites the file with hashed host names, which is why "|1|" is checked below.
  ASSERT_EQ(RunProcess(Context::Background(), {"ssh-keygen", "-H", "-f", known_hosts})->exit_code, 0);
  const std::string hashed = ReadFile(known_hosts).value_or("");
  ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:h", unapproved).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:h").has_value());
  // Trust found in ~/.ssh/known_hosts is not copied into known_hosts.yaml.
  EXPECT_TRUE(config::LoadKnownHosts()->empty());
  EXPECT_EQ(ReadFile(known_hosts).value_or(""), hashed);
  auto trusted = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(trusted.has_value());
  EXPECT_TRUE(trusted->known);

  // @revoked wins over a line that trusts the same key.
  write_known_hosts(Sprintf("[127.0.0.1]:%d %s\n@revoked * %s\n", sshd.port(), server_key, server_key));
  auto revoked = service_.OpenRemoteTerminal("ssh:r", unapproved);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().message(), "failed to connect to " + hp + ": ssh: handshake failed: the host key of " + hp +
                                           " (ssh-ed25519 " + sshd.HostKeyFingerprint() +
                                           ") is marked @revoked in ~/.ssh/known_hosts; refusing to connect");
  auto revoked_status = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(revoked_status.has_value());
  EXPECT_TRUE(revoked_status->revoked);
  // A revoked key is reported as not known.
  EXPECT_FALSE(revoked_status->known);

  // known_hosts.yaml trusts the key, ~/.ssh/known_hosts holds another of its type: refused,
  // naming the file that disagrees.
  std::filesystem::remove(known_hosts);
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:a", KeyParams(sshd, key)).has_value());
  ASSERT_TRUE(service_.CloseTerminal("ssh:a").has_value());
  // Now the OpenSSH file holds a different ed25519 key for the same address.
  write_known_hosts(Sprintf("[127.0.0.1]:%d %s\n", sshd.port(), other_key));
  auto mismatch = service_.OpenRemoteTerminal("ssh:m", KeyParams(sshd, key));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().message().ends_with("remove its entry from ~/.ssh/known_hosts before reconnecting."))
      << mismatch.error().message();
  const HostKeyMismatchError* typed = mismatch.error().As<HostKeyMismatchError>();
  ASSERT_NE(typed, nullptr);
  // store names the file that disagrees, and the message ends by naming it.
  EXPECT_EQ(typed->store, "~/.ssh/known_hosts");
  EXPECT_EQ(typed->new_fingerprint, sshd.HostKeyFingerprint());
  auto changed = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(changed->changed);
  EXPECT_EQ(platform::Json(*changed)["changedStore"], "~/.ssh/known_hosts");
}

TEST_F(SSHTerminal, TmuxAttachUsesTheSanitisedName) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = AuthorizedKey(sshd);
  RemoteConnectParams params = KeyParams(sshd, key);
  params.use_tmux = true;
  // The name is sanitised before use: "my session!" becomes "mysession".
  params.tmux_session_name = "my session!";
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:x", params).has_value());
  // TMUX_TMPDIR points at the sshd's tmux directory and TMUX is emptied, so the local tmux client
  // reaches the same tmux server as the remote shell.
  const ProcessOptions env{.env = {{"TMUX_TMPDIR", sshd.tmux_dir()}, {"TMUX", ""}}};
  bool found = false;
  // Polls up to 100 times, 100 ms apart, for the session to appear.
  for (int i = 0; i < 100 && !found; ++i) {
    auto ls = RunProcess(Context::Background(), {"tmux", "list-sessions", "-F", "#{session_name}"}, env);
    found = ls.has_value() && ls->stdout_text == "mysession\n";
    if (!found) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(found);
  // The attach command the tab typed shows in its output with the sanitised name.
  EXPECT_TRUE(OutputHas("ssh:x", "tmux new-session -A -s mysession"));
  ASSERT_TRUE(service_.CloseTerminal("ssh:x").has_value());
  (void)RunProcess(Context::Background(), {"tmux", "kill-server"}, env);
}

TEST_F(SSHTerminal, UnreachableServerFailsToConnect) {
  // A port with no server on it, so the connection is refused.
  const int port = SshdServer::FreePort();
  auto failed = service_.OpenRemoteTerminal(
      "ssh:z", {.kind = "ssh", .host = "127.0.0.1", .port = port, .username = "u", .auth_type = "password"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("failed to connect to 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << failed.error().message();
  auto probe = CheckHostKeyTrust("127.0.0.1", port);
  ASSERT_FALSE(probe.has_value());
  // The probe words its error as "failed to reach", unlike a connection.
  EXPECT_EQ(probe.error().message().rfind("failed to reach 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u);
}

// Each call starts from no config.yaml; a null yaml leaves it that way.
void WriteConfigText(const char* yaml) {
  std::filesystem::remove(config::ConfigFilePath());
  if (yaml == nullptr) return;
  std::filesystem::create_directories(config::ConfigDir());
  std::ofstream(config::ConfigFilePath()) << yaml;
}

// The expected text is built from the error class's own Message, so only the connection prefix is
// spelled out here.
std::string MismatchText(const std::string& hp, const std::string& trusted, const std::string& presented) {
  return "failed to connect to " + hp +
         ": ssh: handshake failed: " + HostKeyMismatchError(hp, trusted, presented).Message();
}

// Waits until sshd's log, from byte offset from on, holds text (the server writes it as
// it goes).
bool LogHas(const SshdServer& sshd, const std::string& text, size_t from = 0,
            std::chrono::milliseconds timeout = 10000ms) {
  // The search starts at byte offset from, so text logged before that point is ignored.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (sshd.Log().find(text, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits until sshd's log, from byte offset from on, has a line matching pattern.
bool LogMatches(const SshdServer& sshd, const std::regex& pattern, size_t from = 0,
                std::chrono::milliseconds timeout = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string log = sshd.Log();
    // A from past the log's end would make an invalid iterator, so that case counts as no match
    // and the loop keeps polling.
    if (from <= log.size() && std::regex_search(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), pattern)) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// What a first connection to a new host does, by the prompt setting and the key the user
// approved: only the approved key, or with prompting off any first key, is recorded.
TEST_F(SSHTerminal, NewHostKeyIsDecidedByTheApprovalAndThePromptSetting) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = AuthorizedKey(sshd);
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());
  const std::string presented = sshd.HostKeyFingerprint();
  // A well-formed fingerprint that differs from the presented one.
  const std::string other = "SHA256:" + std::string(43, 'A');
  const std::string unknown = "failed to connect to " + hp + ": ssh: handshake failed: unrecognized host key for " +
                              hp + " (ssh-ed25519 " + presented + ") \xe2\x80\x94 accept it before connecting";
  struct Case {
    const char* config;  // config.yaml, or none
    std::string approved;
    std::string want_error;  // empty: the tab opens and the key is recorded
  };
  // With no config.yaml the default asks, as prompting on does; an approval of another key is
  // always a mismatch; with prompting off, no approval or the right one is trusted on first use.
  const Case cases[] = {
      {nullptr, "", unknown},  // a file without the switch asks
      {nullptr, presented, ""},
      {nullptr, other, MismatchText(hp, other, presented)},
      {"prompt_new_host_keys: true\n", "", unknown},
      {"prompt_new_host_keys: true\n", other, MismatchText(hp, other, presented)},
      {"prompt_new_host_keys: false\n", "", ""},  // trust on first use, as the user chose
      {"prompt_new_host_keys: false\n", presented, ""},
      {"prompt_new_host_keys: false\n", other, MismatchText(hp, other, presented)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = std::string(c.config ? c.config : "(no config.yaml)") + " approved=" + c.approved;
    // Both files are reset per case, so no case sees a key or setting from the one before.
    WriteConfigText(c.config);
    std::filesystem::remove(config::KnownHostsPath());
    RemoteConnectParams params = KeyParams(sshd, key);
    params.approved_host_key_fingerprint = c.approved;
    const std::string tab = "ssh:d" + std::to_string(n++);
    auto opened = service_.OpenRemoteTerminal(tab, params);
    // A known-hosts file that is missing loads as an empty table, so it has a value in every case.
    auto table = config::LoadKnownHosts();
    ASSERT_TRUE(table.has_value()) << label;
    if (c.want_error.empty()) {
      ASSERT_TRUE(opened.has_value()) << label << ": " << opened.error().message();
      EXPECT_EQ(table->at(hp).fingerprint, presented) << label;
      ASSERT_TRUE(service_.CloseTerminal(tab).has_value());
    } else {
      ASSERT_FALSE(opened.has_value()) << label;
      EXPECT_EQ(opened.error().message(), c.want_error) << label;
      EXPECT_TRUE(table->empty()) << label;
    }
  }
}

// A machine in the middle lets the check through and answers the connection with another
// key (here: the same port, restarted with new host keys). The connection ends after key
// exchange with the mismatch text; the server never sees a password.
TEST_F(SSHTerminal, KeyChangedAfterTheCheckIsRefusedBeforeThePasswordIsSent) {
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  // DEBUG logging makes sshd log key exchange and auth requests, which the checks below look for.
  SshdServer sshd({.root_password = kTestPassword, .log_level = "DEBUG"});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string hp = HostPortKey("127.0.0.1", sshd.port());
  // A check alone records nothing, so the key stays unknown.
  auto checked = CheckHostKeyTrust("127.0.0.1", sshd.port());
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  ASSERT_FALSE(checked->known);
  ASSERT_TRUE(sshd.SwapHostKeys()) << sshd.error();
  const std::string swapped = sshd.HostKeyFingerprint();
  ASSERT_NE(swapped, checked->fingerprint);
  // Only log text from this offset on belongs to the restarted server.
  const size_t mark = sshd.Log().size();  // what the restarted server logs comes after

  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = sshd.port(),
                             .username = "root",
                             .auth_type = "password",
                             .password = kTestPassword,
                             .approved_host_key_fingerprint = checked->fingerprint};
  // The approval names the key seen before the swap, so the newly presented key is a mismatch.
  auto refused = service_.OpenRemoteTerminal("ssh:m", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), MismatchText(hp, checked->fingerprint, swapped));
  const HostKeyMismatchError* typed = refused.error().As<HostKeyMismatchError>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->old_fingerprint, checked->fingerprint);
  EXPECT_EQ(typed->new_fingerprint, swapped);
  EXPECT_TRUE(config::LoadKnownHosts()->empty()) << "nothing is recorded";

  // The server saw the client finish key exchange and then leave (the connection closed
  // before authentication: "[preauth]"); messages are logged in order, so a password sent
  // before would be in the log already.
  ASSERT_TRUE(LogHas(sshd, "KEX done [preauth]", mark)) << sshd.Log();
  // The close is searched for only after "KEX done", so it must come later in the log.
  const size_t kex_done = sshd.Log().find("KEX done [preauth]", mark);
  ASSERT_TRUE(LogMatches(
      sshd, std::regex(R"((Connection closed by|Received disconnect from) 127\.0\.0\.1 port \d+.*\[preauth\])"),
      kex_done))
      << sshd.Log();
  // No auth request appears after the mark, so no password was offered.
  EXPECT_EQ(sshd.Log().find("userauth-request", mark), std::string::npos) << sshd.Log();
  // This search covers the whole log, from before the restart as well.
  EXPECT_EQ(sshd.Log().find("password for root"), std::string::npos) << sshd.Log();

  // The same log does show a password login once the user approves the key now presented.
  params.approved_host_key_fingerprint = swapped;
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:n", params).has_value());
  EXPECT_TRUE(LogHas(sshd, "method password", mark)) << sshd.Log();
  EXPECT_TRUE(LogHas(sshd, "Accepted password for root", mark)) << sshd.Log();
  // Only that approved key is recorded.
  EXPECT_EQ(config::LoadKnownHosts()->at(hp).fingerprint, swapped);
  ASSERT_TRUE(service_.CloseTerminal("ssh:n").has_value());
}

// Two first connections to one address race while a machine in the middle answers each
// with a different server: only one key is recorded and only its connection opens.
TEST_F(SSHTerminal, TwoFirstConnectionsWithDifferentKeysOpenOnlyOne) {
  SshdServer first;
  SshdServer second;
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  const std::string key = MakeKey("id", {"-t", "ed25519", "-N", ""});
  first.AuthorizeKey(key + ".pub");
  second.AuthorizeKey(key + ".pub");
  // The forwarder is given both servers' ports; the test expects it to accept both connections and
  // send them to different servers.
  testing::TcpForwarder middle({first.port(), second.port()});
  ASSERT_TRUE(middle.ok());
  // With prompting off each key alone would be trusted on first use, so only the recheck can
  // refuse one.
  WriteConfigText("prompt_new_host_keys: false\n");  // each would be trusted on first use
  const std::string hp = HostPortKey("127.0.0.1", middle.port());

  RemoteConnectParams params = KeyParams(first, key);
  params.port = middle.port();
  params.approved_host_key_fingerprint.clear();
  // Both slots start as failures, so a thread that never assigns cannot pass for a success.
  Result<std::string> results[2] = {Fail("not run"), Fail("not run")};
  {
    // The jthreads join at the end of this block, so both results are in before the checks below.
    std::jthread a([&] { results[0] = service_.OpenRemoteTerminal("ssh:r0", params); });
    std::jthread b([&] { results[1] = service_.OpenRemoteTerminal("ssh:r1", params); });
  }
  ASSERT_EQ(middle.accepted(), 2);
  // Exactly one of the two opens succeeded.
  ASSERT_NE(results[0].has_value(), results[1].has_value())
      << (results[0].has_value() ? "" : results[0].error().message()) << " / "
      << (results[1].has_value() ? "" : results[1].error().message());
  const Error& lost = results[0].has_value() ? results[1].error() : results[0].error();
  const HostKeyMismatchError* typed = lost.As<HostKeyMismatchError>();
  ASSERT_NE(typed, nullptr) << lost.message();
  EXPECT_EQ(lost.message(), MismatchText(hp, typed->old_fingerprint, typed->new_fingerprint));
  const std::set<std::string> both = {first.HostKeyFingerprint(), second.HostKeyFingerprint()};
  // The mismatch names the two servers' keys, in whichever order the race gave.
  EXPECT_EQ((std::set<std::string>{typed->old_fingerprint, typed->new_fingerprint}), both);
  // The recorded key is the winner's: the loser's presented key is not it.
  EXPECT_EQ(config::LoadKnownHosts()->at(hp).fingerprint, typed->old_fingerprint);
  // A successful open yields the tab id, used to drive the tab that opened.
  const std::string open_tab = results[0].has_value() ? *results[0] : *results[1];
  ASSERT_TRUE(service_.WriteInput(open_tab, "echo race-$((6*7))\r").has_value());
  EXPECT_TRUE(OutputHas(open_tab, "race-42"));
  ASSERT_TRUE(service_.CloseTerminal(open_tab).has_value());
}

// The recheck itself: a first connection that found no entry, then waited for the
// known-hosts lock while another connection recorded a different key, is refused.
TEST(VerifyHostKey, RecordingRechecksTheTableUnderTheLock) {
  testing::TempHome home;
  const std::string hp = "127.0.0.1:2222";
  const std::string winner = "SHA256:" + std::string(43, 'W');
  const std::string loser = "SHA256:" + std::string(43, 'L');
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  // This thread holds the known-hosts lock inside the update callback until released, and records
  // the winner's key only then.
  std::jthread recorder([&] {
    (void)config::UpdateKnownHosts([&](config::KnownHostsTable& table) -> Status {
      holding.store(true);
      while (!release.load()) std::this_thread::sleep_for(5ms);
      table[hp] = {.key_type = "ssh-ed25519", .fingerprint = winner};
      return Ok();
    });
  });
  while (!holding.load()) std::this_thread::sleep_for(1ms);
  Status verdict = Ok();
  std::jthread late([&] {
    // Prompting is off and nothing is approved, so without the recheck the loser's key would be
    // trusted on first use.
    verdict = VerifyHostKey(hp, "ssh-ed25519", loser, /*prompt_new_host_keys=*/false, /*approved_fingerprint=*/"");
  });
  // Time for the late connection to read the still empty table and wait for the lock.
  std::this_thread::sleep_for(300ms);
  release.store(true);
  late.join();
  recorder.join();
  // After the lock is released the late call rereads the table, sees the winner's key, and refuses
  // its own.
  ASSERT_FALSE(verdict.has_value());
  const HostKeyMismatchError* typed = verdict.error().As<HostKeyMismatchError>();
  ASSERT_NE(typed, nullptr) << verdict.error().message();
  EXPECT_EQ(typed->old_fingerprint, winner);
  EXPECT_EQ(typed->new_fingerprint, loser);
  EXPECT_EQ(config::LoadKnownHosts()->at(hp).fingerprint, winner);
  // The winner's own key is accepted again, and is recorded once.
  EXPECT_TRUE(VerifyHostKey(hp, "ssh-ed25519", winner, true, "").has_value());
  EXPECT_EQ(config::LoadKnownHosts()->size(), 1u);
}

}  // namespace
}  // namespace velmarine::services
