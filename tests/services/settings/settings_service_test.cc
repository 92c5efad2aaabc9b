// The settings service on a private HOME: config.yaml on disk, a real chat service to
// rebuild, a real capture manager over a private tmux server, events on a window.
#include "services/settings/settings_service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "base/files.h"
#include "services/capture/capture_manager.h"
#include "services/capture/tmux_adapter.h"
#include "services/config/app_config_json.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/keychain/store.h"
#include "services/keychain/store_opener.h"
#include "tests/support/fake_model_servers.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/recording_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/tmux_server.h"

namespace velmarine::services::testing {
namespace {

namespace fs = std::filesystem;
using velmarine::testing::FakeModelServer;
using velmarine::testing::FakeReply;
using velmarine::testing::Vendor;

// Used by every test that unlocks the file store.
constexpr const char* kMasterPassword = "correct horse battery";

// The service as the application builds it, on a machine without a Secret Service: the
// credential store is the encrypted-file store behind the master password.
class SettingsServiceTest : public ::testing::Test {
 protected:
  // Order matters: the environment is set and the directory changed before either service starts,
  // and both start on the same recording window.
  void SetUp() override {
    // Variables changed through env_ are set and unset per test below, such as OLLAMA_API_KEY,
    // USER and HOME.
    llm::ClearLLMEnvironment(env_);
    // A socket path that does not exist in HOME, so no Secret Service answers and the file store
    // behind the master password is used.
    env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-bus-here");
    // The store's debug log goes to the working directory.
    old_cwd_ = fs::current_path();
    // Changed before Startup so the store's debug log lands in the temporary HOME.
    fs::current_path(home_.path());
    service_.Startup(window_);
    chat_.Startup(window_);
  }
  // Restored here; the members, services included, are destroyed after this.
  void TearDown() override { fs::current_path(old_cwd_); }

  // Overwrites a stored item's file, so reading it fails.
  static void Corrupt(const std::string& key) {
    // The item's file in ConfigDir/keyring is truncated and overwritten, so later reads of that
    // key fail while other keys still read.
    std::ofstream(JoinPath(JoinPath(config::ConfigDir(), "keyring"), key), std::ios::trunc) << "not a token";
  }

  static void WriteConfig(const std::string& yaml) {
    fs::create_directories(config::ConfigDir());
    std::ofstream(config::ConfigFilePath()) << yaml;
  }

  // Reloads config.yaml on each call; a load failure is recorded as a non-fatal failure and yields
  // a default AppConfig.
  static config::AppConfig Stored() {
    auto cfg = config::LoadAppConfig();
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    return cfg.value_or(config::AppConfig{});
  }

  // Filters the window's recorded events by name, keeping their order.
  std::vector<RecordedEvent> Events(const std::string& name) const {
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : window_->events()) {
      if (e.name == name) found.push_back(e);
    }
    return found;
  }

  // Declared first so it is built first: keychain_ reads ConfigDir() at construction, which must
  // already resolve inside this HOME.
  velmarine::testing::TempHome home_;
  llm::ScopedEnv env_;
  fs::path old_cwd_;
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  // The client opens its store through keychain::OpenStore on ConfigDir() as it stands at
  // construction.
  keychain::Client keychain_{keychain::OpenStore, config::ConfigDir()};
  LLMService chat_{llm::Config{}, platform::EmitEvent, nullptr};
  // Holds pointers to keychain_ and chat_, which are declared above, so they are built before it
  // and destroyed after it.
  SettingsService service_{&keychain_, platform::EmitEvent, &chat_, nullptr};
};

// The text splits at its first colon: "ollama:llama3:8b" gives provider "ollama" and model
// "llama3:8b", ":gpt-4" an empty provider, "lmstudio:" an empty model.
TEST_F(SettingsServiceTest, SetModelSavesProviderAndModelRebuildsAndAnnounces) {
  struct Case {
    std::string text;
    std::string provider;
    std::string model;
  };
  for (const Case& c : {Case{"openai:gpt-4", "openai", "gpt-4"}, Case{":gpt-4", "", "gpt-4"},
                        Case{"ollama:llama3:8b", "ollama", "llama3:8b"}, Case{"lmstudio:", "lmstudio", ""}}) {
    SCOPED_TRACE(c.text);
    auto reply = service_.SetModel(c.text);
    ASSERT_TRUE(reply.has_value()) << reply.error().message();
    // The confirmation repeats the text as given, not the parsed parts.
    EXPECT_EQ(*reply, "Model set to " + c.text);
    EXPECT_EQ(Stored().provider, c.provider);
    EXPECT_EQ(Stored().model, c.model);
    EXPECT_EQ(chat_.config().provider, c.provider) << "the chat provider is rebuilt from the saved settings";
    EXPECT_EQ(chat_.config().model, c.model);
    ASSERT_FALSE(Events("settings:model-changed").empty());
    // The announced payload is the text as given.
    EXPECT_EQ(Events("settings:model-changed").back().payload, c.text);
  }
}

TEST_F(SettingsServiceTest, SetModelRejectsBadTextsAndChangesNothing) {
  // The saved values the rejected texts must leave untouched.
  WriteConfig("provider: anthropic\nmodel: claude-opus-5\n");
  struct Case {
    std::string text;
    std::string error;
  };
  // In the second error the model ID is quoted with its backslash escaped, so google\gemma shows
  // as "google\\gemma".
  for (const Case& c : {Case{"gpt-4", "Invalid format: use provider:model (e.g., openai:gpt-4)"},
                        Case{"openrouter:google\\gemma",
                             "Invalid model ID \"google\\\\gemma\": use a forward slash, not a backslash "
                             "(e.g. google/gemma-3-27b-it)"}}) {
    auto reply = service_.SetModel(c.text);
    ASSERT_FALSE(reply.has_value()) << c.text;
    EXPECT_EQ(reply.error().message(), c.error);
  }
  EXPECT_EQ(Stored().provider, "anthropic");
  EXPECT_EQ(Stored().model, "claude-opus-5");
  // A rejected text emits no event and does not rebuild anything observable here.
  EXPECT_TRUE(window_->events().empty());
}

// 0 and -3 fail the lower bound, 10001 the upper; 1 and 10000 are the accepted ends.
TEST_F(SettingsServiceTest, SetContextLinesAcceptsOneToTenThousand) {
  struct Case {
    int64_t lines;
    std::string error;  // empty: accepted
  };
  for (const Case& c : {Case{0, "Context lines must be positive"}, Case{-3, "Context lines must be positive"},
                        Case{10001, "Context lines must be <= 10000"}, Case{1, ""}, Case{10000, ""}}) {
    SCOPED_TRACE(c.lines);
    // Rewritten per case so an accepted value from the previous case cannot hide a rejected case
    // that saved.
    WriteConfig("context_lines: 50\n");
    auto reply = service_.SetContextLines(c.lines);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error().message();
      EXPECT_EQ(*reply, "Context set to " + std::to_string(c.lines) + " lines");
      EXPECT_EQ(Stored().context_lines, c.lines);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().message(), c.error);
      EXPECT_EQ(Stored().context_lines, 50);
    }
  }
  // SetContextLines emits no event, accepted or not.
  EXPECT_TRUE(window_->events().empty());
}

