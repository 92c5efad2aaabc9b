/*
 * Validates and defaults the application settings. Each config section checks its own ranges and
 * returns a failure naming the field. Grid-mirror tab states are checked one by one, with the tab
 * id in the error. The Default* builders fill in the values a fresh config starts with, and
 * forwarding endpoints go through a local https-URL test built on curl's URL parser.
 */
#include "services/config/app_config.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "base/ascii.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/unicode_whitespace.h"

namespace velmarine::config {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// True for an absolute https URL (scheme letter case ignored) with a host and without
// user information, query or fragment. curl's URL parser does the parsing; the checks
// on the raw text catch what it would accept leniently (missing or extra slashes, an
// empty "?", "#" or "user@").
bool IsPlainHttpsUrl(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || !EqualsIgnoreAsciiCase(text.substr(0, colon), "https")) return false;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  if (text.find_first_of("?#") != std::string_view::npos) return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (url == nullptr) return false;
  // curl_url_set needs a NUL-terminated string, which a string_view does not guarantee, hence the
  // copy.
  std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return false;
  // The host is read before curl_free releases it; an empty host string counts as no host.
  bool has_host = host[0] != '\0';
  curl_free(host);
  return has_host;
}

}  // namespace

bool AuthConfig::HasOAuthClient(std::string_view name) const {
  auto it = oauth.find(std::string(name));
  // A client counts only when its entry exists and its client_id is not blank.
  return it != oauth.end() && !IsBlank(it->second.client_id);
}

Status GridMirrorConfig::Validate() const {
  switch (grid_size) {
    case 2:
    case 4:
    case 6:
    case 9: return Ok();
    default: return Fail("grid_mirror.grid_size must be one of 2, 4, 6, or 9");
  }
}

Status GridMirrorTabState::Validate() const {
  // Positions 0 through 9 inclusive pass; -1 or 10 fail.
  if (grid_mirror_position < 0 || grid_mirror_position > 9) {
    return Fail("grid_mirror_position must be between 0 and 9");
  }
  return Ok();
}

Status ForwardingConfig::Validate() const {
  if (batch_size < 1 || batch_size > 4096) return Fail("forwarding: batch_size must be between 1 and 4096");
  if (retry_max < 0 || retry_max > 12) return Fail("forwarding: retry_max must be between 0 and 12");
  // The interval must parse, be positive and be at most one hour: "5s" passes, while "0s", "2h" or
  // unparsable text fail.
  auto interval = ParseDuration(flush_interval);
  if (!interval.has_value() || interval->count() <= 0 || *interval > std::chrono::hours(1)) {
    return Fail("forwarding: flush_interval must be a duration between 0 and 1h");
  }
  if (!endpoint.empty()) {
    // The endpoint is checked whenever it is set, even with forwarding disabled, so a bad stored
    // URL is rejected before it is ever enabled.
    if (TrimUnicodeWhitespace(endpoint) != endpoint) return Fail("forwarding: endpoint has surrounding whitespace");
    if (!IsPlainHttpsUrl(endpoint)) {
      return Fail("forwarding: endpoint must be an HTTPS URL without user info, query, or fragment");
    }
  }
  // Endpoint and bearer token are required only when forwarding is enabled.
  if (!enabled) return Ok();
  if (endpoint.empty()) return Fail("forwarding: enabled configuration requires endpoint");
  if (IsBlank(bearer_token_ref) || TrimUnicodeWhitespace(bearer_token_ref) != bearer_token_ref) {
    return Fail("forwarding: enabled configuration requires a bearer_token_ref without surrounding whitespace");
  }
  return Ok();
}

Status ValidateGridMirrorTabs(const std::optional<std::map<std::string, GridMirrorTabState>>& tabs) {
  if (!tabs.has_value()) return Ok();
  for (const auto& [id, state] : *tabs) {
    if (IsBlank(id)) return Fail("grid_mirror_tabs contains an empty tab id");
    if (auto status = state.Validate(); !status.has_value()) {
      return Fail(Errorf("grid_mirror_tabs[%q]: %w", id, status.error()));
    }
  }
  return Ok();
}

GridMirrorConfig DefaultGridMirrorConfig() {
  GridMirrorConfig grid;
  grid.grid_size = 4;
  return grid;
}

ForwardingConfig DefaultForwardingConfig() {
  ForwardingConfig forwarding;
  // These defaults sit inside the ranges Validate enforces: batch 64 of 1–4096, retries 5 of 0–12,
  // interval 5s of at most 1h.
  forwarding.batch_size = 64;
  forwarding.flush_interval = "5s";
  forwarding.retry_max = 5;
  return forwarding;
}

AppConfig DefaultAppConfig() {
  AppConfig cfg;
  cfg.hotkey_add_clipboard_command = "Ctrl+Shift+A";
  cfg.hotkey_new_terminal = "Ctrl+Shift+N";
  cfg.hotkey_copy_mode = "Ctrl+Shift+C";
  cfg.hotkey_quick_select = std::string(kDefaultQuickSelectChord);
  cfg.hotkey_add_command = "Ctrl+Shift+P";
  cfg.terminals_sidebar_width_ch = 20;
  cfg.commands_sidebar_width_ch = 30;
  // An unknown SSH host key is shown to the user before anything is sent to that host,
  // unless the file turns this off.
  cfg.prompt_new_host_keys = true;
  cfg.grid_mirror = DefaultGridMirrorConfig();
  cfg.forwarding = DefaultForwardingConfig();
  return cfg;
}

}  // namespace velmarine::config
