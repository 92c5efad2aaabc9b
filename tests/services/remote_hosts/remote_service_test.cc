// Saved hosts on real settings files, with their credentials in the real keychain
// client: the encrypted-file store a machine without a Secret Service gets (no session
// bus in these tests).
#include "services/remote_hosts/remote_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/files.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/config/known_hosts.h"
#include "services/keychain/store_opener.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "services/terminal/winrm/winrm_terminal.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_winrm_server.h"
#include "tests/support/recording_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

using std::chrono_literals::operator""ms;

constexpr const char* kMasterPassword = "master-Pw-for-tests-1";
constexpr const char* kHostPassword = "host-Pw-for-tests-2";
constexpr const char* kPassphrase = "key-Pp-for-tests-3";

void WriteConfig(const std::string& yaml) {
  std::filesystem::create_directories(config::ConfigDir());
  std::ofstream(config::ConfigFilePath()) << yaml;
}

std::string ReadConfigText() {
  auto text = ReadFile(config::ConfigFilePath());
  return text.has_value() ? *text : "";
}

class RemoteServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keychain's debug log goes to the working directory: keep it in the test's home.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
    // No Secret Service: the client falls back to its encrypted files.
    env_.Unset("DBUS_SESSION_BUS_ADDRESS");
    env_.Unset("DISPLAY");                      // nor one started for an X session
    env_.Set("XDG_RUNTIME_DIR", home_.path());  // nor the user's bus socket
    keychain_ = std::make_unique<keychain::Client>(keychain::OpenStore, config::ConfigDir());
    ASSERT_TRUE(keychain_->SetMasterPassword(kMasterPassword).has_value());
    service_ = std::make_unique<RemoteService>(keychain_.get(), platform::EmitEvent);
    service_->Startup(window_);
  }

  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  size_t Changes() const {
    size_t n = 0;
    for (const auto& e : window_->events()) {
      EXPECT_EQ(e.name, "remote:hosts-changed");
      EXPECT_TRUE(e.payload.is_null()) << e.payload.dump();
      ++n;
    }
    return n;
  }

  // Saves a host that logs in as root with kHostPassword on the loopback sshd at port.
  Result<config::RemoteHost> SaveRootHost(int port) {
    return service_->SaveRemoteHost(
        {.kind = "ssh", .name = "lab", .host = "127.0.0.1", .port = port, .username = "root", .auth_type = "password"},
        kHostPassword, "");
  }

  // A terminal service that opens kind with opener and reads stored secrets from this
  // test's keychain.
  std::unique_ptr<PTYService> Terminals(velmarine::testing::EventRecorder& events, const std::string& kind,
                                        std::shared_ptr<RemoteOpener> opener) {
    auto terminals = std::make_unique<PTYService>(events.Fn());
    terminals->SetRemoteOpener(kind, std::move(opener));
    terminals->SetKeychainClient([this](const std::string& key) { return keychain_->Get(key); });
    return terminals;
  }

  std::string Stored(const std::string& key) {
    auto value = keychain_->Get(key);
    EXPECT_TRUE(value.has_value()) << value.error().message();
    return value.value_or("<error>");
  }

  velmarine::testing::TempHome home_;
  std::filesystem::path old_cwd_;
  llm::ScopedEnv env_;
  std::unique_ptr<keychain::Client> keychain_;
  std::shared_ptr<testing::RecordingWindow> window_ = std::make_shared<testing::RecordingWindow>();
  std::unique_ptr<RemoteService> service_;
};