// Each edit loads config.yaml, changes it and saves it; the error prefix says which of the two
// steps failed.
TEST_F(SettingsServiceTest, ConfigurationEditsNameTheStepThatFailed) {
  using Edit = std::function<Status()>;
  // Turns a reply carrying text into a plain Status so all three edits fit one list.
  auto outcome = [](const Result<std::string>& reply) -> Status {
    if (!reply.has_value()) return Fail(reply.error());
    return Ok();
  };
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"SetModel", [&] { return outcome(service_.SetModel("openai:gpt-4.1")); }},
      {"SetContextLines", [&] { return outcome(service_.SetContextLines(300)); }},
      {"SavePinnedCommands", [&] { return service_.SavePinnedCommands({{.command = "ls", .name = "list"}}); }},
  };
  const std::string dir = config::ConfigDir();
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    // A value of the wrong type cannot be loaded.
    WriteConfig("context_lines: [1, 2]\n");
    // Fails while loading, before anything is saved.
    Status failed = edit();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("failed to load config: ")) << failed.error().message();

    // A data directory that is a file: nothing can be read, so the defaults load, and
    // nothing can be written.
    fs::remove_all(dir);
    // ConfigDir becomes a regular file. Loading still succeeds here, so this edit fails later, at
    // saving.
    std::ofstream(dir) << "not a directory";
    failed = edit();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("failed to save config: ")) << failed.error().message();
    // Removes the file so the next edit's WriteConfig can create the directory again.
    fs::remove(dir);
  }
  // No failed edit announces anything.
  EXPECT_TRUE(window_->events().empty());
}

TEST_F(SettingsServiceTest, SaveSettingsKeepsTheSectionsOnlyTheirOwnOperationsChange) {
  WriteConfig(R"(theme: dark
pinned_commands:
  - command: uptime
    name: load
remote_hosts:
  - id: h1
    kind: ssh
    host: 10.0.0.5
    port: 22
forwarding:
  endpoint: https://collector.example/v1/logs
  batch_size: 10
connection_sync:
  source_path: /srv/hosts.csv
metadata_sync:
  last_source_path: /srv/meta.csv
grid_mirror:
  enabled: true
  grid_size: 6
grid_mirror_tabs:
  tab-1:
    grid_mirror_position: 3
)");
  // The record as loaded from the file above, every section filled.
  const config::AppConfig before = Stored();

  // The edit changes every section, but only theme and provider are expected to be saved.
  config::AppConfig edited = before;
  edited.theme = "light";
  edited.provider = "lmstudio";
  edited.pinned_commands = std::vector<config::PinnedCommand>{{.command = "rm -rf /tmp/x", .name = "other"}};
  edited.remote_hosts = std::vector<config::RemoteHost>{};
  edited.forwarding = {};
  edited.connection_sync.source_path = "/elsewhere.csv";
  edited.metadata_sync.last_source_path = "/elsewhere-meta.csv";
  edited.grid_mirror = {.enabled = false, .grid_size = 9};
  edited.grid_mirror_tabs.reset();
  ASSERT_TRUE(service_.SaveSettings(edited).has_value());

  // Pinned commands, remote hosts, forwarding, both sync paths, grid mirror and its per-tab
  // positions all keep their stored values.
  config::AppConfig want = before;
  want.theme = "light";
  want.provider = "lmstudio";
  EXPECT_EQ(Stored(), want);
  EXPECT_EQ(chat_.config().provider, "lmstudio") << "the chat provider is rebuilt";
  auto changed = Events("settings:changed");
  ASSERT_EQ(changed.size(), 1u);
  // The announced payload is the stored record in its JSON form, not the record that was passed
  // in.
  EXPECT_EQ(changed[0].payload, config::ToJson(want));
}

