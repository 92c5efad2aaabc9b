// velmarine --uninstall-cleanup as the real executable: every credential of the selected
// store goes, the exit status is 0, and a session bus without a Secret Service does not
// keep it waiting.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/process.h"
#include "services/keychain/file_store.h"
#include "tests/support/secret_service_session.h"
#include "tests/support/temp_home.h"

namespace velmarine {
namespace {

using velmarine::testing::SecretServiceSession;

// Each test gets its own temporary home through home_. The keyring folder and every process the
// test starts see only what that test put there.
class UninstallCleanupTest : public ::testing::Test {
 protected:
  // StoreFileItems writes to this folder and FileItems counts entries in it, so the count reads
  // the same place the items went.
  std::string keyring_dir() const { return JoinPath(JoinPath(home_.path(), ".velmarine"), "keyring"); }

  void StoreFileItems() {
    // The password callback always returns a fixed master password, so Set never has to ask for
    // one.
    keychain::FileStore store(keyring_dir(), [] { return Result<std::string>("master"); });
    // The tests expect these two Set calls to leave two entries in the folder that FileItems
    // counts.
    for (const char* key : {"remote_ssh_a", "api_key_openai"}) ASSERT_TRUE(store.Set(keychain::Item{key, "v", "", ""}));
  }
  size_t FileItems() const {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator(keyring_dir(), ec);
    // A folder that does not exist makes the iterator fail, and that counts as zero items, the
    // same as an emptied store.
    return ec ? 0 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
  }

  ProcessResult Run(const std::vector<std::string>& args, const std::string& bus) {
    // The arguments the caller passes follow the executable in the order given.
    std::vector<std::string> argv{VELMARINE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.working_dir = home_.path();
    // HOME points the program at the temporary home. An empty DISPLAY means no window can open,
    // which the misspelt-switch case relies on.
    options.env = {{"HOME", home_.path()}, {"XDG_DATA_HOME", ""}, {"DBUS_SESSION_BUS_ADDRESS", bus}, {"DISPLAY", ""}};
    // A hang guard, far above what the command needs.
    auto run = RunProcess(Context::WithTimeout(Context::Background(), std::chrono::seconds(60)), argv, options);
    // A failed launch is recorded as a test failure. The value_or below then turns it into exit
    // code -1, so later checks fail instead of reading empty output.
    EXPECT_TRUE(run) << run.error().message();
    return run.value_or(ProcessResult{-1, "", ""});
  }

  static std::string SecretTool(const std::string& bus, std::vector<std::string> args) {
    args.insert(args.begin(), "secret-tool");
    ProcessOptions options;
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", bus}};
    auto run = RunProcess(Context::Background(), args, options);
    // A launch failure comes back as text starting with "error: ". That text is never empty, so a
    // search compared with "" cannot mistake a failed run for no matches.
    return run ? run->stdout_text : "error: " + run.error().message();
  }

  velmarine::testing::TempHome home_;
};

TEST_F(UninstallCleanupTest, WithoutASecretServiceTheFileStoreIsEmptied) {
  // Nothing listens on this socket path inside the temporary home, so the program finds no session
  // bus at this address.
  std::string nowhere = "unix:path=" + JoinPath(home_.path(), "no-bus");
  StoreFileItems();
  // --version comes first here, so the run prints the version banner and leaves both stored items
  // in place.
  ProcessResult ignored = Run({"--version", "--uninstall-cleanup"}, nowhere);
  EXPECT_EQ(ignored.exit_code, 0);
  EXPECT_TRUE(ignored.stdout_text.starts_with("velmarine ")) << ignored.stdout_text;
  EXPECT_EQ(FileItems(), 2U);  // as the second argument the switch is ignored

  // Given alone, the switch empties the file store and exits 0, even though no bus answers at the
  // address.
  ProcessResult done = Run({"--uninstall-cleanup"}, nowhere);
  EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_EQ(FileItems(), 0U);
  // The switch is exact: another spelling is an ordinary start, which fails here for
  // want of a display and leaves the credentials alone.
  StoreFileItems();
  Run({"--Uninstall-Cleanup"}, nowhere);
  // Back at 2: the misspelt run deleted nothing from the freshly stored items.
  EXPECT_EQ(FileItems(), 2U);
}

TEST_F(UninstallCleanupTest, SessionBusWithoutSecretServiceFallsBackWithoutWaiting) {
  // MissingTool names any tool the private session needs that is absent; in that case the test is
  // skipped, not failed.
  if (std::string missing = SecretServiceSession::MissingTool(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/setup.sh installs it)";
  }
  // A bus with no keyring on it. The program must fall back to the file store, and Run's 60-second
  // guard bounds how long it may take.
  SecretServiceSession bus(/*with_keyring=*/false);
  ASSERT_TRUE(bus.error().empty()) << bus.error();
  StoreFileItems();
  ProcessResult done = Run({"--uninstall-cleanup"}, bus.address());
  EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_EQ(FileItems(), 0U);
}

TEST_F(UninstallCleanupTest, SecretServiceItemsOfThisServiceAreRemoved) {
  if (std::string missing = SecretServiceSession::MissingTool(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing << " (scripts/setup.sh installs it)";
  }
  SecretServiceSession session(/*with_keyring=*/true);
  ASSERT_TRUE(session.error().empty()) << session.error();
  // Two keys under service velmarine, one with a percent-escaped character in its name. Both must
  // be gone after the cleanup.
  for (const char* key : {"remote_ssh_a", "api_key%3Aopenai"}) {
    SecretTool(session.address(), {"store", "--label=x", "service", "velmarine", "key", key});
  }
  // An item of another service, which the cleanup must leave alone.
  SecretTool(session.address(), {"store", "--label=x", "service", "another-app", "key", "k"});
  // Without this check, a setup that stored nothing would make the empty search after the cleanup
  // prove nothing.
  ASSERT_NE(SecretTool(session.address(), {"search", "--all", "service", "velmarine"}), "");

  ProcessResult done = Run({"--uninstall-cleanup"}, session.address());
  EXPECT_EQ(done.exit_code, 0) << done.stderr_text;
  EXPECT_EQ(SecretTool(session.address(), {"search", "--all", "service", "velmarine"}), "");
  EXPECT_NE(SecretTool(session.address(), {"search", "--all", "service", "another-app"}), "");
}

}  // namespace
}  // namespace velmarine
