#include <gtest/gtest.h>

#include <string>

#include "services/config/app_config_json.h"

namespace velmarine::config {
namespace {

using nlohmann::json;

TEST(AppConfigJson, DefaultsEncodeWithEveryKeyInOrder) {
  EXPECT_EQ(ToJson(DefaultAppConfig()).dump(),
            std::string(R"({"CustomPatterns":null,"Provider":"","Model":"","CustomPrompt":"","ATSPIPollingMs":0,)"
                        R"("ClipboardClearSecs":0,"HotkeyCopyLast":"","HotkeyFocusWindow":"",)"
                        R"("HotkeyAddClipboardCommand":"Ctrl+Shift+A","HotkeyNewTerminal":"Ctrl+Shift+N",)"
                        R"("HotkeyCopyMode":"Ctrl+Shift+C","HotkeyQuickSelect":")") +
                std::string(kDefaultQuickSelectChord) +
                R"(","HotkeyAddCommand":"Ctrl+Shift+P",)"
                R"("Theme":"","FontSize":0,"ContextLines":0,"OllamaHost":"","LMStudioHost":"","RemoteHosts":null,)"
                R"("ConnectionSync":{"removeAbsent":false,"lastSyncAt":"","sourcePath":"","lastSummary":{"added":0,)"
                R"("updated":0,"unchanged":0,"skippedOverride":0,"unmatched":0,"removed":0,"errors":0,"imported":0}},)"
                R"("MetadataSync":{"lastSourcePath":"","lastSyncedAt":"","lastSummary":{"updated":0,"unchanged":0,)"
                R"("orphaned":0,"errors":0,"imported":0}},"Auth":null,"TerminalsSidebarWidthCh":20,)"
                R"("CommandsSidebarWidthCh":30,"PinnedCommands":null,"PromptNewHostKeys":true,"ScannerEnabled":false,)"
                R"("GridMirror":{"Enabled":false,"GridSize":4,"Designator":"","AlwaysOnTop":false,)"
                R"("HighlightActive":false},"EnabledProviders":null,"DisabledProviders":null,)"
                R"("Forwarding":{"Endpoint":"","BearerTokenRef":"","BatchSize":64,"FlushInterval":"5s","RetryMax":5,)"
                R"("Enabled":false}})");
}

TEST(AppConfigJson, OptionalKeysAppearOnlyWhenSet) {
  AppConfig cfg;
  cfg.custom_patterns.emplace();  // emptied: []
  cfg.grid_mirror_tabs = {{"t1", {0}}, {"t2", {3}}};
  cfg.auth = AuthConfig{{{"github", {"id", "https://github.example", ""}}}};
  json encoded = json::parse(ToJson(cfg).dump());
  EXPECT_EQ(encoded["CustomPatterns"], json::array());
  EXPECT_EQ(encoded["gridMirrorTabs"], json::parse(R"({"t1":{},"t2":{"gridMirrorPosition":3}})"));
  EXPECT_EQ(
      encoded["Auth"],
      json::parse(R"({"OAuth":{"github":{"ClientID":"id","BaseURL":"https://github.example","EnterpriseHost":""}}})"));

  cfg.grid_mirror_tabs.emplace();
  EXPECT_FALSE(ToJson(cfg).contains("gridMirrorTabs"));
  cfg.grid_mirror_tabs.reset();
  EXPECT_FALSE(ToJson(cfg).contains("gridMirrorTabs"));
}

TEST(RemoteHostJson, InventoryFieldsAreLeftOutWhenEmpty) {
  RemoteHost host{.id = "h1", .kind = "ssh", .name = "web", .host = "10.0.0.5", .port = 22, .username = "ann"};
  EXPECT_EQ(ToJson(host).dump(),
            R"({"ID":"h1","Kind":"ssh","Name":"web","Host":"10.0.0.5","Port":22,"Username":"ann","AuthType":"",)"
            R"("PrivateKeyPath":"","LastUsed":"","UseTmux":false,"TmuxSessionName":"","UseTLS":false,)"
            R"("InsecureSkipVerify":false})");
  host.external_id = "cmdb-7";
  host.local_override = true;
  host.environment = "prod";
  host.team = "ops";
  host.owner = "ann";
  host.compliance_tags = {"pci"};
  host.note = "primary";
  EXPECT_EQ(ToJson(host).dump(),
            R"({"ID":"h1","Kind":"ssh","Name":"web","Host":"10.0.0.5","Port":22,"Username":"ann","AuthType":"",)"
            R"("PrivateKeyPath":"","LastUsed":"","UseTmux":false,"TmuxSessionName":"","UseTLS":false,)"
            R"("InsecureSkipVerify":false,"ExternalID":"cmdb-7","LocalOverride":true,"Environment":"prod",)"
            R"("Team":"ops","Owner":"ann","ComplianceTags":["pci"],"Note":"primary"})");
}

TEST(RemoteHostJson, WinRMSettingsAppearOnlyWhenSetAndRoundTrip) {
  RemoteHost host{.id = "w1", .kind = "winrm", .host = "web01", .port = 5986, .use_tls = true};
  const json plain = json::parse(ToJson(host).dump());
  for (const char* key : {"WinRMAuth", "WinRMRealm", "WinRMSPN", "CABundlePath", "AllowBasicOverHTTP"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
  }

  host.winrm_auth = "kerberos";
  host.winrm_realm = "CORP.EXAMPLE.COM";
  host.winrm_spn = "HTTP/web01.corp.example.com";
  host.ca_bundle_path = "/etc/corp/ca.pem";
  host.allow_basic_over_http = true;
  const json set = json::parse(ToJson(host).dump());
  EXPECT_EQ(set["WinRMAuth"], "kerberos");
  EXPECT_EQ(set["WinRMRealm"], "CORP.EXAMPLE.COM");
  EXPECT_EQ(set["WinRMSPN"], "HTTP/web01.corp.example.com");
  EXPECT_EQ(set["CABundlePath"], "/etc/corp/ca.pem");
  EXPECT_EQ(set["AllowBasicOverHTTP"], true);
  auto decoded = RemoteHostFromJson(set);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, host);
}

TEST(RemoteHostJson, SshJumpHostsAndConfigAliasAppearOnlyWhenSetAndRoundTrip) {
  RemoteHost host{.id = "s1", .kind = "ssh", .host = "web.internal", .port = 22, .auth_type = "agent"};
  const json plain = json::parse(ToJson(host).dump());
  EXPECT_FALSE(plain.contains("JumpHosts"));
  EXPECT_FALSE(plain.contains("SSHConfigAlias"));

  host.jump_hosts = "ops@bastion:22,jump2";
  host.ssh_config_alias = "web";
  const json set = json::parse(ToJson(host).dump());
  EXPECT_EQ(set["AuthType"], "agent");
  EXPECT_EQ(set["JumpHosts"], "ops@bastion:22,jump2");
  EXPECT_EQ(set["SSHConfigAlias"], "web");
  auto decoded = RemoteHostFromJson(set);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, host);
}

TEST(AppConfigJson, DecodesToZeroValuesForMissingKeysAndIgnoresUnknownOnes) {
  auto cfg = AppConfigFromJson(
      json::parse(R"({"Provider":"ollama","Unknown":{"x":1},"RemoteHosts":[{"ID":"h1","Port":2222,"Extra":true}],)"
                  R"("PinnedCommands":[],"EnabledProviders":null,"GridMirror":{"GridSize":6},"Theme":null})"));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  AppConfig want;
  want.provider = "ollama";
  want.remote_hosts = std::vector<RemoteHost>{{.id = "h1", .port = 2222}};
  want.pinned_commands.emplace();
  want.grid_mirror.grid_size = 6;
  EXPECT_EQ(*cfg, want);
}

TEST(AppConfigJson, RoundTripsAFullRecord) {
  AppConfig cfg = DefaultAppConfig();
  cfg.custom_patterns = std::vector<CustomPattern>{{"k", "key=\\S+", "redact"}};
  cfg.remote_hosts = std::vector<RemoteHost>{{.id = "h", .kind = "winrm", .port = 5986, .use_tls = true}};
  cfg.connection_sync.last_summary.skipped_override = 3;
  cfg.metadata_sync.last_summary.orphaned = 2;
  cfg.auth = AuthConfig{{{"c", {"id", "", "ghe.example"}}}};
  cfg.pinned_commands = std::vector<PinnedCommand>{{"ls -la", "how do I list?", "list"}};
  cfg.grid_mirror_tabs = {{"t", {9}}};
  cfg.enabled_providers = std::vector<std::string>{};
  cfg.disabled_providers = std::vector<std::string>{"openai"};
  cfg.forwarding.enabled = true;
  auto decoded = AppConfigFromJson(json::parse(ToJson(cfg).dump()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, cfg);
}

TEST(AppConfigJson, WrongTypesAreErrorsNamingTheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"FontSize":"12"})", "json: cannot decode FontSize: want an integer, got string"},
      {R"({"FontSize":12.5})", "json: cannot decode FontSize: want an integer, got number"},
      {R"({"FontSize":18446744073709551615})", "json: cannot decode FontSize: want a 64-bit integer, got number"},
      {R"({"ScannerEnabled":1})", "json: cannot decode ScannerEnabled: want true or false, got number"},
      {R"({"RemoteHosts":[{"Port":22},{"Port":"x"}]})",
       "json: cannot decode RemoteHosts[1].Port: want an integer, got string"},
      {R"({"GridMirror":[]})", "json: cannot decode GridMirror: want an object, got array"},
      {R"({"gridMirrorTabs":{"t":{"gridMirrorPosition":true}}})",
       "json: cannot decode gridMirrorTabs[\"t\"].gridMirrorPosition: want an integer, got boolean"},
      {R"({"Auth":{"OAuth":[]}})", "json: cannot decode Auth.OAuth: want an object, got array"},
      {R"("settings")", "json: cannot decode value: want an object, got string"},
  };
  for (const auto& [text, want] : cases) {
    auto cfg = AppConfigFromJson(json::parse(text));
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_EQ(cfg.error().message(), want);
  }
}

TEST(PinnedCommandsJson, NullIsNeverFilledAndAnArrayIsAList) {
  auto none = FromJson<std::optional<std::vector<PinnedCommand>>>(json(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto some = FromJson<std::optional<std::vector<PinnedCommand>>>(
      json::parse(R"([{"Command":"uptime","OriginalQuestion":"load?","Name":"load"}])"));
  ASSERT_TRUE(some.has_value());
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ(**some, (std::vector<PinnedCommand>{{"uptime", "load?", "load"}}));
}

}  // namespace
}  // namespace velmarine::config
