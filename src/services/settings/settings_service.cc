// SettingsService: configuration, catalogue, chat commands and events. The operations
// that reach the credential store (API keys, master password, the connection test) are
// in settings_service_keys.cc.
#include "services/settings/settings_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"
#include "base/time_format.h"
#include "platform/current_user.h"
#include "services/config/app_config_json.h"
#include "services/config/config_file.h"
#include "services/llm/catalog/catalog.h"
#include "services/llm/policy/policy.h"
#include "services/settings/chat_export.h"

#ifndef VELMARINE_VERSION_TEXT
// Without a build-supplied version text, GetVersion reports "dev".
#define VELMARINE_VERSION_TEXT ""
#endif

namespace velmarine::services {
namespace {

// Upper bound checked by SetContextLines; the accepted range is 1 through 10000.
constexpr int64_t kMaxContextLines = 10000;

// Loads config.yaml, lets edit change it and saves it, under the configuration's save
// lock. A load failure reads "failed to load config: %w", a save failure "failed to save
// config: %w".
Status EditConfig(const std::function<void(config::AppConfig&)>& edit) {
  // loaded records whether the edit callback ran: a failure before it is reported as a load
  // failure, one after it as a save failure.
  bool loaded = false;
  Status status = config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    loaded = true;
    edit(cfg);
    return Ok();
  });
  if (status.has_value()) return Ok();
  if (!loaded) return Fail(Errorf("failed to load config: %w", status.error()));
  return Fail(Errorf("failed to save config: %w", status.error()));
}

// The sections that only their own operations change.
void KeepOwnSections(const config::AppConfig& stored, config::AppConfig& cfg) {
  // Copies the stored values over cfg, so a whole-record save from the settings dialog cannot undo
  // changes made by the dedicated operations.
  cfg.forwarding = stored.forwarding;
  cfg.connection_sync = stored.connection_sync;
  cfg.metadata_sync = stored.metadata_sync;
  cfg.remote_hosts = stored.remote_hosts;
  cfg.grid_mirror = stored.grid_mirror;
  cfg.grid_mirror_tabs = stored.grid_mirror_tabs;
  cfg.pinned_commands = stored.pinned_commands;
}

// Replaces path with data, readable and writable by the owner only, whatever the mode
// of a file that was there before.
Status WriteOwnerOnly(const std::string& path, const std::string& data) {
  // The 0600 mode applies only when open creates the file, hence the fchmod below for a file that
  // already existed; O_NOFOLLOW makes open fail when the path's last component is a symbolic link,
  // and O_TRUNC drops any old content.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  Status status = Ok();
  if (fchmod(fd, 0600) != 0) status = Fail(PathError("chmod", path, errno));
  for (size_t written = 0; status.has_value() && written < data.size();) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    // A write interrupted by a signal is retried; a short write continues from the bytes already
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Fail(PathError("write", path, errno));
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The descriptor is closed on every path; a close error is reported only when nothing failed
  // before it.
  if (close(fd) != 0 && status.has_value()) status = Fail(PathError("close", path, errno));
  return status;
}

}  // namespace

// root_ is not in this list; its member initializer gives each service a fresh cancellable
// context.
SettingsService::SettingsService(keychain::Client* keychain, platform::EmitFn emit, LLMService* llm,
                                 ForceCaptureFn capture, SettingsServiceOptions options)
    : keychain_(keychain), emit_(std::move(emit)), options_(options), llm_(llm), capture_(std::move(capture)) {}

// Cancelling root_ here ends any connection test still running under it.
SettingsService::~SettingsService() {
  Shutdown();
}