// When the stored file cannot be read there is nothing to keep, so even the pinned commands are
// saved from the record given.
TEST_F(SettingsServiceTest, SaveSettingsOverUnreadableSettingsSavesTheRecordAsGiven) {
  WriteConfig("theme: [not, a, text]\n");
  config::AppConfig given = config::DefaultAppConfig();
  given.theme = "light";
  given.pinned_commands = std::vector<config::PinnedCommand>{{.command = "df -h", .name = "disk"}};
  ASSERT_TRUE(service_.SaveSettings(given).has_value());
  EXPECT_EQ(Stored().theme, "light");
  EXPECT_EQ(Stored().pinned_commands, given.pinned_commands);
  EXPECT_EQ(Events("settings:changed").size(), 1u);
}

// A wrongly typed auth section no longer stops the settings: the page reads and saves
// them, and is told at start-up which section is ignored.
TEST_F(SettingsServiceTest, UnreadableAuthSectionIsReportedAtStartupAndTheRestReadsAndSaves) {
  WriteConfig("theme: dark\nauth:\n  oauth: github\n");
  // The broken auth section does not stop reading the other settings.
  auto read = service_.GetSettings();
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->theme, "dark");
  read->theme = "light";
  ASSERT_TRUE(service_.SaveSettings(*read).has_value());
  EXPECT_EQ(Stored().theme, "light");

  // The warning comes from Startup: a new service started on the same window reads the file and
  // emits app:warning.
  SettingsService later{&keychain_, platform::EmitEvent, &chat_, nullptr};
  later.Startup(window_);
  auto warnings = Events("app:warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].payload["code"], kConfigAuthWarningCode);
  // The message names the file path, the YAML line and key, and says the auth section stays in the
  // file as written.
  EXPECT_EQ(warnings[0].payload["message"],
            config::ConfigFilePath() +
                ": the auth section cannot be read and is ignored (yaml: line 3: auth.oauth: want a mapping, got "
                "\"github\"). The other settings load and save as usual; the auth section is kept in the file as "
                "written.");

  // With a valid file, a second new service starts without adding a warning.
  WriteConfig("theme: dark\n");
  SettingsService fine{&keychain_, platform::EmitEvent, &chat_, nullptr};
  fine.Startup(window_);
  EXPECT_EQ(Events("app:warning").size(), 1u);  // no new warning
}

TEST_F(SettingsServiceTest, FailedSaveEmitsNothingAndRebuildsNothing) {
  const std::string dir = config::ConfigDir();
  // ConfigDir is a regular file, so the save cannot write.
  std::ofstream(dir) << "not a directory";
  config::AppConfig given = config::DefaultAppConfig();
  given.provider = "lmstudio";
  EXPECT_FALSE(service_.SaveSettings(given).has_value());
  // The chat provider stays at its default, empty value: no rebuild happened.
  EXPECT_EQ(chat_.config().provider, "");
  EXPECT_TRUE(window_->events().empty());
  fs::remove(dir);
}

// Pinned commands are saved through their own operation; forwarding can be read but not set.
TEST_F(SettingsServiceTest, PinnedCommandsAndForwardingHaveTheirOwnOperations) {
  WriteConfig("forwarding:\n  endpoint: https://collector.example/v1/logs\n  enabled: true\n");
  const std::vector<config::PinnedCommand> pinned = {{.command = "journalctl -xe", .name = "logs"},
                                                     {.command = "df -h", .original_question = "disk?"}};
  ASSERT_TRUE(service_.SavePinnedCommands(pinned).has_value());
  EXPECT_EQ(Stored().pinned_commands, pinned);

  auto forwarding = service_.GetForwardingSettings();
  ASSERT_TRUE(forwarding.has_value());
  EXPECT_EQ(forwarding->endpoint, "https://collector.example/v1/logs");
  EXPECT_TRUE(forwarding->enabled);
  config::ForwardingConfig other = *forwarding;
  other.endpoint = "https://other.example/";
  // The refusal leaves the stored endpoint as it was.
  Status set = service_.SetForwarding(other);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "audit forwarding is not available in this build");
  EXPECT_EQ(Stored().forwarding.endpoint, "https://collector.example/v1/logs");

  WriteConfig("forwarding: [broken]\n");
  // A forwarding section of the wrong type makes the read fail instead of returning defaults.
  EXPECT_FALSE(service_.GetForwardingSettings().has_value());
}