TEST_F(RemoteServiceTest, NewHostGetsAnIdAndIsListedFirstUnusedHostsLast) {
  WriteConfig(R"(remote_hosts:
  - {id: never, name: never used, kind: ssh}
  - {id: old, name: old, kind: ssh, last_used: "2020-01-02T03:04:05Z"}
)");
  auto saved = service_->SaveRemoteHost({.kind = "ssh", .name = "web", .host = "10.0.0.7", .port = 22}, "", "");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_TRUE(
      std::regex_match(saved->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << saved->id;
  // Local time, whole seconds, the offset (Z for UTC).
  EXPECT_TRUE(std::regex_match(saved->last_used, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << saved->last_used;

  auto listed = service_->ListRemoteHosts();
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> order;
  for (const auto& host : *listed) order.push_back(host.id);
  EXPECT_EQ(order, (std::vector<std::string>{saved->id, "old", "never"}));
  EXPECT_EQ(listed->front(), *saved);
  // New entries are appended to the file's list.
  auto cfg = config::LoadAppConfig();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->remote_hosts->back().id, saved->id);
  EXPECT_EQ(Changes(), 1u);
}

TEST_F(RemoteServiceTest, SavingAgainReplacesInPlaceAndKeepsTheStoredMetadata) {
  WriteConfig(R"(remote_hosts:
  - id: h1
    kind: ssh
    name: db
    host: db.internal
    port: 22
    external_id: cmdb-42
    local_override: true
    environment: prod
    team: dba
    owner: alice
    compliance_tags: [pci, sox]
    note: primary
  - {id: h2, kind: ssh, name: other}
)");
  config::RemoteHost update{.id = "h1", .kind = "ssh", .name = "db renamed", .host = "db.internal", .port = 2222};
  update.external_id = "forged";
  update.team = "intruders";
  update.owner = "mallory";
  update.environment = "dev";
  update.compliance_tags = {"none"};
  update.note = "overwritten";
  update.local_override = false;
  auto saved = service_->SaveRemoteHost(update, "", "");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  auto cfg = config::LoadAppConfig();
  ASSERT_TRUE(cfg.has_value());
  ASSERT_EQ(cfg->remote_hosts->size(), 2u);
  const config::RemoteHost& stored = cfg->remote_hosts->front();
  EXPECT_EQ(stored, *saved);
  EXPECT_EQ(stored.name, "db renamed");
  EXPECT_EQ(stored.port, 2222);
  EXPECT_EQ(stored.external_id, "cmdb-42");
  EXPECT_TRUE(stored.local_override);
  EXPECT_EQ(stored.environment, "prod");
  EXPECT_EQ(stored.team, "dba");
  EXPECT_EQ(stored.owner, "alice");
  EXPECT_EQ(stored.compliance_tags, (std::vector<std::string>{"pci", "sox"}));
  EXPECT_EQ(stored.note, "primary");
  EXPECT_EQ(cfg->remote_hosts->back().id, "h2");

  // A new host never takes metadata from the caller.
  auto fresh = service_->SaveRemoteHost({.kind = "ssh", .name = "n", .team = "t", .note = "x"}, "", "");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->team, "");
  EXPECT_EQ(fresh->note, "");
}

TEST_F(RemoteServiceTest, CredentialsAreStoredKeptAndForgottenWithTheHost) {
  auto pw_host = service_->SaveRemoteHost({.kind = "ssh", .name = "pw", .auth_type = "password"}, kHostPassword, "");
  ASSERT_TRUE(pw_host.has_value()) << pw_host.error().message();
  auto key_host = service_->SaveRemoteHost(
      {.kind = "ssh", .name = "key", .auth_type = "privatekey", .private_key_path = "~/.ssh/id"}, "", kPassphrase);
  ASSERT_TRUE(key_host.has_value()) << key_host.error().message();
  auto bare = service_->SaveRemoteHost({.kind = "ssh", .name = "bare"}, "", "");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(Stored("remote_" + pw_host->id + "_password"), kHostPassword);
  EXPECT_EQ(Stored("remote_" + key_host->id + "_passphrase"), kPassphrase);

  // Saving again without a password keeps the stored one.
  ASSERT_TRUE(service_->SaveRemoteHost(*pw_host, "", "").has_value());
  EXPECT_EQ(Stored("remote_" + pw_host->id + "_password"), kHostPassword);

  auto statuses = service_->ListRemoteHostsWithStatus();
  ASSERT_TRUE(statuses.has_value());
  std::map<std::string, bool> has;
  for (const auto& s : *statuses) has[s.host.name] = s.has_credential;
  EXPECT_EQ(has, (std::map<std::string, bool>{{"pw", true}, {"key", true}, {"bare", false}}));
  // The bridge form of one status.
  platform::Json json = statuses->front();
  EXPECT_EQ(json.begin().key(), "host");
  EXPECT_EQ(json["host"]["Name"], statuses->front().host.name);
  EXPECT_TRUE(json["hasCredential"].is_boolean());

  // The secrets are in no file in the clear: not in the settings, not in a log.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (!entry.is_regular_file()) continue;
    auto text = ReadFile(entry.path());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find(kHostPassword), std::string::npos) << entry.path();
    EXPECT_EQ(text->find(kPassphrase), std::string::npos) << entry.path();
    EXPECT_EQ(text->find(kMasterPassword), std::string::npos) << entry.path();
  }

  const size_t before = Changes();
  ASSERT_TRUE(service_->ForgetRemoteHost(pw_host->id).has_value());
  ASSERT_TRUE(service_->ForgetRemoteHost(key_host->id).has_value());
  EXPECT_EQ(Stored("remote_" + pw_host->id + "_password"), "");
  EXPECT_EQ(Stored("remote_" + key_host->id + "_passphrase"), "");
  auto left = service_->ListRemoteHosts();
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, bare->id);
  // An unknown id is no error, and still tells the page.
  EXPECT_TRUE(service_->ForgetRemoteHost("no-such-host").has_value());
  EXPECT_EQ(Changes(), before + 3);
}

