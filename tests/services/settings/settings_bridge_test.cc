// The settings service through the bridge of the real executable in browser mode:
// config.yaml on disk, events on the page's event stream, files in the test's HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/browser_mode_test.h"
#include "tests/support/fake_model_servers.h"

namespace velmarine::testing {
namespace {

using nlohmann::json;

class SettingsOverTheBridge : public BrowserModeTest {
 protected:
  // Entries passed by the caller are kept, except TMUX_TMPDIR and VELMARINE_PROVIDER, which are
  // always overwritten here whatever the caller gave.
  void Start(std::map<std::string, std::string> env = {}) {
    // No capture, no model service: only what these tests set up.
    env["TMUX_TMPDIR"] = home_.path();
    // Set to an empty value rather than removed, and overrides any provider the caller put in env.
    env["VELMARINE_PROVIDER"] = "";
    BrowserModeTest::Start(VELMARINE_BIN, std::move(env));
  }

  // The start hook hands the window to the settings service after terminal capture has
  // started, which may take a moment: until then nothing can be announced. Renaming a
  // probe tab until its event arrives waits for that.
  void WaitUntilSettingsHaveTheWindow() {
    // With up to 100 tries, each waiting at most 100 ms for its event, the wait is bounded at
    // roughly ten seconds plus the time the calls take.
    for (int i = 0; i < 100; ++i) {
      // A rename before the service holds the window still answers but emits nothing. Each
      // successful probe leaves a rename event in the stream, which later waits must look past.
      Call("services.SettingsService.RenameTab", {"probe", "probe"});
      // The event payload carries the label in JSON quotes, so matching the quoted label avoids
      // matching the tab id or method name.
      if (stream_->WaitFor("\"probe\"", std::chrono::milliseconds(100))) return;
    }
    FAIL() << "the settings service never received the window";
  }

  // A reply without "result" (for instance one carrying "error") records a non-fatal failure and
  // yields a null json, so the test goes on and its later checks report too.
  json Result(const std::string& method, const json& args) {
    json reply = Call(method, args);
    EXPECT_TRUE(reply.contains("result")) << method << ": " << reply.dump();
    return reply.value("result", json());
  }

  // The payloads of one event name received so far.
  std::vector<json> Payloads(const std::string& name) {
    // Scans every event received so far, in the order Events() returns them, so repeated events of
    // one name all appear.
    std::vector<json> found;
    for (const json& e : Events()) {
      if (e["name"] == name) found.push_back(e["payload"]);
    }
    return found;
  }

