#include "services/remote_hosts/remote_service.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "services/config/config_file.h"

namespace velmarine::services {
namespace {

constexpr std::string_view kPassword = "password";
constexpr std::string_view kPassphrase = "passphrase";

// Local time with its offset and whole seconds; all values share the form, so plain
// string order is close to time order.
std::string Now() {
  return FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
}

config::RemoteHost* FindHost(config::AppConfig& cfg, const std::string& id) {
  if (!cfg.remote_hosts.has_value()) return nullptr;
  auto it = std::find_if(cfg.remote_hosts->begin(), cfg.remote_hosts->end(),
                         [&](const config::RemoteHost& host) { return host.id == id; });
  return it == cfg.remote_hosts->end() ? nullptr : &*it;
}

Error NotFound(const std::string& id) {
  return Errorf("remote host %q not found", id);
}

// Puts host into cfg, marked as used now: in place of the first entry with its ID,
// taking over that entry's inventory metadata, or at the end as a new entry without
// any. Returns the host as stored.
config::RemoteHost UpsertRemoteHostMetadata(config::AppConfig& cfg, config::RemoteHost host) {
  if (host.id.empty()) host.id = NewUUIDv4();
  host.last_used = Now();
  if (config::RemoteHost* existing = FindHost(cfg, host.id)) {
    host.external_id = existing->external_id;
    host.local_override = existing->local_override;
    host.environment = existing->environment;
    host.team = existing->team;
    host.owner = existing->owner;
    host.compliance_tags = existing->compliance_tags;
    host.note = existing->note;
    *existing = host;
    return host;
  }
  if (!cfg.remote_hosts.has_value()) cfg.remote_hosts.emplace();
  cfg.remote_hosts->push_back(host);
  return host;
}

}  // namespace

void to_json(platform::Json& json, const RemoteHostStatus& status) {  // NOLINT(readability-identifier-naming)
  json = platform::Json::object();
  json["host"] = status.host;
  json["hasCredential"] = status.has_credential;
}

std::string RemoteCredentialKey(std::string_view host_id, std::string_view kind) {
  return Sprintf("remote_%s_%s", host_id, kind);
}

RemoteService::RemoteService(keychain::Client* keychain, platform::EmitFn emit)
    : keychain_(keychain), emit_(std::move(emit)) {}

void RemoteService::Startup(const platform::WindowContextPtr& ctx) {
  std::lock_guard lock(wiring_mu_);
  ctx_ = ctx;
}

Result<std::vector<config::RemoteHost>> RemoteService::ListRemoteHosts() {
  ASSIGN_OR_RETURN(config::AppConfig cfg, config::LoadAppConfig());
  std::vector<config::RemoteHost> hosts = cfg.remote_hosts.value_or(std::vector<config::RemoteHost>{});
  std::stable_sort(hosts.begin(), hosts.end(),
                   [](const config::RemoteHost& a, const config::RemoteHost& b) { return a.last_used > b.last_used; });
  return hosts;
}

Result<std::vector<RemoteHostStatus>> RemoteService::ListRemoteHostsWithStatus() {
  ASSIGN_OR_RETURN(std::vector<config::RemoteHost> hosts, ListRemoteHosts());
  std::vector<RemoteHostStatus> statuses;
  statuses.reserve(hosts.size());
  for (config::RemoteHost& host : hosts) {
    bool has_credential = KeychainHasCredential(host.id);
    statuses.push_back({.host = std::move(host), .has_credential = has_credential});
  }
  return statuses;
}

Result<config::RemoteHost> RemoteService::SaveRemoteHost(config::RemoteHost host, const std::string& password,
                                                         const std::string& passphrase) {
  // The page never sets inventory metadata; it comes only from the stored entry.
  host.external_id.clear();
  host.local_override = false;
  host.environment.clear();
  host.team.clear();
  host.owner.clear();
  host.compliance_tags.clear();
  host.note.clear();
  config::RemoteHost stored;
  RETURN_IF_ERROR(config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    stored = UpsertRemoteHostMetadata(cfg, std::move(host));
    return Ok();
  }));

  Status credentials = Ok();
  if (keychain_ != nullptr && !password.empty()) {
    if (Status set = keychain_->Set(RemoteCredentialKey(stored.id, kPassword), password); !set.has_value()) {
      credentials = Fail(Errorf("host saved but failed to store password: %w", set.error()));
    }
  }
  if (credentials.has_value() && keychain_ != nullptr && !passphrase.empty()) {
    if (Status set = keychain_->Set(RemoteCredentialKey(stored.id, kPassphrase), passphrase); !set.has_value()) {
      credentials = Fail(Errorf("host saved but failed to store passphrase: %w", set.error()));
    }
  }
  // The list changed even when a credential could not be stored.
  EmitRemoteHostsChanged();
  if (!credentials.has_value()) return Fail(credentials.error());
  return stored;
}

Status RemoteService::ForgetRemoteHost(const std::string& id) {
  RETURN_IF_ERROR(config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    if (cfg.remote_hosts.has_value()) std::erase_if(*cfg.remote_hosts, [&](const auto& h) { return h.id == id; });
    return Ok();
  }));
  if (keychain_ != nullptr) {
    // Absent entries and an unusable keychain are no reason to keep the host.
    (void)keychain_->Remove(RemoteCredentialKey(id, kPassword));
    (void)keychain_->Remove(RemoteCredentialKey(id, kPassphrase));
  }
  EmitRemoteHostsChanged();
  return Ok();
}

Status RemoteService::TouchRemoteHost(const std::string& id) {
  return config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    config::RemoteHost* host = FindHost(cfg, id);
    if (host == nullptr) return Fail(NotFound(id));
    host->last_used = Now();
    return Ok();
  });
}

Status RemoteService::RenameRemoteHost(const std::string& id, const std::string& name) {
  return config::UpdateAppConfig([&](config::AppConfig& cfg) -> Status {
    config::RemoteHost* host = FindHost(cfg, id);
    if (host == nullptr) return Fail(NotFound(id));
    host->name = name;
    return Ok();
  });
}

bool RemoteService::KeychainHasCredential(const std::string& id) {
  if (keychain_ == nullptr) return false;
  for (std::string_view kind : {kPassword, kPassphrase}) {
    auto value = keychain_->Get(RemoteCredentialKey(id, kind));
    if (value.has_value() && !value->empty()) return true;
  }
  return false;
}

void RemoteService::EmitRemoteHostsChanged() {
  platform::WindowContextPtr ctx;
  {
    std::lock_guard lock(wiring_mu_);
    ctx = ctx_;
  }
  if (ctx && emit_) emit_(ctx, "remote:hosts-changed", platform::Json(nullptr));
}

}  // namespace velmarine::services