TEST_F(SettingsServiceTest, CatalogShowsWhatThePolicyAllowsInCatalogueOrder) {
  auto ids = [](const std::vector<CatalogProviderView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.id);
    return out;
  };
  // With no policy in the file, the whole catalogue in its fixed order.
  EXPECT_EQ(ids(service_.GetLLMCatalog().value()),
            (std::vector<std::string>{"openai", "anthropic", "google", "deepseek", "xai", "openrouter", "mistral",
                                      "groq", "glm", "ollama", "lmstudio"}));

  // The result follows catalogue order, not the list's: ollama is listed first but openai comes
  // first. anthropic, disabled, is also not enabled.
  WriteConfig("enabled_providers: [ollama, openai]\ndisabled_providers: [' ', anthropic]\n");
  std::vector<CatalogProviderView> views = service_.GetLLMCatalog().value();
  ASSERT_EQ(ids(views), (std::vector<std::string>{"openai", "ollama"}));
  // Converted to JSON to check the shape the page receives.
  platform::Json json = views;
  // openai lists five models; ollama lists none, so its models field is null.
  EXPECT_EQ(json[0]["models"].size(), 5u);
  EXPECT_EQ(json[0]["models"][0].dump(),
            R"({"id":"gpt-5.6-luna","name":"gpt-5.6-luna","context":0,"reasoning":true,"toolCall":true})");
  EXPECT_EQ(json[1].dump(), R"({"id":"ollama","name":"Ollama","adapter":"ollama","models":null})");

  // A config.yaml that cannot be read leaves the policy unknown: no catalogue, and why.
  fs::remove(config::ConfigFilePath());
  // A directory in place of config.yaml makes the policy unreadable.
  fs::create_directory(config::ConfigFilePath());
  auto unknown = service_.GetLLMCatalog();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "the LLM policy could not be read: " + config::ConfigFilePath() + ": not a regular file");
}

TEST_F(SettingsServiceTest, RenameTabAnnouncesTheLabelOnlyOnceTheWindowIsThere) {
  // No keychain, no chat service, and never started, so it has no window.
  SettingsService unstarted(nullptr, platform::EmitEvent, nullptr, nullptr);
  auto reply = unstarted.RenameTab("tmux:%1", "db");
  ASSERT_TRUE(reply.has_value());
  // The reply is the same with or without a window.
  EXPECT_EQ(*reply, "Tab renamed to db");
  EXPECT_TRUE(window_->events().empty());

  reply = service_.RenameTab("tmux:%1", "prod — db");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "Tab renamed to prod — db");
  auto renamed = Events("terminal:rename");
  ASSERT_EQ(renamed.size(), 1u);
  // The payload holds tabId and label, and the label is sent as raw UTF-8.
  EXPECT_EQ(renamed[0].payload.dump(), R"({"tabId":"tmux:%1","label":"prod — db"})");
}

TEST_F(SettingsServiceTest, ForceRefreshRunsACapturePassForCapturedTerminalsOnly) {
  velmarine::testing::TmuxServer tmux;
  // A detached session named work, 80 by 24, gives the capture manager one pane to find.
  ASSERT_TRUE(RunProcess(Context::Background(), {"tmux", "new-session", "-d", "-s", "work", "-x", "80", "-y", "24"})
                  .has_value());
  // The poll loop waits five seconds for its first pass: the passes here are ForceRefresh's.
  WriteConfig("atspi_polling_ms: 5000\n");
  // The capture manager uses only the tmux adapter and emits through the same function as the
  // services.
  capture::CaptureManager manager({std::make_shared<capture::TmuxAdapter>()}, platform::EmitEvent);
  manager.Startup(window_, Context::Background());
  // The service gets a callable that runs a capture pass at once.
  service_.SetCaptureManager([&manager] { manager.ForceCapture(); });

  // These ids count as live, so no pass runs; "Tmux:%0" with a capital T is live where "tmux:%0"
  // is captured, so the prefix check is case-sensitive.
  for (const char* live : {"tab-1", "ssh:3", "Tmux:%0"}) {
    auto reply = service_.ForceRefresh(live);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "This terminal is already live — nothing to refresh.") << live;
  }
  // A captured terminal's id triggers the pass before the reply comes back.
  auto reply = service_.ForceRefresh("windows:7");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "Terminal content refreshed");
  auto tabs = Events("terminal:tabs");
  ASSERT_EQ(tabs.size(), 1u) << "the pass has run before the call returns";
  // The id of the tmux pane from the session created above begins with "tmux:".
  EXPECT_EQ(tabs[0].payload["tabs"][0]["id"].get<std::string>().substr(0, 5), "tmux:");
  manager.Shutdown();

  // Without a capture manager, each captured id fails instead of answering.
  SettingsService without(nullptr, platform::EmitEvent, nullptr, nullptr);
  for (const char* captured : {"tmux:%0", "atspi:1", "windows:7"}) {
    auto failed = without.ForceRefresh(captured);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "No capture manager available");
  }
}