TEST_F(RemoteServiceTest, TouchAndRenameChangeOnlyTheirFieldAndRefuseUnknownIds) {
  WriteConfig(R"(remote_hosts:
  - {id: a, name: alpha, kind: ssh, last_used: "2020-01-02T03:04:05Z"}
  - {id: b, name: beta, kind: ssh, last_used: "2021-01-02T03:04:05Z"}
)");
  ASSERT_TRUE(service_->TouchRemoteHost("a").has_value());
  auto listed = service_->ListRemoteHosts();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->front().id, "a");
  EXPECT_NE(listed->front().last_used, "2020-01-02T03:04:05Z");
  ASSERT_TRUE(service_->RenameRemoteHost("b", "").has_value());
  auto cfg = config::LoadAppConfig();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->remote_hosts->at(1).name, "");
  EXPECT_EQ(cfg->remote_hosts->at(1).last_used, "2021-01-02T03:04:05Z");

  const std::string file = ReadConfigText();
  EXPECT_EQ(service_->TouchRemoteHost("nope\"x").error().message(), R"(remote host "nope\"x" not found)");
  EXPECT_EQ(service_->RenameRemoteHost("nope", "n").error().message(), R"(remote host "nope" not found)");
  EXPECT_EQ(ReadConfigText(), file);
  EXPECT_EQ(Changes(), 0u);
}

TEST_F(RemoteServiceTest, SettingsThatCannotBeLoadedStopEveryOperation) {
  WriteConfig("remote_hosts: 5\n");
  auto load_error = config::LoadAppConfig();
  ASSERT_FALSE(load_error.has_value());
  const std::string want = load_error.error().message();
  EXPECT_EQ(service_->ListRemoteHosts().error().message(), want);
  EXPECT_EQ(service_->ListRemoteHostsWithStatus().error().message(), want);
  auto saved = service_->SaveRemoteHost({.kind = "ssh", .name = "x", .auth_type = "password"}, kHostPassword, "");
  EXPECT_EQ(saved.error().message(), want);
  EXPECT_EQ(service_->ForgetRemoteHost("x").error().message(), want);
  EXPECT_EQ(service_->TouchRemoteHost("x").error().message(), want);
  EXPECT_EQ(service_->RenameRemoteHost("x", "y").error().message(), want);
  EXPECT_EQ(ReadConfigText(), "remote_hosts: 5\n");
  EXPECT_EQ(Changes(), 0u);
  // No credential was written for the host that was not saved.
  const std::string keyring = JoinPath(config::ConfigDir(), "keyring");
  EXPECT_TRUE(!std::filesystem::exists(keyring) || std::filesystem::is_empty(keyring));
}

