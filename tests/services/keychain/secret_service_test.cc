// The keychain client against a real Secret Service: gnome-keyring-daemon on a private
// session bus, its login keyring unlocked without a prompt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/process.h"
#include "services/keychain/client.h"
#include "services/keychain/store_opener.h"
#include "tests/support/keychain_fixture.h"
#include "tests/support/secret_service_session.h"

namespace velmarine::keychain {
namespace {

class SecretServiceTest : public KeychainTest {
 protected:
  static void SetUpTestSuite() {
    if (!velmarine::testing::SecretServiceSession::MissingTool().empty()) return;
    session_ = new velmarine::testing::SecretServiceSession(/*with_keyring=*/true);
    // Before any bus connection of this process: GIO keeps the first session bus it meets.
    setenv("DBUS_SESSION_BUS_ADDRESS", session_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    std::string missing = velmarine::testing::SecretServiceSession::MissingTool();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup.sh installs it)";
    ASSERT_TRUE(session_->error().empty()) << session_->error();
    KeychainTest::SetUp();
    // Every test starts from an empty service.
    ASSERT_TRUE(Client(OpenStore, config_dir_).RemoveAll());
    std::filesystem::remove(debug_log());
  }

  // secret-tool's answer for the given arguments (standard output), or its failure.
  static std::string SecretTool(std::vector<std::string> args) {
    args.insert(args.begin(), "secret-tool");
    auto run = RunProcess(Context::Background(), args);
    if (!run) return "error: " + run.error().message();
    return run->stdout_text + run->stderr_text;
  }

  static velmarine::testing::SecretServiceSession* session_;
};

velmarine::testing::SecretServiceSession* SecretServiceTest::session_ = nullptr;

TEST_F(SecretServiceTest, ItemsLandInTheSecretServiceUnderTheirSanitisedKey) {
  Client client(OpenStore, config_dir_);
  EXPECT_EQ(client.NeedsMasterPassword(), false);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].ends_with("] probe OK: canary Set/Get/Remove round-trip succeeded")) << lines[0];
  EXPECT_EQ(SecretTool({"search", "--all", "service", "velmarine"}), "");  // the canary is gone

  ASSERT_TRUE(client.Set("remote_ssh:host", "hunter2-ssh"));
  EXPECT_EQ(SecretTool({"lookup", "service", "velmarine", "key", "remote_ssh%3Ahost"}), "hunter2-ssh");
  std::string listed = SecretTool({"search", "--all", "service", "velmarine"});
  EXPECT_NE(listed.find("label = velmarine: remote_ssh%3Ahost"), std::string::npos) << listed;
  EXPECT_NE(listed.find("schema = org.velmarine.Secret"), std::string::npos) << listed;
  EXPECT_EQ(LogLines().size(), 2U);  // the client's own selection probed once more
  EXPECT_EQ(SecretTool({"search", "--all", "key", "velmarine_probe"}), "");

  EXPECT_EQ(client.Get("remote_ssh:host"), "hunter2-ssh");
  ASSERT_TRUE(client.Set("remote_ssh:host", "replaced-9d1e"));
  EXPECT_EQ(client.Get("remote_ssh:host"), "replaced-9d1e");
  EXPECT_EQ(client.Get("absent"), "");
  ASSERT_TRUE(client.Remove("remote_ssh:host"));
  Status again = client.Remove("remote_ssh:host");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kItemNotFound));
  // Nothing went to the file store, and no file of the run holds the secret in the
  // clear: not the debug log, not the keyring daemon's own files.
  EXPECT_FALSE(std::filesystem::exists(keyring_dir()));
  for (const std::string& dir : {home_.path(), session_->dir()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      auto bytes = ReadFile(entry.path().string());
      if (!bytes) continue;  // sockets and the like
      EXPECT_EQ(bytes->find("hunter2-ssh"), std::string::npos) << entry.path();
      EXPECT_EQ(bytes->find("replaced-9d1e"), std::string::npos) << entry.path();
    }
  }
}

TEST_F(SecretServiceTest, RemoveAllEmptiesOnlyThisService) {
  ASSERT_EQ(SecretTool({"store", "--label=other", "service", "someone-else", "key", "k"}), "");
  Client client(OpenStore, config_dir_);
  for (const char* key : {"a", "b/c", "d"}) ASSERT_TRUE(client.Set(key, "v"));
  EXPECT_NE(SecretTool({"search", "--all", "service", "velmarine"}), "");
  ASSERT_TRUE(client.RemoveAll());
  EXPECT_EQ(SecretTool({"search", "--all", "service", "velmarine"}), "");
  EXPECT_NE(SecretTool({"search", "--all", "service", "someone-else"}), "");
}

TEST_F(SecretServiceTest, MasterPasswordChangeWithTheOsStoreReencryptsNothing) {
  Client client(OpenStore, config_dir_);
  ASSERT_TRUE(client.Set("k", "v"));
  ASSERT_TRUE(client.SetMasterPassword("pw"));
  ASSERT_TRUE(client.ChangeMasterPassword("pw", "pw2"));
  EXPECT_TRUE(std::filesystem::is_directory(keyring_dir()));
  EXPECT_TRUE(Names(keyring_dir()).empty());
  EXPECT_EQ(client.Get("k"), "v");
}

}  // namespace
}  // namespace velmarine::keychain