TEST_F(SettingsServiceTest, MasterPasswordOperationsReachTheStore) {
  // Reported inside a Result, so value_or supplies a fallback that would fail the check.
  EXPECT_EQ(service_.NeedsMasterPassword().value_or(false), true);
  EXPECT_FALSE(service_.HasMasterPassword());
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  EXPECT_TRUE(service_.HasMasterPassword());
  // A wrong password gives false, not an error.
  EXPECT_EQ(service_.VerifyMasterPassword("wrong").value_or(true), false);
  EXPECT_EQ(service_.VerifyMasterPassword(kMasterPassword).value_or(false), true);
  ASSERT_TRUE(service_.SaveAPIKey("openai", "sk-before-change").has_value());
  // Changing the password keeps existing items readable: openai's key still shows as stored.
  ASSERT_TRUE(service_.ChangeMasterPassword(kMasterPassword, "new one").has_value());
  EXPECT_EQ(service_.VerifyMasterPassword("new one").value_or(false), true);
  EXPECT_EQ(service_.GetAPIKeyStatus("openai").value_or(""), "stored");
}

TEST_F(SettingsServiceTest, SavedKeysAreStoredAndSealedIntoTheChatServiceWhichUsesThem) {
  FakeModelServer server;
  // The fake is the configured Ollama host, so the rebuilt provider talks to it.
  WriteConfig("provider: ollama\nmodel: llama3\nollama_host: " + server.url() + "\n");
  auto status = service_.GetAPIKeyStatus("ollama");
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, "");

  // Before the store is unlocked nothing is stored and nothing reaches the chat service.
  Status refused = service_.SaveAPIKey("ollama", "olk-first");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "master password required: call SetMasterPassword or VerifyMasterPassword first");
  // Nothing reached the chat service either: its key for ollama is still empty.
  EXPECT_EQ(chat_.getAPIKeyString("ollama"), "");

  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  ASSERT_TRUE(service_.SaveAPIKey("ollama", "olk-first").has_value());
  EXPECT_EQ(service_.GetAPIKeyStatus("ollama").value_or(""), "stored");
  // The key is readable back through the client directly.
  EXPECT_EQ(keychain_.Get("ollama").value_or(""), "olk-first");
  // The rebuilt provider sends the sealed key.
  ASSERT_TRUE(chat_.SendMessage("tab-1", "hello?", "").has_value());
  ASSERT_FALSE(window_->WaitForTurnEnd("tab-1").empty());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), "Bearer olk-first");

  // An empty key removes the stored one; the chat service keeps what it holds.
  ASSERT_TRUE(service_.SaveAPIKey("ollama", "").has_value());
  EXPECT_EQ(service_.GetAPIKeyStatus("ollama").value_or("?"), "");
  EXPECT_EQ(chat_.getAPIKeyString("ollama"), "olk-first");
  // With the item already gone, the second removal fails with the store's item-not-found error.
  Status again = service_.SaveAPIKey("ollama", "");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(keychain::kItemNotFound)) << again.error().message();
}

TEST_F(SettingsServiceTest, LoadApiKeysHandsOverEveryReadableKeyAndReportsTheRestInOrder) {
  WriteConfig("provider: google\n");
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  // Stored through the client directly, not through SaveAPIKey, so only LoadAPIKeys can hand them
  // to a chat service.
  for (const char* id : {"openai", "anthropic", "google", "xai", "lmstudio"}) {
    ASSERT_TRUE(keychain_.Set(id, std::string("key-of-") + id).has_value());
  }
  Corrupt("xai");
  Corrupt("anthropic");

  // A fresh chat service, so any key it holds comes from LoadAPIKeys.
  LLMService fresh(llm::Config{}, platform::EmitEvent, nullptr);
  SettingsService loader(&keychain_, platform::EmitEvent, &fresh, nullptr);
  Status loaded = loader.LoadAPIKeys();
  ASSERT_FALSE(loaded.has_value());
  const std::string& message = loaded.error().message();
  // Failures come one per line; anthropic is reported before xai although xai was corrupted first,
  // so the order is not the order of corruption.
  const size_t newline = message.find('\n');
  ASSERT_NE(newline, std::string::npos) << message;
  EXPECT_TRUE(message.substr(0, newline).starts_with("load anthropic API key: ")) << message;
  EXPECT_TRUE(message.substr(newline + 1).starts_with("load xai API key: ")) << message;
  // No third line: the other three keys loaded without error.
  EXPECT_EQ(message.find('\n', newline + 1), std::string::npos) << "exactly two failures";

  EXPECT_EQ(fresh.getAPIKeyString("openai"), "key-of-openai");
  // Readable keys are handed over even though the load as a whole reports failure.
  EXPECT_EQ(fresh.getAPIKeyString("google"), "key-of-google");
  EXPECT_EQ(fresh.getAPIKeyString("anthropic"), "");
  EXPECT_EQ(fresh.getAPIKeyString("lmstudio"), "") << "LM Studio takes no key";
  EXPECT_EQ(fresh.config().provider, "google") << "the provider is rebuilt after the loop";

  // Without a chat service the keys are still read, and the same failures reported.
  SettingsService alone(&keychain_, platform::EmitEvent, nullptr, nullptr);
  // The same message shows the keys are still read and checked without a chat service.
  Status read = alone.LoadAPIKeys();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), message);
}