void SettingsService::Startup(platform::WindowContextPtr ctx) {
  {
    std::lock_guard lock(mu_);
    // The context is stored before the warning below so that Emit has a window to send it to.
    ctx_ = std::move(ctx);
  }
  // The other settings load without a broken auth section; the user is told it is ignored.
  if (auto problem = config::LoadAuthSectionError()) {
    Emit("app:warning", platform::Json{{"code", kConfigAuthWarningCode},
                                       {"message", Sprintf("%s: the auth section cannot be read and is ignored (%s). "
                                                           "The other settings load and save as usual; the auth "
                                                           "section is kept in the file as written.",
                                                           config::ConfigFilePath(), problem->message())}});
  }
}

void SettingsService::Shutdown() {
  root_->Cancel();
}

void SettingsService::SetLLMService(LLMService* llm) {
  std::lock_guard lock(mu_);
  llm_ = llm;
}

void SettingsService::SetCaptureManager(ForceCaptureFn capture) {
  std::lock_guard lock(mu_);
  capture_ = std::move(capture);
}

void SettingsService::SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger) {
  std::lock_guard lock(mu_);
  audit_ = std::move(logger);
}

LLMService* SettingsService::llm() const {
  std::lock_guard lock(mu_);
  return llm_;
}

void SettingsService::Emit(std::string_view name, platform::Json payload) const {
  platform::WindowContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    ctx = ctx_;
  }
  // The context is copied under mu_ and the emitter runs with mu_ released; without a context or
  // an emitter the event is dropped.
  if (ctx && emit_) emit_(ctx, name, std::move(payload));
}

std::string SettingsService::GetVersion() const {
  constexpr std::string_view kBuildVersion = VELMARINE_VERSION_TEXT;
  return kBuildVersion.empty() ? "dev" : std::string(kBuildVersion);
}

Result<std::string> SettingsService::GetCurrentUsername() const {
  std::string name = platform::CurrentUserName();
  if (name.empty()) return Fail("cannot resolve current username: USERNAME is not set");
  return name;
}

Result<config::AppConfig> SettingsService::GetSettings() const {
  return config::LoadAppConfig();
}

Status SettingsService::SaveSettings(const config::AppConfig& cfg) {
  // saved is a copy because KeepOwnSections rewrites it with the stored sections before it
  // replaces the stored record.
  config::AppConfig saved = cfg;
  bool loaded = false;
  // When the stored file cannot be loaded this callback never runs, so the fallback save below
  // writes saved with cfg's own forwarding, pinned commands and other kept sections.
  Status status = config::UpdateAppConfig([&](config::AppConfig& stored) -> Status {
    loaded = true;
    KeepOwnSections(stored, saved);
    stored = saved;
    return Ok();
  });
  // Settings that cannot be read are replaced by the record as given.
  if (!loaded) status = config::SaveAppConfig(saved);
  RETURN_IF_ERROR(status);
  // The provider is rebuilt and the event emitted only after a successful save; the event carries
  // saved, including the kept sections.
  if (LLMService* chat = llm()) chat->RebuildProvider();
  Emit("settings:changed", config::ToJson(saved));
  return Ok();
}

Status SettingsService::SavePinnedCommands(const std::vector<config::PinnedCommand>& commands) {
  return EditConfig([&](config::AppConfig& cfg) { cfg.pinned_commands = commands; });
}

Result<config::ForwardingConfig> SettingsService::GetForwardingSettings() const {
  ASSIGN_OR_RETURN(config::AppConfig cfg, config::LoadAppConfig());
  return cfg.forwarding;
}

Status SettingsService::SetForwarding(const config::ForwardingConfig& /*forwarding*/) {
  return Fail(kForwardingUnavailable);
}

Result<std::vector<CatalogProviderView>> SettingsService::GetLLMCatalog() const {
  // A policy read error is returned as is; otherwise each allowed provider and its models are
  // copied field by field into views.
  ASSIGN_OR_RETURN(const std::vector<llm::catalog::Provider> allowed,
                   llm::policy::FilterCatalog(llm::catalog::CatalogProviders()));
  std::vector<CatalogProviderView> views;
  for (const llm::catalog::Provider& p : allowed) {
    CatalogProviderView view{.id = p.id, .name = p.name, .adapter = p.adapter, .models = {}};
    for (const llm::catalog::Model& m : p.models) {
      view.models.push_back(
          {.id = m.id, .name = m.name, .context = m.context, .reasoning = m.reasoning, .tool_call = m.tool_call});
    }
    views.push_back(std::move(view));
  }
  return views;
}

