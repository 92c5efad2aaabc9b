// AppConfig: every setting of config.yaml, and the records nested in it.
//
// Field names are the YAML keys. A default-constructed record is the all-zero record
// (what a JSON object without keys decodes to); DefaultAppConfig() gives the values a
// missing key takes in config.yaml.
//
// Lists that the UI must tell apart as "never filled" (null) and "emptied" ([]) are
// optional: nullopt is never filled.
//
// Thread safety: plain values; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::config {

// A user redaction rule: action is "redact" or "remove".
struct CustomPattern {
  std::string name;
  std::string regex;
  std::string action;

  bool operator==(const CustomPattern&) const = default;
};

struct PinnedCommand {
  std::string command;
  std::string original_question;  // the chat question that produced the command
  std::string name;

  bool operator==(const PinnedCommand&) const = default;
};

// A saved remote host.
struct RemoteHost {
  std::string id;
  std::string kind;  // "ssh", "winrm" or "local"
  std::string name;
  std::string host;
  int64_t port = 0;
  std::string username;
  std::string auth_type;  // SSH: "auto" (also when empty), "agent", "privatekey" or "password"
  std::string private_key_path;
  std::string last_used;  // RFC 3339
  bool use_tmux = false;
  std::string tmux_session_name;
  bool use_tls = false;
  bool insecure_skip_verify = false;
  // WinRM: how the password proves the user, "auto" (also when empty), "kerberos",
  // "ntlm" or "basic"; the realm or domain for it; a service principal in place of
  // HTTP/<host>; a PEM file of CA certificates for HTTPS; and whether Basic may travel
  // over plain HTTP.
  std::string winrm_auth;
  std::string winrm_realm;
  std::string winrm_spn;
  std::string ca_bundle_path;
  bool allow_basic_over_http = false;
  // SSH: the hops to go through ("user@host:port", comma-separated) and the ~/.ssh/config
  // alias the host was filled from.
  std::string jump_hosts;
  std::string ssh_config_alias;
  std::string external_id;
  bool local_override = false;
  std::string environment;
  std::string team;
  std::string owner;
  std::vector<std::string> compliance_tags;
  std::string note;

  bool operator==(const RemoteHost&) const = default;
};

struct ConnectionSyncSummary {
  int64_t added = 0;
  int64_t updated = 0;
  int64_t unchanged = 0;
  int64_t skipped_override = 0;
  int64_t unmatched = 0;
  int64_t removed = 0;
  int64_t errors = 0;
  int64_t imported = 0;

  bool operator==(const ConnectionSyncSummary&) const = default;
};

// State of the last import of connections; kept and shown, never changed here.
struct ConnectionSyncState {
  bool remove_absent = false;
  std::string last_sync_at;
  std::string source_path;
  ConnectionSyncSummary last_summary;

  bool operator==(const ConnectionSyncState&) const = default;
};

struct MetadataSyncSummary {
  int64_t updated = 0;
  int64_t unchanged = 0;
  int64_t orphaned = 0;
  int64_t errors = 0;
  int64_t imported = 0;

  bool operator==(const MetadataSyncSummary&) const = default;
};

// State of the last import of host metadata; kept and shown, never changed here.
struct MetadataSyncState {
  std::string last_source_path;
  std::string last_synced_at;
  MetadataSyncSummary last_summary;

  bool operator==(const MetadataSyncState&) const = default;
};

struct OAuthClientConfig {
  std::string client_id;
  std::string base_url;
  std::string enterprise_host;

  bool operator==(const OAuthClientConfig&) const = default;
};

// Named OAuth client settings. Read only: a save keeps whatever the file holds.
struct AuthConfig {
  std::map<std::string, OAuthClientConfig> oauth;

  // True when oauth holds name and its client_id is not blank.
  bool HasOAuthClient(std::string_view name) const;

  bool operator==(const AuthConfig&) const = default;
};

struct GridMirrorConfig {
  bool enabled = false;
  int64_t grid_size = 0;  // 2, 4, 6 or 9
  std::string designator;
  bool always_on_top = false;
  bool highlight_active = false;