// Adds one fake server to the service fixture, used as a connection target.
class TestConnectionTest : public SettingsServiceTest {
 protected:
  FakeModelServer server_;
};

// The reply of a test of another Ollama server than the configured one, without a key.
constexpr std::string_view kWithoutSavedKey =
    "Connected without a saved API key: saved keys are sent only to the configured server";

// Two real servers on two loopback ports: the saved key, and the environment's, go to
// the configured one only, however the other is written; a key typed in goes where the
// test is pointed.
TEST_F(TestConnectionTest, ASavedKeyNeverReachesAServerOtherThanTheConfiguredOne) {
  // The saved ollama key must exist for the cases where it might be sent.
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  ASSERT_TRUE(service_.SaveAPIKey("ollama", "olk-stored-5c1e").has_value());
  FakeModelServer& configured = server_;
  FakeModelServer other;
  WriteConfig("ollama_host: " + configured.url() + "\n");
  struct Case {
    std::string host;
    std::string key;
    std::string env_key;  // OLLAMA_API_KEY
    bool reaches_configured;
    std::string reply;   // or the error text
    std::string bearer;  // the Authorization header that server received
  };
  // Same port as the configured server, with upper-case scheme and a trailing slash, still counted
  // as that server.
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(configured.port()) + "/";
  // Fields: host, typed key, OLLAMA_API_KEY, whether the configured server is reached, reply,
  // header received. An empty host means the configured one.
  const std::vector<Case> cases = {
      {"", "", "", true, "Connected", "Bearer olk-stored-5c1e"},
      {configured.url(), "", "", true, "Connected", "Bearer olk-stored-5c1e"},
      {upper, "", "", true, "Connected", "Bearer olk-stored-5c1e"},  // the same server, written otherwise
      {other.url(), "", "", false, std::string(kWithoutSavedKey), ""},
      {other.url() + "/", "", "olk-env-77aa", false, std::string(kWithoutSavedKey), ""},
      {other.url(), "olk-typed-90b2", "", false, "Connected", "Bearer olk-typed-90b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " key=" + c.key + " env=" + c.env_key);
    // Cases without an environment key set it to an empty value.
    env_.Set("OLLAMA_API_KEY", c.env_key);
    // Each case must reach exactly one server and leave the other untouched.
    FakeModelServer& reached = c.reaches_configured ? configured : other;
    const FakeModelServer& spared = c.reaches_configured ? other : configured;
    const size_t before = reached.Requests().size();
    const size_t spared_before = spared.Requests().size();
    auto reply = service_.TestConnection("ollama", "", c.host, c.key);
    EXPECT_EQ(reply.has_value() ? *reply : reply.error().message(), c.reply);
    ASSERT_EQ(reached.Requests().size(), before + 1);
    EXPECT_EQ(spared.Requests().size(), spared_before);
    EXPECT_EQ(reached.Requests().back().Header("Authorization").value_or(""), c.bearer);
  }
  // No header or body the other server received holds the stored or the environment key.
  for (const auto& request : other.Requests()) {
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find("olk-stored-5c1e"), std::string::npos) << name;
      EXPECT_EQ(value.find("olk-env-77aa"), std::string::npos) << name;
    }
    EXPECT_EQ(request.body.find("olk-stored"), std::string::npos);
  }

  // When the other server refuses, the error says that no saved key went.
  other.EnqueueTest(Vendor::kOllama, FakeReply::Failure(Vendor::kOllama, 401, "unauthorized"));
  // With no typed key and a host other than the configured one, no saved key goes.
  auto refused = service_.TestConnection("ollama", "", other.url(), "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "ollama connection test failed: HTTP 401 Unauthorized (no saved API key was sent: saved keys are sent "
            "only to the configured server; enter the key to test this one)");
  EXPECT_EQ(other.Requests().back().Header("Authorization").value_or(""), "");
}

TEST_F(TestConnectionTest, KeyChoiceAndRefusalsBeforeAnyRequest) {
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  ASSERT_TRUE(service_.SaveAPIKey("ollama", "olk-stored").has_value());
  struct Case {
    std::string provider;
    std::string host;
    std::string key;
    std::string want;    // the reply, or the error text
    std::string bearer;  // the Authorization header sent; empty: the key is not sent
    bool request = false;
  };
  // No ollama_host is written here, so the configured host is the default one and the fake is not
  // it.
  const std::string url = server_.url();
  // Cases without a request end before contacting any server.
  const std::vector<Case> cases = {
      {"openai", "", "", "No API key saved for openai — enter one to test it"},
      {"glm", "", "", "No API key saved for glm — enter one to test it"},
      // The stored key belongs to the configured server (here the default one), not to
      // the one under test: it is not sent. (It used to be.)
      {"ollama", url, "", std::string(kWithoutSavedKey), "", true},
      {"ollama", url, "olk-typed", "Connected", "Bearer olk-typed", true},
      {"lmstudio", server_.BaseURL(Vendor::kOpenAI), "sk-not-sent", "Connected", "", true},
      {"acme", "", "", "unsupported or unconfigured provider: acme"},
      {"ollama", "ftp://127.0.0.1/", "", "unsupported or unconfigured provider: ollama"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.host + " " + c.key);
    const size_t before = server_.Requests().size();
    auto reply = service_.TestConnection(c.provider, "fake-model", c.host, c.key);
    EXPECT_EQ(reply.has_value() ? *reply : reply.error().message(), c.want);
    auto requests = server_.Requests();
    // A case that should make no request must leave the count where it was.
    ASSERT_EQ(requests.size(), before + (c.request ? 1 : 0));
    if (!c.request) continue;
    const std::string sent = requests.back().Header("Authorization").value_or("");
    if (c.bearer.empty()) {
      // With no typed key, the check is that the stored key is absent from the header.
      EXPECT_EQ(sent.find(c.key.empty() ? "olk-stored" : c.key), std::string::npos) << sent;
    } else {
      EXPECT_EQ(sent, c.bearer);
    }
  }
}