Result<std::string> SettingsService::SetModel(const std::string& provider_model) {
  // The split is at the first colon, so "openrouter:vendor/model:free" gives provider "openrouter"
  // and model "vendor/model:free".
  size_t colon = provider_model.find(':');
  if (colon == std::string::npos) return Fail("Invalid format: use provider:model (e.g., openai:gpt-4)");
  std::string provider = provider_model.substr(0, colon);
  std::string model = provider_model.substr(colon + 1);
  if (model.find('\\') != std::string::npos) {
    return Fail(
        Sprintf("Invalid model ID %q: use a forward slash, not a backslash (e.g. google/gemma-3-27b-it)", model));
  }
  // Only provider and model change in the stored file; other settings are left as stored.
  RETURN_IF_ERROR(EditConfig([&](config::AppConfig& cfg) {
    cfg.provider = provider;
    cfg.model = model;
  }));
  if (LLMService* chat = llm()) chat->RebuildProvider();
  Emit("settings:model-changed", provider_model);
  return Sprintf("Model set to %s", provider_model);
}

Result<std::string> SettingsService::SetContextLines(int64_t lines) {
  if (lines <= 0) return Fail("Context lines must be positive");
  if (lines > kMaxContextLines) return Fail("Context lines must be <= 10000");
  RETURN_IF_ERROR(EditConfig([&](config::AppConfig& cfg) { cfg.context_lines = lines; }));
  return Sprintf("Context set to %d lines", lines);
}

Result<std::string> SettingsService::ForceRefresh(const std::string& tab_id) {
  // Only tabs with one of these prefixes are captured; any other id gets the "already live" reply
  // without touching capture_.
  for (const char* prefix : {"tmux:", "atspi:", "windows:"}) {
    if (!tab_id.starts_with(prefix)) continue;
    ForceCaptureFn capture;
    {
      std::lock_guard lock(mu_);
      // The trigger is copied under mu_ and run outside it, so a capture pass does not hold up the
      // service's other members.
      capture = capture_;
    }
    if (!capture) return Fail("No capture manager available");
    capture();
    return std::string("Terminal content refreshed");
  }
  return std::string("This terminal is already live — nothing to refresh.");
}

Result<std::string> SettingsService::ExportChat(const std::string& /*tab_id*/, const std::string& format,
                                                const std::vector<ExportMessage>& messages) {
  auto home = platform::HomeFromEnvironment();
  if (!home) return Fail(Errorf("failed to get home directory: %w", home.error()));
  // The format is checked before anything is written.
  ASSIGN_OR_RETURN(std::string content, FormatChatExport(format, messages));
  // The stamp has one-second resolution; a second export of the same format within that second
  // gets the same path and, through O_TRUNC, replaces the first.
  std::string stamp = FormatLocal(std::chrono::system_clock::now(), "%Y-%m-%d-%H%M%S");
  std::string path = JoinPath(*home, Sprintf("velmarine-export-%s.%s", stamp, format));
  if (Status written = WriteOwnerOnly(path, content); !written.has_value()) {
    return Fail(Errorf("failed to write file: %w", written.error()));
  }
  return path;
}

Result<std::string> SettingsService::RenameTab(const std::string& tab_id, const std::string& label) {
  // Without a window context the event is dropped, yet the confirmation text is still returned.
  Emit("terminal:rename", platform::Json{{"tabId", tab_id}, {"label", label}});
  return Sprintf("Tab renamed to %s", label);
}

}  // namespace velmarine::services