  // Fails with "grid_mirror.grid_size must be one of 2, 4, 6, or 9".
  Status Validate() const;
  bool IsZero() const { return *this == GridMirrorConfig{}; }

  bool operator==(const GridMirrorConfig&) const = default;
};

struct GridMirrorTabState {
  int64_t grid_mirror_position = 0;  // 0 to 9

  // Fails with "grid_mirror_position must be between 0 and 9".
  Status Validate() const;

  bool operator==(const GridMirrorTabState&) const = default;
};

// Audit-forwarding settings: reported to the UI, used by no operation.
struct ForwardingConfig {
  std::string endpoint;
  std::string bearer_token_ref;  // name of a credential-store item, never the token
  int64_t batch_size = 0;
  std::string flush_interval;  // a duration text such as "5s"
  int64_t retry_max = 0;
  bool enabled = false;

  // Checks batch size, retry maximum, flush interval, endpoint URL, then the enabled
  // requirements; the first failure wins.
  Status Validate() const;
  bool IsZero() const { return *this == ForwardingConfig{}; }

  bool operator==(const ForwardingConfig&) const = default;
};

struct AppConfig {
  std::optional<std::vector<CustomPattern>> custom_patterns;
  std::string provider;  // "disabled" turns the assistant off
  std::string model;
  std::string custom_prompt;
  int64_t atspi_polling_ms = 0;
  int64_t clipboard_clear_secs = 0;
  std::string hotkey_copy_last;
  std::string hotkey_focus_window;
  std::string hotkey_add_clipboard_command;
  std::string hotkey_new_terminal;
  std::string hotkey_copy_mode;
  std::string hotkey_quick_select;
  std::string hotkey_add_command;
  std::string theme;
  int64_t font_size = 0;
  int64_t context_lines = 0;  // the UI sends 200 lines while this is 0
  std::string ollama_host;
  std::string lmstudio_host;
  std::optional<std::vector<RemoteHost>> remote_hosts;
  ConnectionSyncState connection_sync;
  MetadataSyncState metadata_sync;
  std::optional<AuthConfig> auth;
  int64_t terminals_sidebar_width_ch = 0;
  int64_t commands_sidebar_width_ch = 0;
  std::optional<std::vector<PinnedCommand>> pinned_commands;
  bool prompt_new_host_keys = false;  // true in DefaultAppConfig(): a missing key asks
  bool scanner_enabled = false;
  GridMirrorConfig grid_mirror;
  // Written back only when the map exists; an empty map counts as existing.
  std::optional<std::map<std::string, GridMirrorTabState>> grid_mirror_tabs;
  std::optional<std::vector<std::string>> enabled_providers;
  std::optional<std::vector<std::string>> disabled_providers;
  ForwardingConfig forwarding;

  bool operator==(const AppConfig&) const = default;
};

// Grid mirror as a missing key leaves it: size 4, everything else off or empty.
GridMirrorConfig DefaultGridMirrorConfig();
// Forwarding as a missing key leaves it: batch 64, flush "5s", 5 retries.
ForwardingConfig DefaultForwardingConfig();
// The quick-select chord when none is configured. Linux desktops take Ctrl+Alt+F1..F12 for
// switching virtual consoles, so on POSIX systems the chord is Ctrl+Shift.
#ifdef _WIN32
inline constexpr std::string_view kDefaultQuickSelectChord = "Ctrl+Alt";
#else
inline constexpr std::string_view kDefaultQuickSelectChord = "Ctrl+Shift";
#endif

// Every key of config.yaml at its default.
AppConfig DefaultAppConfig();

// Checks every entry of grid_mirror_tabs: "grid_mirror_tabs contains an empty tab id",
// or "grid_mirror_tabs[%q]: %w" with the position error. Entries are checked in key order.
Status ValidateGridMirrorTabs(const std::optional<std::map<std::string, GridMirrorTabState>>& tabs);

}  // namespace velmarine::config