TEST_F(RemoteServiceTest, LockedKeychainKeepsTheHostAndReportsTheCredential) {
  // A client that knows no master password yet, as at a fresh start.
  keychain::Client locked(keychain::OpenStore, config::ConfigDir());
  ASSERT_TRUE(keychain_->Set("remote_h_password", kHostPassword).has_value());
  WriteConfig("remote_hosts:\n  - {id: h, name: has one, kind: ssh}\n");
  RemoteService service(&locked, platform::EmitEvent);
  service.Startup(window_);

  auto saved = service.SaveRemoteHost({.kind = "ssh", .name = "new", .auth_type = "password"}, kHostPassword, "");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(),
            "host saved but failed to store password: master password required: call SetMasterPassword or "
            "VerifyMasterPassword first");
  // A new host whose id the page chose: the page can link its tab to the saved host
  // though the save failed on the credential.
  const std::string page_id = "0b7e4d1c-93a2-4f5e-8c6d-2a1b3c4d5e6f";
  auto linked = service.SaveRemoteHost({.id = page_id, .kind = "ssh", .name = "linked", .auth_type = "password"},
                                       kHostPassword, "");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message().rfind("host saved but failed to store password: ", 0), 0u);
  auto statuses = service.ListRemoteHostsWithStatus();
  ASSERT_TRUE(statuses.has_value()) << statuses.error().message();
  ASSERT_EQ(statuses->size(), 3u);                                                // the hosts stayed saved
  for (const auto& s : *statuses) EXPECT_FALSE(s.has_credential) << s.host.name;  // unreadable counts as none
  EXPECT_EQ(std::ranges::count_if(*statuses, [&](const auto& s) { return s.host.id == page_id; }), 1);
  EXPECT_EQ(Changes(), 2u);
}

TEST_F(RemoteServiceTest, HostsChangedNeedsTheWindowContext) {
  int emitted = 0;
  RemoteService service(keychain_.get(),
                        [&](const platform::WindowContextPtr&, std::string_view, platform::Json) { ++emitted; });
  ASSERT_TRUE(service.SaveRemoteHost({.kind = "ssh", .name = "early"}, "", "").has_value());
  ASSERT_TRUE(service.ForgetRemoteHost("early").has_value());
  EXPECT_EQ(emitted, 0);
  service.Startup(window_);
  ASSERT_TRUE(service.SaveRemoteHost({.kind = "ssh", .name = "later"}, "", "").has_value());
  EXPECT_EQ(emitted, 1);
}

// A tab opened from a saved host logs in with the password the keychain holds, though
// the dialog sends none.
TEST_F(RemoteServiceTest, SavedHostOpensWithTheStoredPassword) {
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  velmarine::testing::SshdServer sshd({.root_password = kHostPassword});
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  auto saved = SaveRootHost(sshd.port());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  velmarine::testing::EventRecorder events;
  auto terminals = Terminals(events, "ssh", std::make_shared<SSHOpener>(config::LoadAppConfig));
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .username = "root",
                             .auth_type = "password",
                             .password = "",
                             .saved_host_id = saved->id,
                             .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  // The port comes from the saved host too.
  auto tab = terminals->OpenRemoteTerminal("ssh:saved", params);
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  ASSERT_TRUE(terminals->WriteInput("ssh:saved", "echo saved-$((40+2))\r").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return events.Output("ssh:saved").find("saved-42") != std::string::npos; }, 10000ms))
      << events.Output("ssh:saved");
  ASSERT_TRUE(terminals->CloseTerminal("ssh:saved").has_value());
}