  // Must run before Start, because the executable reads config.yaml when it starts.
  void WriteConfig(const std::string& yaml) {
    std::filesystem::create_directories(home_.path() + "/.velmarine");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete once WriteConfig returns.
    std::ofstream(home_.path() + "/.velmarine/config.yaml") << yaml;
  }
};

// Saving replaces the fields the record carries and clears those it omits, apart from the sections
// that have their own operations.
TEST_F(SettingsOverTheBridge, SettingsTravelAsRecordsAndSavingAnnouncesThem) {
  WriteConfig("provider: anthropic\nfont_size: 13\n");
  Start();
  WaitUntilSettingsHaveTheWindow();
  const std::string s = "services.SettingsService.";
  EXPECT_EQ(Result(s + "GetVersion", json::array()), "dev");
  EXPECT_EQ(Result(s + "GetProductID", json::array()), "velmarine");

  // GetSettings returns the whole record, with Go-style field names such as "Provider" and
  // "FontSize".
  json cfg = Result(s + "GetSettings", json::array());
  EXPECT_EQ(cfg["Provider"], "anthropic");
  // Sections absent from config.yaml come back as JSON null, not as empty arrays.
  for (const char* never_filled : {"CustomPatterns", "RemoteHosts", "PinnedCommands", "EnabledProviders"}) {
    EXPECT_TRUE(cfg[never_filled].is_null()) << never_filled;
  }

  // A record without keys stores zero values for them.
  json saved = Call(s + "SaveSettings", {{{"Theme", "light"}, {"PinnedCommands", {{{"Command", "ls"}}}}}});
  // A successful save answers with a null result under the call's own id, which call_id_ holds
  // after each Call.
  EXPECT_EQ(saved, json({{"id", call_id_}, {"result", nullptr}}));
  // The event is awaited before reading back, so the read follows the save's announcement.
  ASSERT_TRUE(stream_->WaitFor("settings:changed"));
  cfg = Result(s + "GetSettings", json::array());
  EXPECT_EQ(cfg["Theme"], "light");
  // Provider and FontSize were in the file but not in the saved record, so they become "" and 0.
  EXPECT_EQ(cfg["Provider"], "");
  EXPECT_EQ(cfg["FontSize"], 0);
  EXPECT_TRUE(cfg["PinnedCommands"].is_null()) << "pinned commands change only through their own operation";
  auto changed = Payloads("settings:changed");
  ASSERT_EQ(changed.size(), 1u);
  // The payload of the changed event is the stored record exactly as GetSettings reads it.
  EXPECT_EQ(changed[0], cfg);

  // The argument list holds one array of one pinned command; fields it omits are filled with zero
  // values on the way back, as OriginalQuestion "" shows.
  EXPECT_EQ(Call(s + "SavePinnedCommands", {{{{"Command", "df -h"}, {"Name", "disk"}}}})["result"], nullptr);
  EXPECT_EQ(Result(s + "GetSettings", json::array())["PinnedCommands"],
            json::parse(R"([{"Command":"df -h","OriginalQuestion":"","Name":"disk"}])"));

  // With no forwarding section in the file, the defaults come back: batch 64, flush every "5s",
  // five retries, disabled.
  EXPECT_EQ(Result(s + "GetForwardingSettings", json::array()),
            json::parse(R"({"Endpoint":"","BearerTokenRef":"","BatchSize":64,"FlushInterval":"5s","RetryMax":5,)"
                        R"("Enabled":false})"));
  // SetForwarding is refused with an error reply, whatever endpoint is given.
  EXPECT_EQ(Call(s + "SetForwarding", {{{"Endpoint", "https://collector.example/"}}})["error"],
            "audit forwarding is not available in this build");
  // The raw reply text is compared, so the order of the keys and every default field count, not
  // only the values.
  const std::string policy = CallText(s + "GetLLMPolicyStatus", json::array());
  EXPECT_EQ(
      policy,
      R"({"id":)" + std::to_string(call_id_) +
          R"(,"result":{"managed":false,"verified":false,"source":"","org":"","version":"","claimsProviderSelection":false,)"
          R"("claimsModelSelection":false,"claimsAuditForwarding":false,"warning":"","error":"",)"
          R"("enforcementMode":"","alertReason":"","alertDetail":"","alertSeverity":"",)"
          R"("alertRequiresAcknowledgement":false,"llmCallsBlocked":false}})");
  json catalog = Result(s + "GetLLMCatalog", json::array());
  // Eleven providers with no policy in the file; the last, LM Studio, uses the openai adapter and
  // lists no models.
  ASSERT_EQ(catalog.size(), 11u);
  EXPECT_EQ(catalog[10], json::parse(R"({"id":"lmstudio","name":"LM Studio","adapter":"openai","models":null})"));
}

TEST_F(SettingsOverTheBridge, ChatCommandsAnswerWithTheirTextsAndEvents) {
  // The child's USER variable becomes the name GetCurrentUsername reports.
  Start({{"USER", "bridge-user"}});
  WaitUntilSettingsHaveTheWindow();
  const std::string s = "services.SettingsService.";
  // A valid provider:model answers with its confirmation text and announces the text itself as the
  // payload.
  EXPECT_EQ(Result(s + "SetModel", {"lmstudio:fake-model"}), "Model set to lmstudio:fake-model");
  ASSERT_TRUE(stream_->WaitFor("settings:model-changed"));
  EXPECT_EQ(Payloads("settings:model-changed"), std::vector<json>{"lmstudio:fake-model"});
  // Failures carry exactly the operation's text.
  EXPECT_EQ(Call(s + "SetModel", {"gpt-4"})["error"], "Invalid format: use provider:model (e.g., openai:gpt-4)");
  // 10001 is the first value above the limit of 10000.
  EXPECT_EQ(Call(s + "SetContextLines", {10001})["error"], "Context lines must be <= 10000");
  // Unlike the rejected call, an accepted value is saved and read back below.
  EXPECT_EQ(Result(s + "SetContextLines", {300}), "Context set to 300 lines");
  EXPECT_EQ(Result(s + "GetSettings", json::array())["ContextLines"], 300);
  // "tab-3" is treated as a live terminal, so nothing is captured and the reply is not an error.
  EXPECT_EQ(Result(s + "ForceRefresh", {"tab-3"}), "This terminal is already live — nothing to refresh.");
  EXPECT_EQ(Result(s + "RenameTab", {"tab-3", "build box"}), "Tab renamed to build box");
  // The stream already holds the probes' renames: wait for this one's.
  ASSERT_TRUE(stream_->WaitFor("\"build box\""));
  // back() takes the latest rename; earlier ones are the probe's.
  EXPECT_EQ(Payloads("terminal:rename").back(), json::parse(R"({"tabId":"tab-3","label":"build box"})"));
  EXPECT_EQ(Result(s + "GetCurrentUsername", json::array()), "bridge-user");

  // Arguments are tab, format and the message list; the reply is the path of the written file.
  json path = Result(s + "ExportChat", {"tab-3", "json", {{{"role", "user"}, {"content", "a<b"}}}});
  ASSERT_TRUE(path.is_string());
  // The export lands directly in HOME, not in a subdirectory.
  EXPECT_EQ(std::filesystem::path(path.get<std::string>()).parent_path(), home_.path());
  std::ifstream in(path.get<std::string>());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[\n  {\n    \"role\": \"user\",\n    \"content\": \"a\\u003cb\"\n  }\n]");
  struct stat st {};
  ASSERT_EQ(stat(path.get<std::string>().c_str(), &st), 0);
  // Only the owner may read and write the export.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every regular file under dir whose bytes contain secret.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& secret) {
  std::vector<std::string> found;
  // Walks every entry below dir and reads each regular file whole in binary mode, so a secret
  // inside any byte sequence is found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(secret) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// With no reachable Secret Service, keys go to the file store, which refuses them until a master
// password is set or verified.
TEST_F(SettingsOverTheBridge, WithoutASecretServiceKeysWaitForTheMasterPasswordAndNeverLeak) {
  const std::string password = "bridge master pw";
  const std::string key = "olk-bridge-9c2e71";
  // The fake records each request it receives, with its headers, so the Authorization sent can be
  // checked.
  FakeModelServer server;
  // The child's working directory is the test's: keep its debug log inside HOME.
  const auto old_cwd = std::filesystem::current_path();
  // The child inherits the current directory when started, so it is switched only around Start and
  // restored at once.
  std::filesystem::current_path(home_.path());
  // The saved Ollama key belongs to the configured Ollama server: the fake.
  Start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-bus-here"}, {"OLLAMA_HOST", server.url()}});
  std::filesystem::current_path(old_cwd);

  const std::string s = "services.SettingsService.";
  // Before any password is set, the store asks for one and reports none.
  EXPECT_EQ(Result(s + "NeedsMasterPassword", json::array()), true);
  EXPECT_EQ(Result(s + "HasMasterPassword", json::array()), false);
  // The save is refused and nothing is stored before unlocking.
  EXPECT_EQ(Call(s + "SaveAPIKey", {"ollama", key})["error"],
            "master password required: call SetMasterPassword or VerifyMasterPassword first");
  EXPECT_EQ(Result(s + "SetMasterPassword", {password}), nullptr);
  EXPECT_EQ(Result(s + "VerifyMasterPassword", {password}), true);
  EXPECT_EQ(Result(s + "SaveAPIKey", {"ollama", key}), nullptr);
  EXPECT_EQ(Result(s + "GetAPIKeyStatus", {"ollama"}), "stored");
  EXPECT_EQ(Result(s + "GetAPIKeyStatus", {"openai"}), "");
  EXPECT_EQ(Result(s + "LoadAPIKeys", json::array()), nullptr);
  // Arguments are provider, model, host and typed key; with no typed key and the configured host,
  // the saved key is used.
  EXPECT_EQ(Result(s + "TestConnection", {"ollama", "", server.url(), ""}), "Connected");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization").value_or(""), "Bearer " + key);
  // Another server under test gets no saved key.
  FakeModelServer other;
  // A different host gets no saved key, and the reply says so while still reporting the
  // connection.
  EXPECT_EQ(Result(s + "TestConnection", {"ollama", "", other.url(), ""}),
            "Connected without a saved API key: saved keys are sent only to the configured server");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization").value_or(""), "");
  // openai has no saved key and none was typed, so the test refuses before any request.
  EXPECT_EQ(Call(s + "TestConnection", {"openai", "gpt-4.1", "", ""})["error"],
            "No API key saved for openai — enter one to test it");

  // The child is stopped and released before HOME is scanned, so the scan sees the files it leaves
  // behind.
  TearDown();
  child_.reset();
  // Neither the key nor the master password appears as plain bytes in any file under HOME, debug
  // log included.
  EXPECT_EQ(FilesHolding(home_.path(), key), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(home_.path(), password), std::vector<std::string>{});
  // Yet the key was stored: the keyring holds an item named for the provider.
  EXPECT_TRUE(std::filesystem::exists(home_.path() + "/.velmarine/keyring/ollama"));
}

}  // namespace
}  // namespace velmarine::testing