TEST_F(TestConnectionTest, HostFromTheSettingsUnlessOneIsGivenAndPolicyFirst) {
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  // The configured server is the fake; a given one replaces it.
  WriteConfig("ollama_host: " + server_.url() + "\n");
  // Empty host: the one from the settings is used, and the stored key goes with it.
  EXPECT_EQ(service_.TestConnection("ollama", "", "", "").value_or("failed"), "Connected");
  FakeModelServer other;
  // A given host replaces the configured one, and gets no saved key.
  EXPECT_EQ(service_.TestConnection("ollama", "", other.url(), "").value_or("failed"), kWithoutSavedKey);
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(other.Requests().size(), 1u);

  // A policy enabling only openai refuses ollama before any request, so the count stays at one.
  WriteConfig("enabled_providers: [openai]\n");
  auto refused = service_.TestConnection("ollama", "llama3", server_.url(), "k");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "provider \"ollama\" is not permitted by the active LLM policy");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// A server that accepts the connection and never answers: the test ends at its deadline
// (shortened here from 30 s), when the dialog cancels it, or when the window closes —
// each with its own message, and promptly.
TEST_F(TestConnectionTest, AStallingServerEndsAtTheDeadlineOnCancelOrWhenTheWindowCloses) {
  using std::chrono_literals::operator""ms;
  using std::chrono_literals::operator""s;
  // Accepts connections and never answers, so only the deadline, a cancel or a shutdown can end
  // the test.
  velmarine::testing::LoopbackListener stalling(velmarine::testing::LoopbackListener::Mode::kSilent);
  const std::string url = "http://127.0.0.1:" + std::to_string(stalling.port());
  enum class End { kDeadline, kCancel, kWindowClosed };
  struct Case {
    End end;
    std::string message;
  };
  for (const Case& c :
       {Case{End::kDeadline, "connection test timed out after 300ms"}, Case{End::kCancel, "connection test cancelled"},
        Case{End::kWindowClosed, "connection test cancelled"}}) {
    SCOPED_TRACE(c.message);
    // Only the deadline case gets 300 ms; the others get 60 s, so they can only end by cancel or
    // shutdown.
    SettingsService service(&keychain_, platform::EmitEvent, nullptr, nullptr,
                            {.test_connection_timeout = c.end == End::kDeadline ? 300ms : 60s});
    const int accepted = stalling.accepted();
    const auto start = std::chrono::steady_clock::now();
    // Run on another thread because the call blocks until the test ends.
    auto test = std::async(std::launch::async, [&] {
      return c.end == End::kCancel ? service.TestConnectionWithId("t-1", "ollama", "", url, "olk-typed")
                                   : service.TestConnection("ollama", "", url, "olk-typed");
    });
    // Polls up to five seconds for the listener to accept, so the ending below happens while the
    // request is pending.
    while (stalling.accepted() == accepted && std::chrono::steady_clock::now() - start < 5s) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(stalling.accepted(), accepted) << "the test reached the server";
    if (c.end == End::kCancel) {
      service.CancelTestConnection("t-other");  // another test's id ends nothing
      // After 100 ms the test is still running, proving the unrelated id ended nothing.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(test.wait_for(0ms), std::future_status::timeout);
      service.CancelTestConnection("t-1");
    }
    // Shutdown stands for the window closing; it ends the running test with the same message as a
    // cancel.
    if (c.end == End::kWindowClosed) service.Shutdown();
    // Each ending must finish within five seconds, far below the 60 s timeout.
    ASSERT_EQ(test.wait_for(5s), std::future_status::ready);
    auto reply = test.get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), c.message);
  }
}

TEST_F(TestConnectionTest, AKeyTheServerEchoesIsMaskedInTheError) {
  const std::string key = "sk-echo-4f9a2c";
  // The error body repeats the key twice.
  server_.EnqueueTest(Vendor::kOpenAI, FakeReply::Failure(Vendor::kOpenAI, 401,
                                                          "Incorrect API key provided: " + key + " (" + key + ")"));
  auto failed = service_.TestConnection("lmstudio", "fake-model", server_.BaseURL(Vendor::kOpenAI), key);
  ASSERT_FALSE(failed.has_value());
  // Both copies become [redacted]; the test is reported as openai, the adapter LM Studio uses.
  EXPECT_EQ(failed.error().message(),
            "openai connection test failed: openai: 401 Unauthorized: Incorrect API key "
            "provided: [redacted] ([redacted])");
}

