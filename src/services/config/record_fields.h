// The field tables of the config records: for each field its YAML key, its JSON key,
// the member, and whether it is left out when empty: by the JSON form, and by the YAML
// form of a nested record (config.yaml's top-level keys follow EncodeAppConfig's own
// rules). The YAML and JSON codecs are written once over these tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "services/config/app_config.h"
#include "services/config/known_hosts.h"

namespace velmarine::config::internal {

template <typename R, typename T>
struct Field {
  const char* yaml;
  const char* json;
  T R::*member;
  bool omit_empty = false;
};

template <typename R, typename T>
constexpr Field<R, T> F(const char* yaml, const char* json, T R::*member, bool omit_empty = false) {
  return {yaml, json, member, omit_empty};
}

// A field that is written only when it holds something: a key added to a record later
// stays out of the files and messages of everyone who never sets it, so older readers
// and older files see exactly what they did before.
constexpr bool kOmitEmpty = true;

// RecordFields<R>::kFields lists R's fields in declaration (and JSON key) order.
template <typename R>
struct RecordFields;

template <typename T>
concept Record = requires { RecordFields<T>::kFields; };

template <>
struct RecordFields<CustomPattern> {
  using R = CustomPattern;
  static constexpr auto kFields =
      std::make_tuple(F("name", "Name", &R::name), F("regex", "Regex", &R::regex), F("action", "Action", &R::action));
};

template <>
struct RecordFields<PinnedCommand> {
  using R = PinnedCommand;
  static constexpr auto kFields =
      std::make_tuple(F("command", "Command", &R::command),
                      F("original_question", "OriginalQuestion", &R::original_question), F("name", "Name", &R::name));
};

template <>
struct RecordFields<RemoteHost> {
  using R = RemoteHost;
  static constexpr auto kFields = std::make_tuple(
      F("id", "ID", &R::id), F("kind", "Kind", &R::kind), F("name", "Name", &R::name), F("host", "Host", &R::host),
      F("port", "Port", &R::port), F("username", "Username", &R::username), F("auth_type", "AuthType", &R::auth_type),
      F("private_key_path", "PrivateKeyPath", &R::private_key_path), F("last_used", "LastUsed", &R::last_used),
      F("use_tmux", "UseTmux", &R::use_tmux), F("tmux_session_name", "TmuxSessionName", &R::tmux_session_name),
      F("use_tls", "UseTLS", &R::use_tls), F("insecure_skip_verify", "InsecureSkipVerify", &R::insecure_skip_verify),
      F("winrm_auth", "WinRMAuth", &R::winrm_auth, kOmitEmpty),
      F("winrm_realm", "WinRMRealm", &R::winrm_realm, kOmitEmpty),
      F("winrm_spn", "WinRMSPN", &R::winrm_spn, kOmitEmpty),
      F("ca_bundle_path", "CABundlePath", &R::ca_bundle_path, kOmitEmpty),
      F("allow_basic_over_http", "AllowBasicOverHTTP", &R::allow_basic_over_http, kOmitEmpty),
      F("jump_hosts", "JumpHosts", &R::jump_hosts, kOmitEmpty),
      F("ssh_config_alias", "SSHConfigAlias", &R::ssh_config_alias, kOmitEmpty),
      F("external_id", "ExternalID", &R::external_id, kOmitEmpty),
      F("local_override", "LocalOverride", &R::local_override, kOmitEmpty),
      F("environment", "Environment", &R::environment, kOmitEmpty), F("team", "Team", &R::team, kOmitEmpty),
      F("owner", "Owner", &R::owner, kOmitEmpty),
      F("compliance_tags", "ComplianceTags", &R::compliance_tags, kOmitEmpty), F("note", "Note", &R::note, kOmitEmpty));
};

template <>
struct RecordFields<ConnectionSyncSummary> {
  using R = ConnectionSyncSummary;
  static constexpr auto kFields = std::make_tuple(
      F("added", "added", &R::added), F("updated", "updated", &R::updated), F("unchanged", "unchanged", &R::unchanged),
      F("skipped_override", "skippedOverride", &R::skipped_override), F("unmatched", "unmatched", &R::unmatched),
      F("removed", "removed", &R::removed), F("errors", "errors", &R::errors), F("imported", "imported", &R::imported));
};

template <>
struct RecordFields<ConnectionSyncState> {
  using R = ConnectionSyncState;
  static constexpr auto kFields = std::make_tuple(
      F("remove_absent", "removeAbsent", &R::remove_absent), F("last_sync_at", "lastSyncAt", &R::last_sync_at),
      F("source_path", "sourcePath", &R::source_path), F("last_summary", "lastSummary", &R::last_summary));
};

template <>
struct RecordFields<MetadataSyncSummary> {
  using R = MetadataSyncSummary;
  static constexpr auto kFields =
      std::make_tuple(F("updated", "updated", &R::updated), F("unchanged", "unchanged", &R::unchanged),
                      F("orphaned", "orphaned", &R::orphaned), F("errors", "errors", &R::errors),
                      F("imported", "imported", &R::imported));
};

template <>
struct RecordFields<MetadataSyncState> {
  using R = MetadataSyncState;
  static constexpr auto kFields = std::make_tuple(F("last_source_path", "lastSourcePath", &R::last_source_path),
                                                  F("last_synced_at", "lastSyncedAt", &R::last_synced_at),
                                                  F("last_summary", "lastSummary", &R::last_summary));
};

template <>
struct RecordFields<OAuthClientConfig> {
  using R = OAuthClientConfig;
  static constexpr auto kFields =
      std::make_tuple(F("client_id", "ClientID", &R::client_id), F("base_url", "BaseURL", &R::base_url),
                      F("enterprise_host", "EnterpriseHost", &R::enterprise_host));
};

template <>
struct RecordFields<AuthConfig> {
  using R = AuthConfig;
  static constexpr auto kFields = std::make_tuple(F("oauth", "OAuth", &R::oauth));
};

template <>
struct RecordFields<GridMirrorConfig> {
  using R = GridMirrorConfig;
  static constexpr auto kFields = std::make_tuple(
      F("enabled", "Enabled", &R::enabled), F("grid_size", "GridSize", &R::grid_size),
      F("designator", "Designator", &R::designator), F("always_on_top", "AlwaysOnTop", &R::always_on_top),
      F("highlight_active", "HighlightActive", &R::highlight_active));
};

template <>
struct RecordFields<GridMirrorTabState> {
  using R = GridMirrorTabState;
  static constexpr auto kFields =
      std::make_tuple(F("grid_mirror_position", "gridMirrorPosition", &R::grid_mirror_position, kOmitEmpty));
};

template <>
struct RecordFields<ForwardingConfig> {
  using R = ForwardingConfig;
  static constexpr auto kFields = std::make_tuple(
      F("endpoint", "Endpoint", &R::endpoint), F("bearer_token_ref", "BearerTokenRef", &R::bearer_token_ref),
      F("batch_size", "BatchSize", &R::batch_size), F("flush_interval", "FlushInterval", &R::flush_interval),
      F("retry_max", "RetryMax", &R::retry_max), F("enabled", "Enabled", &R::enabled));
};

template <>
struct RecordFields<KnownHostKey> {
  using R = KnownHostKey;
  static constexpr auto kFields =
      std::make_tuple(F("key_type", "keyType", &R::key_type), F("fingerprint", "fingerprint", &R::fingerprint));
};

template <>
struct RecordFields<AppConfig> {
  using R = AppConfig;
  static constexpr auto kFields = std::make_tuple(
      F("custom_patterns", "CustomPatterns", &R::custom_patterns), F("provider", "Provider", &R::provider),
      F("model", "Model", &R::model), F("custom_prompt", "CustomPrompt", &R::custom_prompt),
      F("atspi_polling_ms", "ATSPIPollingMs", &R::atspi_polling_ms),
      F("clipboard_clear_secs", "ClipboardClearSecs", &R::clipboard_clear_secs),
      F("hotkey_copy_last", "HotkeyCopyLast", &R::hotkey_copy_last),
      F("hotkey_focus_window", "HotkeyFocusWindow", &R::hotkey_focus_window),
      F("hotkey_add_clipboard_command", "HotkeyAddClipboardCommand", &R::hotkey_add_clipboard_command),
      F("hotkey_new_terminal", "HotkeyNewTerminal", &R::hotkey_new_terminal),
      F("hotkey_copy_mode", "HotkeyCopyMode", &R::hotkey_copy_mode),
      F("hotkey_quick_select", "HotkeyQuickSelect", &R::hotkey_quick_select),
      F("hotkey_add_command", "HotkeyAddCommand", &R::hotkey_add_command), F("theme", "Theme", &R::theme),
      F("font_size", "FontSize", &R::font_size), F("context_lines", "ContextLines", &R::context_lines),
      F("ollama_host", "OllamaHost", &R::ollama_host), F("lmstudio_host", "LMStudioHost", &R::lmstudio_host),
      F("remote_hosts", "RemoteHosts", &R::remote_hosts), F("connection_sync", "ConnectionSync", &R::connection_sync),
      F("metadata_sync", "MetadataSync", &R::metadata_sync), F("auth", "Auth", &R::auth),
      F("terminals_sidebar_width_ch", "TerminalsSidebarWidthCh", &R::terminals_sidebar_width_ch),
      F("commands_sidebar_width_ch", "CommandsSidebarWidthCh", &R::commands_sidebar_width_ch),
      F("pinned_commands", "PinnedCommands", &R::pinned_commands),
      F("prompt_new_host_keys", "PromptNewHostKeys", &R::prompt_new_host_keys),
      F("scanner_enabled", "ScannerEnabled", &R::scanner_enabled), F("grid_mirror", "GridMirror", &R::grid_mirror),
      F("grid_mirror_tabs", "gridMirrorTabs", &R::grid_mirror_tabs, kOmitEmpty),
      F("enabled_providers", "EnabledProviders", &R::enabled_providers),
      F("disabled_providers", "DisabledProviders", &R::disabled_providers),
      F("forwarding", "Forwarding", &R::forwarding));
};

// Emptiness as the kOmitEmpty fields understand it.
inline bool IsEmpty(const std::string& value) {
  return value.empty();
}
inline bool IsEmpty(int64_t value) {
  return value == 0;
}
inline bool IsEmpty(bool value) {
  return !value;
}
// A nested record is never left out.
template <Record R>
bool IsEmpty(const R&) {
  return false;
}
template <typename T>
bool IsEmpty(const std::vector<T>& value) {
  return value.empty();
}
template <typename T>
bool IsEmpty(const std::map<std::string, T>& value) {
  return value.empty();
}
template <typename T>
bool IsEmpty(const std::optional<T>& value) {
  return !value.has_value() || IsEmpty(*value);
}

// True when field is to be left out of record's encoding.
template <typename R, typename T>
bool Omitted(const Field<R, T>& field, const R& record) {
  return field.omit_empty && IsEmpty(record.*field.member);
}

// Calls fn(field) for every field of R, in order.
template <Record R, typename Fn>
void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, RecordFields<R>::kFields);
}

}  // namespace velmarine::config::internal
