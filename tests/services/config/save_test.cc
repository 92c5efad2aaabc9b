/*
 * Checks that SaveAppConfig writes the settings record to config.yaml so that LoadAppConfig reads
 * the same record back. The save keeps what the record does not own: the file's auth section and
 * any unknown keys. The tests parse the written file with ParseYaml and look up YamlNode keys to
 * see what was written. A save validates first and writes nothing on failure. It copies a broken
 * or oversized file aside before replacing it, and it refuses a directory or FIFO at the path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "services/config/config_file.h"
#include "services/config/yaml_tree.h"
#include "tests/support/config_fixture.h"

namespace velmarine::config {
namespace {

using SaveAppConfigTest = ConfigFileTest;

// Returns only the permission bits of path; a failed stat is recorded as a test failure and gives
// 0, because info starts zeroed.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Lists the names in dir in sorted order so tests can index them: config.yaml sorts before its
// config.yaml.broken- copy.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Passing nullptr is reported as an error, not dereferenced.
TEST_F(SaveAppConfigTest, NilRecordFails) {
  auto status = SaveAppConfig(nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "config: AppConfig must not be nil");
}

// Saving into a missing data directory creates it for the owner only (0700), while the file is
// readable by all (0644). The file then loads back equal to the record.
TEST_F(SaveAppConfigTest, CreatesThePrivateDirectoryAndTheFile) {
  AppConfig cfg = DefaultAppConfig();
  cfg.provider = "openai";
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(ConfigFilePath()), 0644u);
  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, cfg);
}

// A forwarding record whose fields are all zero or empty is written with the default values 64, 5s
// and 5, so here a zero value means unset.
TEST_F(SaveAppConfigTest, AllZeroForwardingIsWrittenAsTheDefaults) {
  AppConfig cfg = DefaultAppConfig();
  cfg.forwarding = ForwardingConfig{};
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());
  auto doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  const YamlNode* forwarding = doc->Find("forwarding");
  ASSERT_NE(forwarding, nullptr);
  // Scalars are compared as the text YamlNode holds, not as numbers.
  EXPECT_EQ(forwarding->Find("batch_size")->value, "64");
  EXPECT_EQ(forwarding->Find("flush_interval")->value, "5s");
  EXPECT_EQ(forwarding->Find("retry_max")->value, "5");
  EXPECT_EQ(forwarding->Find("enabled")->value, "false");
}

// A save rewrites the keys it owns in place. It keeps the file's auth section even when the
// record's auth is reset, and it leaves unknown keys as written.
TEST_F(SaveAppConfigTest, KeepsAuthAndUnknownKeys) {
  WriteConfig(
      "Provider: old\n"
      "auth:\n"
      "  oauth:\n"
      "    github: {client_id: abc, base_url: https://github.example}\n"
      "future_setting:\n"
      "  code: \"007\"\n"
      "  list: [1, two]\n");
  auto cfg = LoadAppConfig();
  ASSERT_TRUE(cfg.has_value());
  cfg->provider = "new";
  cfg->auth.reset();  // the record's auth is never written
  ASSERT_TRUE(SaveAppConfig(*cfg).has_value());

  auto doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Find("Provider"), nullptr) << "the old spelling is replaced, not kept beside";
  EXPECT_EQ(doc->Find("provider")->value, "new");
  const YamlNode* code = doc->Find("future_setting")->Find("code");
  EXPECT_EQ(code->value, "007");
  EXPECT_EQ(code->tag, "!") << "a quoted text stays quoted";
  ASSERT_EQ(doc->Find("future_setting")->Find("list")->items.size(), 2u);

  auto reloaded = LoadAppConfig();
  ASSERT_TRUE(reloaded.has_value());
  ASSERT_TRUE(reloaded->auth.has_value());
  // The auth section read back comes from the kept file text, including base_url.
  EXPECT_EQ(reloaded->auth->oauth.at("github").base_url, "https://github.example");
}

// An auth section of the wrong shape used to fail every load, and no save could repair
// it since saves never write auth: now it is reported by name, the rest loads and saves,
// and its text stays in the file as written.
TEST_F(SaveAppConfigTest, WronglyTypedAuthIsReportedAndTheRestStillLoadsAndSaves) {
  // auth is the section's text; it is placed after a first line, so the expected line numbers
  // start at 2.
  struct Case {
    const char* auth;
    const char* want;
  };
  const Case cases[] = {
      {"auth: [github]\n", "yaml: line 2: auth: want a mapping, got a sequence"},
      {"auth:\n  oauth: github\n", "yaml: line 3: auth.oauth: want a mapping, got \"github\""},
      {"auth:\n  oauth:\n    github: {client_id: [a, b]}\n",
       "yaml: line 4: auth.oauth[\"github\"].client_id: want a text, got a sequence"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("theme: dark\n") + c.auth + "font_size: 16\n";
    WriteConfig(text);
    // LoadAuthSectionError reports the auth fault on its own, while LoadAppConfig below still
    // succeeds with auth unset.
    auto problem = LoadAuthSectionError();
    ASSERT_TRUE(problem.has_value()) << c.auth;
    EXPECT_EQ(problem->message(), c.want);

    auto cfg = LoadAppConfig();
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->theme, "dark");
    EXPECT_EQ(cfg->font_size, 16);
    EXPECT_FALSE(cfg->auth.has_value());

    cfg->theme = "light";
    ASSERT_TRUE(SaveAppConfig(*cfg).has_value());
    auto doc = ParseYaml(ReadConfig());
    ASSERT_TRUE(doc.has_value());
    auto original = ParseYaml(text);
    ASSERT_TRUE(original.has_value());
    // Emitting the auth node from both parses compares the section by content, whatever its
    // indentation in the rewritten file. The two fallback texts differ, so two failed emits cannot
    // compare equal.
    EXPECT_EQ(EmitYaml(*doc->Find("auth")).value_or("<not emitted>"),
              EmitYaml(*original->Find("auth")).value_or("<not emitted either>"))
        << ReadConfig();
    auto reloaded = LoadAppConfig();
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
    EXPECT_EQ(reloaded->theme, "light");
    // Still the same fault, at the line where the rewritten file has it.
    const std::regex line(R"(^yaml: line \d+: )");
    // The line prefix is stripped from both messages because the rewrite may move the section. If
    // no fault is reported, an empty Error is used, which cannot match.
    EXPECT_EQ(std::regex_replace(LoadAuthSectionError().value_or(Error("")).message(), line, ""),
              std::regex_replace(std::string(c.want), line, ""));
  }
  // A section that reads well is no problem, and neither is none.
  WriteConfig("auth:\n  oauth:\n    github: {client_id: abc}\n");
  EXPECT_FALSE(LoadAuthSectionError().has_value());
  WriteConfig("theme: dark\n");
  EXPECT_FALSE(LoadAuthSectionError().has_value());
}

// A zeroed grid_mirror record and an unset grid_mirror_tabs write neither key, while an emplaced
// empty map writes an empty mapping. A file with no grid_mirror key loads the default record, with
// grid size 4, not the zeroed one.
TEST_F(SaveAppConfigTest, GridMirrorKeysAreWrittenOnlyWhenSet) {
  AppConfig cfg = DefaultAppConfig();
  cfg.grid_mirror = GridMirrorConfig{};
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());
  auto doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Find("grid_mirror"), nullptr);
  EXPECT_EQ(doc->Find("grid_mirror_tabs"), nullptr);

  cfg.grid_mirror_tabs.emplace();  // an empty map counts as existing
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());
  doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  ASSERT_NE(doc->Find("grid_mirror_tabs"), nullptr);
  EXPECT_TRUE(doc->Find("grid_mirror_tabs")->IsMapping());
  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->grid_mirror, DefaultGridMirrorConfig());
}

// WinRM keys are written only for the hosts that set them; an SSH host gets none of them but still
// gets use_tls.
TEST_F(SaveAppConfigTest, WinRMSettingsAreWrittenOnlyForTheHostsThatSetThem) {
  AppConfig cfg = DefaultAppConfig();
  RemoteHost plain{.id = "s1", .kind = "ssh", .host = "10.0.0.5", .port = 22};
  RemoteHost domain{.id = "w1", .kind = "winrm", .host = "web01", .port = 5986, .use_tls = true};
  domain.winrm_auth = "kerberos";
  domain.winrm_realm = "CORP.EXAMPLE.COM";
  domain.winrm_spn = "HTTP/web01.corp.example.com";
  // A path containing a space must survive the round trip.
  domain.ca_bundle_path = "/etc/corp/ca bundle.pem";
  RemoteHost workgroup{.id = "w2", .kind = "winrm", .host = "lab", .port = 5985};
  workgroup.winrm_auth = "basic";
  workgroup.allow_basic_over_http = true;
  cfg.remote_hosts = std::vector<RemoteHost>{plain, domain, workgroup};
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());

  auto doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  const YamlNode& saved_plain = doc->Find("remote_hosts")->items.at(0);
  for (const char* key : {"winrm_auth", "winrm_realm", "winrm_spn", "ca_bundle_path", "allow_basic_over_http"}) {
    EXPECT_EQ(saved_plain.Find(key), nullptr) << key;
  }
  EXPECT_NE(saved_plain.Find("use_tls"), nullptr) << "keys written before stay written";
  const YamlNode& saved_domain = doc->Find("remote_hosts")->items.at(1);
  ASSERT_NE(saved_domain.Find("winrm_realm"), nullptr);
  EXPECT_EQ(saved_domain.Find("winrm_realm")->value, "CORP.EXAMPLE.COM");
  EXPECT_EQ(saved_domain.Find("allow_basic_over_http"), nullptr);

  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // Equality of the whole record shows that keys left out of the file load back as the same unset
  // values.
  EXPECT_EQ(*loaded, cfg);
}

// jump_hosts and ssh_config_alias appear only on the host that sets them, and auth_type
// round-trips for both hosts.
TEST_F(SaveAppConfigTest, SshJumpHostsConfigAliasAndAuthTypeRoundTrip) {
  AppConfig cfg = DefaultAppConfig();
  RemoteHost jumped{.id = "s1", .kind = "ssh", .host = "web.internal", .port = 22, .auth_type = "auto"};
  jumped.jump_hosts = "ops@bastion:22,jump2";
  jumped.ssh_config_alias = "web";
  RemoteHost plain{.id = "s2", .kind = "ssh", .host = "10.0.0.5", .port = 22, .auth_type = "password"};
  cfg.remote_hosts = std::vector<RemoteHost>{jumped, plain};
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());

  auto doc = ParseYaml(ReadConfig());
  ASSERT_TRUE(doc.has_value());
  const YamlNode& saved_jumped = doc->Find("remote_hosts")->items.at(0);
  ASSERT_NE(saved_jumped.Find("jump_hosts"), nullptr);
  EXPECT_EQ(saved_jumped.Find("jump_hosts")->value, "ops@bastion:22,jump2");
  ASSERT_NE(saved_jumped.Find("ssh_config_alias"), nullptr);
  EXPECT_EQ(saved_jumped.Find("ssh_config_alias")->value, "web");
  const YamlNode& saved_plain = doc->Find("remote_hosts")->items.at(1);
  EXPECT_EQ(saved_plain.Find("jump_hosts"), nullptr);
  EXPECT_EQ(saved_plain.Find("ssh_config_alias"), nullptr);

  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, cfg);
}

// Validation runs before any write. A grid size of 3 and a tab position of 12 fail with the same
// messages the decoder gives, and the file keeps its old text.
TEST_F(SaveAppConfigTest, ValidationFailureLeavesTheFileUntouched) {
  WriteConfig("theme: dark\n");
  AppConfig bad_grid = DefaultAppConfig();
  bad_grid.grid_mirror.grid_size = 3;
  auto status = SaveAppConfig(bad_grid);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "grid_mirror.grid_size must be one of 2, 4, 6, or 9");

  AppConfig bad_tab = DefaultAppConfig();
  bad_tab.grid_mirror_tabs = {{"t1", {12}}};
  status = SaveAppConfig(bad_tab);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "grid_mirror_tabs[\"t1\"]: grid_mirror_position must be between 0 and 9");
  EXPECT_EQ(ReadConfig(), "theme: dark\n");
}

// Each text here would read back as null, a boolean, a number, a list item, an anchor, an alias, a
// flow collection or a comment if written plain. Non-ASCII and control characters are included
// too, and all of them must come back unchanged, so the writer has to quote them.
TEST_F(SaveAppConfigTest, TextsThatLookLikeOtherValuesRoundTrip) {
  AppConfig cfg = DefaultAppConfig();
  cfg.theme = "~";
  cfg.model = "null";
  cfg.custom_prompt = "line one\nline two: \"quoted\" # not a comment\n\ttabbed \\ end ";
  cfg.hotkey_copy_last = "true";
  cfg.hotkey_focus_window = "";
  cfg.ollama_host = "007";
  cfg.lmstudio_host = "- item";
  cfg.provider = "caf\u00e9 \U0001F600 \x01\x7f";
  cfg.enabled_providers = std::vector<std::string>{"&anchor", "*alias", "[x]", "{y}", "'single'", "%percent"};
  // An emptied list must come back present and empty, not unset.
  cfg.disabled_providers = std::vector<std::string>{};
  // Tab ids that contain a colon or a percent sign must survive as map keys.
  cfg.grid_mirror_tabs = {{"tmux:%1", {2}}, {"windows:42", {0}}};
  cfg.custom_patterns = std::vector<CustomPattern>{{"key", "(?i)key=\\S+", "redact"}};
  ASSERT_TRUE(SaveAppConfig(cfg).has_value());
  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, cfg);
}

// The lenient load gives the defaults for a broken file. The save then copies the broken bytes to
// config.yaml.broken- followed by an 8-digit and a 6-digit group, writes the new file, and makes
// no further copy on a later save of the healthy file.
TEST_F(SaveAppConfigTest, BrokenFileIsKeptBesideBeforeItIsReplaced) {
  const std::string broken = "provider: [openai\nmodel: gpt\n";
  WriteConfig(broken);
  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, DefaultAppConfig());

  loaded->theme = "light";
  ASSERT_TRUE(SaveAppConfig(*loaded).has_value());
  std::vector<std::string> names = FilesIn(ConfigDir());
  // Exactly two names: the new file and one kept copy.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "config.yaml");
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(config\.yaml\.broken-\d{8}-\d{6})"))) << names[1];
  auto kept = ReadFile(ConfigDir() + "/" + names[1]);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, broken);
  auto reloaded = LoadAppConfig();
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->theme, "light");

  // A second save of a now healthy file keeps nothing more.
  ASSERT_TRUE(SaveAppConfig(*reloaded).has_value());
  EXPECT_EQ(FilesIn(ConfigDir()).size(), 2u);
}

// A file of 9 << 20 = 9437184 bytes is past the read limit. The load gives the defaults without
// reading it, and the save moves the whole file aside before writing a fresh small one.
TEST_F(SaveAppConfigTest, HugeFileIsMovedAsideRatherThanRead) {
  WriteConfig("");
  ASSERT_EQ(::truncate(ConfigFilePath().c_str(), off_t{9} << 20), 0);
  auto loaded = LoadAppConfig();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, DefaultAppConfig());
  ASSERT_TRUE(SaveAppConfig(*loaded).has_value());
  std::vector<std::string> names = FilesIn(ConfigDir());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(std::filesystem::file_size(ConfigDir() + "/" + names[1]), std::uintmax_t{9} << 20);
  // 4096 only checks that the fresh file is far smaller than the one moved aside.
  EXPECT_LT(std::filesystem::file_size(ConfigFilePath()), 4096u);
}

// A directory at the file path makes the save fail, and the directory stays in place.
TEST_F(SaveAppConfigTest, SomethingOtherThanAFileAtThePathFailsTheSave) {
  ASSERT_TRUE(MakeDirs(ConfigFilePath(), 0700).has_value());
  auto status = SaveAppConfig(DefaultAppConfig());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(ConfigFilePath()));
}

// The save does not wait on the FIFO either. It fails because it cannot copy the unreadable path
// aside, and the FIFO is left as it was.
TEST_F(SaveAppConfigTest, AFifoAtThePathIsNeitherWaitedOnNorReplaced) {
  ASSERT_TRUE(MakeDirs(ConfigDir(), 0700).has_value());
  ASSERT_EQ(::mkfifo(ConfigFilePath().c_str(), 0600), 0);
  // Without a writer, reading the FIFO would wait for ever; the load and the save both
  // answer at once.
  auto done = std::async(std::launch::async, [] {
    auto loaded = LoadAppConfig();
    auto saved = SaveAppConfig(DefaultAppConfig());
    return std::make_pair(loaded.has_value() && *loaded == DefaultAppConfig(),
                          saved.has_value() ? std::string("saved") : saved.error().message());
  });
  // If either call hangs, opening the write end with O_NONBLOCK releases a reader blocked in open,
  // so the test fails instead of hanging.
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    int writer = ::open(ConfigFilePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets the reader go
    if (writer >= 0) ::close(writer);
    FAIL() << "config.yaml as a FIFO blocked the load or the save";
  }
  auto [loaded_defaults, saved] = done.get();
  EXPECT_TRUE(loaded_defaults);
  EXPECT_EQ(saved,
            "config: cannot keep a copy of the unreadable config.yaml: " + ConfigFilePath() + ": not a regular file");
  struct stat info {};
  // lstat is used rather than stat, so the check sees the path itself.
  ASSERT_EQ(::lstat(ConfigFilePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace velmarine::config
