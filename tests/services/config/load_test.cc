/*
 * Checks how settings are read from the YAML settings file. LoadAppConfig reads the file at
 * ConfigFilePath, which the ConfigFileTest fixture writes; DecodeAppConfig and ParseConfigDocument
 * work on text alone. The lenient load turns a missing or unusable file into the defaults and
 * fails only on a value of the wrong type. The strict load also fails for a file that exists but
 * cannot be parsed, is not a mapping, is not a regular file or is too large. Keys match in any
 * case at every depth, unknown keys are skipped, and validation and type errors are checked by
 * their exact message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/config/app_config_yaml.h"
#include "services/config/config_file.h"
#include "tests/support/config_fixture.h"

namespace velmarine::config {
namespace {

using LoadAppConfigTest = ConfigFileTest;

// With no settings file, every field holds its default value, and the test lists each default one
// by one.
TEST_F(LoadAppConfigTest, NoFileGivesEveryDefault) {
  auto cfg = LoadAppConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->hotkey_add_clipboard_command, "Ctrl+Shift+A");
  EXPECT_EQ(cfg->hotkey_new_terminal, "Ctrl+Shift+N");
  EXPECT_EQ(cfg->hotkey_copy_mode, "Ctrl+Shift+C");
#ifdef _WIN32
  // On Windows the default quick-select chord is Ctrl+Alt rather than Ctrl+Shift.
  EXPECT_EQ(cfg->hotkey_quick_select, "Ctrl+Alt");
#else
  EXPECT_EQ(cfg->hotkey_quick_select, "Ctrl+Shift");
#endif
  EXPECT_EQ(cfg->hotkey_add_command, "Ctrl+Shift+P");
  EXPECT_EQ(cfg->hotkey_copy_last, "");
  EXPECT_EQ(cfg->terminals_sidebar_width_ch, 20);
  EXPECT_EQ(cfg->commands_sidebar_width_ch, 30);
  EXPECT_EQ(cfg->grid_mirror.grid_size, 4);
  EXPECT_FALSE(cfg->grid_mirror.enabled);
  EXPECT_EQ(cfg->forwarding.batch_size, 64);
  EXPECT_EQ(cfg->forwarding.flush_interval, "5s");
  EXPECT_EQ(cfg->forwarding.retry_max, 5);
  EXPECT_FALSE(cfg->forwarding.enabled);
  EXPECT_EQ(cfg->provider, "");
  EXPECT_EQ(cfg->context_lines, 0);
  // The optional list and map sections stay unset rather than empty, so they can be told apart
  // from lists a file has emptied.
  EXPECT_FALSE(cfg->custom_patterns.has_value());
  EXPECT_FALSE(cfg->remote_hosts.has_value());
  EXPECT_FALSE(cfg->pinned_commands.has_value());
  EXPECT_FALSE(cfg->grid_mirror_tabs.has_value());
  EXPECT_FALSE(cfg->auth.has_value());
  // The two sync states compare equal to their value-initialized form.
  EXPECT_EQ(cfg->connection_sync, ConnectionSyncState{});
  EXPECT_EQ(cfg->metadata_sync, MetadataSyncState{});
  EXPECT_TRUE(cfg->prompt_new_host_keys);
}

// A file without the switch asks about new SSH host keys; one that turns it off keeps that
// choice, through a later save as well.
TEST_F(LoadAppConfigTest, PromptNewHostKeysIsOnUnlessTheFileTurnsItOff) {
  // Each case pairs a file text with the prompt_new_host_keys value the load must give.
  struct Case {
    const char* text;
    bool want;
  };
  // A mixed-case key still matches, and the YAML words no and off read as false.
  const Case cases[] = {
      {"provider: ollama\n", true},       // absent
      {"prompt_new_host_keys:\n", true},  // null counts as absent
      {"prompt_new_host_keys: ~\n", true},
      {"prompt_new_host_keys: true\n", true},
      {"prompt_new_host_keys: false\n", false},
      {"Prompt_New_Host_Keys: false\n", false},
      {"prompt_new_host_keys: no\n", false},
      {"prompt_new_host_keys: off\n", false},
  };
  for (const Case& c : cases) {
    // Each round writes its own text first, so the save made by the previous round does not carry
    // over.
    WriteConfig(c.text);
    auto cfg = LoadAppConfig();
    ASSERT_TRUE(cfg.has_value()) << c.text << cfg.error().message();
    EXPECT_EQ(cfg->prompt_new_host_keys, c.want) << c.text;
    // Saving another change writes the switch as loaded.
    ASSERT_TRUE(UpdateAppConfig([](AppConfig& edit) -> Status {
                  edit.context_lines = 50;
                  return Ok();
                }).has_value());
    auto saved = LoadAppConfig();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->prompt_new_host_keys, c.want) << c.text;
    // The file text itself must spell out the switch, which shows that the save writes it even
    // when the loaded file left it out.
    EXPECT_NE(ReadConfig().find(c.want ? "prompt_new_host_keys: true" : "prompt_new_host_keys: false"),
              std::string::npos)
        << ReadConfig();
  }
}

// Top-level keys in any case, such as Provider and MODEL, match their fields, and a nested host
// record decodes. Keys the file leaves out keep their defaults, as hotkey_copy_mode does.
TEST_F(LoadAppConfigTest, ReadsTheFileInTheDataDirectory) {
  WriteConfig(
      "Provider: ollama\n"
      "MODEL: llama3\n"
      "context_lines: 120\n"
      "scanner_enabled: true\n"
      "hotkey_new_terminal: Ctrl+T\n"
      "remote_hosts:\n"
      "  - id: h1\n"
      "    Kind: ssh\n"
      "    host: 10.0.0.5\n"
      "    port: 2222\n"
      "    compliance_tags: [pci, prod]\n"
      "forwarding:\n"
      "  endpoint: https://logs.example\n");
  auto cfg = LoadAppConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->provider, "ollama");
  EXPECT_EQ(cfg->model, "llama3");
  EXPECT_EQ(cfg->context_lines, 120);
  EXPECT_TRUE(cfg->scanner_enabled);
  EXPECT_EQ(cfg->hotkey_new_terminal, "Ctrl+T");
  EXPECT_EQ(cfg->hotkey_copy_mode, "Ctrl+Shift+C");
  ASSERT_TRUE(cfg->remote_hosts.has_value());
  ASSERT_EQ(cfg->remote_hosts->size(), 1u);
  const RemoteHost& host = cfg->remote_hosts->front();
  EXPECT_EQ(host.id, "h1");
  EXPECT_EQ(host.kind, "ssh");
  EXPECT_EQ(host.host, "10.0.0.5");
  EXPECT_EQ(host.port, 2222);
  // The flow sequence [pci, prod] decodes into a vector in the same order.
  EXPECT_EQ(host.compliance_tags, (std::vector<std::string>{"pci", "prod"}));
  // A nested record keeps the defaults of the keys it leaves out.
  EXPECT_EQ(cfg->forwarding.endpoint, "https://logs.example");
  EXPECT_EQ(cfg->forwarding.batch_size, 64);
  EXPECT_EQ(cfg->forwarding.flush_interval, "5s");
}

// The strict load gives the defaults for an absent file. It fails for a file that is present but
// cannot be used, with a message that names the path.
TEST_F(LoadAppConfigTest, StrictLoadFailsForAFileThatExistsButCannotBeUsed) {
  const std::string path = ConfigFilePath();
  // No file: nothing was configured, so the defaults, as for the lenient load.
  auto none = LoadAppConfigStrict();
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none, DefaultAppConfig());

  WriteConfig("provider: ollama\n");
  auto healthy = LoadAppConfigStrict();
  ASSERT_TRUE(healthy.has_value()) << healthy.error().message();
  EXPECT_EQ(healthy->provider, "ollama");

  // make puts the path into one unusable state, and error is the exact message the strict load
  // must return for it.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;
  };
  // Most messages begin with the path; the type mismatch names the line and the key instead.
  const std::vector<Case> cases = {
      {"not YAML", [&] { WriteConfig("provider: [openai\n"); },
       path + ": yaml: line 2: end of sequence flow not found"},
      {"not a mapping", [&] { WriteConfig("- a\n"); }, path + ": yaml: the document is not a mapping of settings"},
      {"a value of the wrong type", [&] { WriteConfig("font_size: large\n"); },
       "yaml: line 1: font_size: want an integer, got \"large\""},
      {"a directory",
       [&] {
         // The earlier file is removed first, because create_directory does not replace an
         // existing path.
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       path + ": not a regular file"},
      {"a FIFO",
       [&] {
         // remove_all is needed because the previous case left a directory at the path.
         std::filesystem::remove_all(path);
         // A FIFO without a writer would block a plain read, so the strict load has to refuse it
         // by its file type.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       path + ": not a regular file"},
      {"too large",
       [&] {
         std::filesystem::remove_all(path);
         WriteConfig("");
         // truncate grows the empty file to 9 << 20 = 9437184 bytes, which is past the limit of
         // 8388608 (8 << 20) bytes named in the message.
         ASSERT_EQ(::truncate(path.c_str(), off_t{9} << 20), 0);
       },
       path + ": file larger than 8388608 bytes"},
  };
  // The cases run in order, and each make clears what the previous case left, so reordering them
  // can make a make step fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    auto strict = LoadAppConfigStrict();
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().message(), c.error);
    // The lenient load keeps its rule: only a value of the wrong type is an error.
    EXPECT_EQ(LoadAppConfig().has_value(), c.name != "a value of the wrong type");
  }
}

// Lowercasing reaches map keys too, so tab ids and provider names are stored in lower case:
// Tab-ABC becomes tab-abc and GitHub becomes github.
TEST(DecodeAppConfig, FoldsKeysToLowerCaseAtEveryDepth) {
  auto cfg = DecodeAppConfig(
      "grid_mirror_tabs:\n"
      "  Tab-ABC: {Grid_Mirror_Position: 3}\n"
      "Auth:\n"
      "  OAuth:\n"
      "    GitHub: {Client_ID: abc}\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  ASSERT_TRUE(cfg->grid_mirror_tabs.has_value());
  EXPECT_EQ(*cfg->grid_mirror_tabs, (std::map<std::string, GridMirrorTabState>{{"tab-abc", {3}}}));
  ASSERT_TRUE(cfg->auth.has_value());
  EXPECT_TRUE(cfg->auth->HasOAuthClient("github"));
}

// Setting only enabled keeps grid_size at 4, and a null section gives the whole default record. An
// explicit grid_size of 0 is not treated as unset and fails validation instead.
TEST(DecodeAppConfig, GridMirrorRules) {
  auto only_enabled = DecodeAppConfig("grid_mirror:\n  enabled: true\n");
  ASSERT_TRUE(only_enabled.has_value()) << only_enabled.error().message();
  EXPECT_TRUE(only_enabled->grid_mirror.enabled);
  EXPECT_EQ(only_enabled->grid_mirror.grid_size, 4);

  auto nulled = DecodeAppConfig("grid_mirror: ~\n");
  ASSERT_TRUE(nulled.has_value()) << nulled.error().message();
  EXPECT_EQ(nulled->grid_mirror, DefaultGridMirrorConfig());

  auto explicit_zero = DecodeAppConfig("grid_mirror:\n  enabled: true\n  grid_size: 0\n");
  ASSERT_FALSE(explicit_zero.has_value());
  EXPECT_EQ(explicit_zero.error().message(), "grid_mirror.grid_size must be one of 2, 4, 6, or 9");

  // A tab id made only of spaces counts as empty.
  auto blank_tab = DecodeAppConfig("grid_mirror_tabs:\n  \" \": {grid_mirror_position: 1}\n");
  ASSERT_FALSE(blank_tab.has_value());
  EXPECT_EQ(blank_tab.error().message(), "grid_mirror_tabs contains an empty tab id");

  // The error names the tab by its lowercased id, t1, and 10 is outside the range 0 to 9.
  auto far_tab = DecodeAppConfig("grid_mirror_tabs:\n  T1: {grid_mirror_position: 10}\n");
  ASSERT_FALSE(far_tab.has_value());
  EXPECT_EQ(far_tab.error().message(), "grid_mirror_tabs[\"t1\"]: grid_mirror_position must be between 0 and 9");
}

// A null list stays unset while [] gives a list that is present but empty, so decoding keeps the
// two states apart.
TEST(DecodeAppConfig, NeverFilledAndEmptiedListsStayApart) {
  auto cfg = DecodeAppConfig("custom_patterns: ~\npinned_commands: []\nenabled_providers: [openai]\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_FALSE(cfg->custom_patterns.has_value());
  ASSERT_TRUE(cfg->pinned_commands.has_value());
  EXPECT_TRUE(cfg->pinned_commands->empty());
  // enabled_providers is a plain vector, so it has no unset state to check.
  EXPECT_EQ(cfg->enabled_providers, (std::vector<std::string>{"openai"}));
}

// Pairs a YAML text with the exact error its decode must return.
struct MismatchCase {
  const char* text;
  const char* want;
};

// Each message gives the line of the offending value and the key's path, using [n] for a list
// index and ["key"] for a map entry.
TEST(DecodeAppConfig, AValueOfTheWrongTypeFailsNamingItsKeyAndLine) {
  const MismatchCase cases[] = {
      {"font_size: large\n", "yaml: line 1: font_size: want an integer, got \"large\""},
      {"theme: dark\nscanner_enabled: maybe\n", "yaml: line 2: scanner_enabled: want true or false, got \"maybe\""},
      {"provider: [a, b]\n", "yaml: line 1: provider: want a text, got a sequence"},
      {"remote_hosts:\n  - id: a\n  - port: 99999999999999999999\n",
       "yaml: line 3: remote_hosts[1].port: want an integer, got \"99999999999999999999\""},
      {"grid_mirror: on\n", "yaml: line 1: grid_mirror: want a mapping, got \"on\""},
      {"pinned_commands: {command: ls}\n", "yaml: line 1: pinned_commands: want a sequence, got a mapping"},
      {"grid_mirror_tabs:\n  t1: {grid_mirror_position: x}\n",
       "yaml: line 2: grid_mirror_tabs[\"t1\"].grid_mirror_position: want an integer, got \"x\""},
  };
  // The 20-digit port does not fit an integer, so the overflow is reported the same way as text
  // that is not a number.
  for (const MismatchCase& c : cases) {
    auto cfg = DecodeAppConfig(c.text);
    ASSERT_FALSE(cfg.has_value()) << c.text;
    EXPECT_EQ(cfg.error().message(), c.want);
  }
}

// Unknown keys are skipped without error, including one with a nested value and one whose key is
// itself a sequence.
TEST(DecodeAppConfig, UnknownKeysAreIgnored) {
  auto cfg = DecodeAppConfig("future_setting: {a: [1, 2]}\ntheme: dark\n? [complex, key]\n: 1\n");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->theme, "dark");
}

// Builds depth opening brackets followed by depth closing ones, which is a flow sequence nested
// depth levels; for example, Nested(2) is "[[]]".
std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Each text is marked broken yet still decodes to the full defaults instead of failing. The cases
// include invalid UTF-8, a NUL byte, nesting 300 levels deep, and aliases that multiply by ten per
// level up to 10^6 elements at f.
TEST(DecodeAppConfig, UnusableTextLoadsAsTheDefaults) {
  const std::string cases[] = {
      "provider: [openai\n",                    // not YAML
      "just a sentence\n",                      // not a mapping
      "- a\n- b\n",                             // a sequence
      "provider: \"caf\xe9\"\n",                // Latin-1, not UTF-8
      std::string("provider: a\0b\n", 14),      // a control character
      "unknown: " + Nested(300) + "\n",         // nested too deep
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"  // an alias bomb
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
  };
  for (const std::string& text : cases) {
    // ParseConfigDocument records the problem in broken instead of failing, and DecodeAppConfig
    // then decodes nothing from the broken text.
    ConfigDocument doc = ParseConfigDocument(text);
    EXPECT_TRUE(doc.broken.has_value()) << text;
    auto cfg = DecodeAppConfig(doc);
    ASSERT_TRUE(cfg.has_value()) << text;
    EXPECT_EQ(*cfg, DefaultAppConfig()) << text;
  }
}

// Empty text, a comment alone, a null document and a bare document marker are none of them broken,
// and each gives the defaults.
TEST(DecodeAppConfig, EmptyDocumentIsNotBroken) {
  for (const char* text : {"", "\n", "# only a comment\n", "~\n", "---\n"}) {
    ConfigDocument doc = ParseConfigDocument(text);
    EXPECT_FALSE(doc.broken.has_value()) << text;
    auto cfg = DecodeAppConfig(doc);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(*cfg, DefaultAppConfig());
  }
}

}  // namespace
}  // namespace velmarine::config