// A saved host's password is not sent to another server, though that server would take
// it: the open is refused before connecting, naming both accounts. The other server's log
// shows no authentication request until the user types the password for it.
TEST_F(RemoteServiceTest, StoredPasswordIsNotSentToAnotherServer) {
  if (geteuid() != 0) GTEST_SKIP() << "a throwaway root password needs a private mount namespace";
  velmarine::testing::SshdServer saved_server({.root_password = kHostPassword});
  velmarine::testing::SshdServer other({.root_password = kHostPassword, .log_level = "DEBUG"});
  ASSERT_TRUE(saved_server.ok()) << saved_server.error();
  ASSERT_TRUE(other.ok()) << other.error();
  auto saved = SaveRootHost(saved_server.port());
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  velmarine::testing::EventRecorder events;
  auto terminals = Terminals(events, "ssh", std::make_shared<SSHOpener>(config::LoadAppConfig));
  // The saved host picked, then its port edited to the other server's.
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = other.port(),
                             .username = "root",
                             .auth_type = "password",
                             .saved_host_id = saved->id,
                             .approved_host_key_fingerprint = other.HostKeyFingerprint()};
  const size_t mark = other.Log().size();
  auto refused = terminals->OpenRemoteTerminal("ssh:other", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the stored credential belongs to root@127.0.0.1:" + std::to_string(saved_server.port()) +
                ", not root@127.0.0.1:" + std::to_string(other.port()));
  EXPECT_EQ(refused.error().message().find(kHostPassword), std::string::npos);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(other.Log().find("userauth-request", mark), std::string::npos) << other.Log();
  EXPECT_EQ(other.Log().find("password for root"), std::string::npos) << other.Log();
  auto known = config::LoadKnownHosts();
  ASSERT_TRUE(known.has_value());
  EXPECT_TRUE(known->empty()) << "no connection was made";

  // The password typed for the other server goes there, and its log shows it.
  params.password = kHostPassword;
  auto typed = terminals->OpenRemoteTerminal("ssh:typed", params);
  ASSERT_TRUE(typed.has_value()) << typed.error().message();
  const auto logged = [&](const std::string& text) {
    return events.WaitFor([&] { return other.Log().find(text, mark) != std::string::npos; }, 10000ms);
  };
  EXPECT_TRUE(logged("method password")) << other.Log();
  EXPECT_TRUE(logged("Accepted password for root")) << other.Log();
  ASSERT_TRUE(terminals->CloseTerminal("ssh:typed").has_value());
}

// A WinRM host saved with TLS, as "Save Terminal" stores a tab opened over HTTPS with a
// self-signed certificate, opens again over HTTPS on its port with the stored password,
// though the dialog names neither.
TEST_F(RemoteServiceTest, SavedWinRMHostWithTlsReconnectsOverTls) {
  velmarine::testing::FakeWinRMServer server({.tls = true});
  auto saved = service_->SaveRemoteHost({.kind = "winrm",
                                         .name = "dc01",
                                         .host = "127.0.0.1",
                                         .port = server.port(),
                                         .username = "Administrator",
                                         .auth_type = "password",
                                         .use_tls = true,
                                         .insecure_skip_verify = true},
                                        "s3cret-Pa55", "");
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  auto listed = service_->ListRemoteHosts();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().use_tls);
  EXPECT_TRUE(listed->front().insecure_skip_verify);

  velmarine::testing::EventRecorder events;
  auto terminals = Terminals(events, "winrm", std::make_shared<WinRMOpener>());
  auto tab = terminals->OpenRemoteTerminal("winrm:saved", {.kind = "winrm",
                                                           .host = "127.0.0.1",
                                                           .username = "Administrator",
                                                           .auth_type = "password",
                                                           .saved_host_id = saved->id});
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  ASSERT_TRUE(terminals->WriteInput("winrm:saved", "echo over https\r").has_value());
  EXPECT_TRUE(
      events.WaitFor([&] { return events.Output("winrm:saved").find("over https") != std::string::npos; }, 10000ms));
  EXPECT_EQ(server.auth_failures(), 0);
  ASSERT_TRUE(terminals->CloseTerminal("winrm:saved").has_value());
}

}  // namespace
}  // namespace velmarine::services