TEST_F(TestConnectionTest, AStoredKeyThatCannotBeReadFailsTheTest) {
  ASSERT_TRUE(service_.SetMasterPassword(kMasterPassword).has_value());
  ASSERT_TRUE(service_.SaveAPIKey("ollama", "olk-stored").has_value());
  WriteConfig("ollama_host: " + server_.url() + "\n");
  Corrupt("ollama");
  // The host is the configured one, so the stored key is wanted, and reading it fails before any
  // request.
  auto failed = service_.TestConnection("ollama", "", server_.url(), "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("failed to retrieve API key: ")) << failed.error().message();
  EXPECT_TRUE(server_.Requests().empty());
}

class ExportChatTest : public SettingsServiceTest {
 protected:
  // The one file an export left in HOME, read back with its mode.
  std::pair<std::string, mode_t> Exported(const std::string& path, const std::string& extension) {
    // The export lies directly in HOME and its name is velmarine-export- followed by four, two,
    // two and six digits and the extension.
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(home_.path()));
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(velmarine-export-\d{4}-\d{2}-\d{2}-\d{6}\.)" + extension)))
        << path;
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    auto content = ReadFile(path);
    // Only the permission bits are returned; a failed read gives empty content.
    return {content.value_or(""), st.st_mode & 0777};
  }
};

TEST_F(ExportChatTest, TextFormatWritesEachMessageAsABlockFollowedByABlankLine) {
  // Each message is a role and content pair.
  auto path = service_.ExportChat("tab-1", "txt", {{"user", "disk full?"}, {"assistant", "Run `df -h`.\nThen du."}});
  ASSERT_TRUE(path.has_value()) << path.error().message();
  auto [content, mode] = Exported(*path, "txt");
  // Each message is written as "[role]: content" followed by a blank line; content lines are kept
  // as they are.
  EXPECT_EQ(content, "[user]: disk full?\n\n[assistant]: Run `df -h`.\nThen du.\n\n");
  EXPECT_EQ(mode, 0600u);
}

TEST_F(ExportChatTest, JsonFormatIsIndentedWithHtmlSafeEscapesAndNoFinalNewline) {
  // Holds HTML characters, quote, backslash, tab, newline, control byte 0x01, U+2028, an accented
  // letter and the invalid byte 0xFF at the end.
  const std::string content = "<b>a & b</b> \"q\" \\ \t\n\x01 \xE2\x80\xA8 caf\xC3\xA9 \xFF";
  auto path = service_.ExportChat("tab-1", "json", {{"user", content}, {"assistant", ""}});
  ASSERT_TRUE(path.has_value()) << path.error().message();
  auto [text, mode] = Exported(*path, "json");
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"role\": \"user\",\n"
            "    \"content\": \"\\u003cb\\u003ea \\u0026 b\\u003c/b\\u003e \\\"q\\\" \\\\ \\t\\n\\u0001 \\u2028 "
            "caf\xC3\xA9 \\ufffd\"\n"
            "  },\n"
            "  {\n"
            "    \"role\": \"assistant\",\n"
            "    \"content\": \"\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(mode, 0600u);
  // The file is JSON that reads back as the messages (the invalid byte as U+FFFD).
  auto parsed = nlohmann::json::parse(text);
  // Everything but the last byte reads back unchanged; the invalid byte comes back as EF BF BD.
  EXPECT_EQ(parsed[0]["content"], content.substr(0, content.size() - 1) + "\xEF\xBF\xBD");

  // An empty message list writes "[]".
  path = service_.ExportChat("tab-1", "json", {});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(Exported(*path, "json").first, "[]");
}

TEST_F(ExportChatTest, UnknownFormatOrNoHomeWritesNothing) {
  auto failed = service_.ExportChat("tab-1", "pdf", {{"user", "hi"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "unsupported format: \"pdf\" (use json or txt)");
  // Formats are matched case-sensitively: "TXT" is refused.
  failed = service_.ExportChat("tab-1", "TXT", {{"user", "hi"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "unsupported format: \"TXT\" (use json or txt)");
  // Neither refusal left an export file in HOME.
  for (const auto& entry : fs::directory_iterator(home_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("velmarine-export-")) << entry.path();
  }

  // Without HOME there is nowhere to write, and the error says why.
  env_.Unset("HOME");
  failed = service_.ExportChat("tab-1", "txt", {{"user", "hi"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "failed to get home directory: $HOME is not defined");
}

TEST_F(SettingsServiceTest, IdentityNamesTheProductAndTheUser) {
  EXPECT_EQ(service_.GetProductID(), "velmarine");
  env_.Set("USER", "alice");
  // The USER variable comes first when set.
  EXPECT_EQ(service_.GetCurrentUsername().value_or(""), "alice");
  // Without the variable the password database knows the user.
  env_.Unset("USER");
  // The same lookup the service should match when USER is unset.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(service_.GetCurrentUsername().value_or(""), pw->pw_name);
}

}  // namespace
}  // namespace velmarine::services::testing
