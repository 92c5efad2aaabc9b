// RemoteService is the bound service behind the user's saved connections: the
// RemoteHost records in config.yaml (remote_hosts) and, in the keychain, the password or
// key passphrase of each under "remote_<id>_password" / "remote_<id>_passphrase" —
// never in the settings file. The terminal service reads those entries back when a tab
// opens from a saved host.
//
// Every operation loads the settings afresh; changes are one load-edit-save step of the
// settings file (config::UpdateAppConfig), so two changes never lose one another. Saving
// or forgetting a host tells the page with "remote:hosts-changed" (payload null).
//
// Thread safety: every member may be called from any thread. wiring_mu_ guards the
// window context; the service has no other state. The keychain client must outlive the
// service; no lock is held while the keychain is used or an event is emitted.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/window_context.h"
#include "services/config/app_config.h"
#include "services/config/remote_host_json.h"
#include "services/keychain/client.h"

namespace velmarine::services {

// One saved host as the connection dialog lists it.
struct RemoteHostStatus {
  config::RemoteHost host;
  bool has_credential = false;  // a password or passphrase is stored for it
};

// {"host": RemoteHost, "hasCredential": bool}
void to_json(platform::Json& json, const RemoteHostStatus& status);  // NOLINT(readability-identifier-naming)

// The keychain key of a saved host's credential: kind is "password" or "passphrase".
std::string RemoteCredentialKey(std::string_view host_id, std::string_view kind);

class RemoteService {
 public:
  // keychain may be null: credentials are then neither stored nor found.
  RemoteService(keychain::Client* keychain, platform::EmitFn emit);
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  void Startup(const platform::WindowContextPtr& ctx);

  // The saved hosts, most recently used first; hosts never used come last.
  Result<std::vector<config::RemoteHost>> ListRemoteHosts();
  // ListRemoteHosts with, for each host, whether a credential is stored (an unreadable
  // keychain counts as none).
  Result<std::vector<RemoteHostStatus>> ListRemoteHostsWithStatus();

  // Saves host (a new one when its ID is empty, which gets a fresh UUID) with LastUsed
  // set to now, keeping the inventory metadata of the entry it replaces; then stores a
  // non-empty password and passphrase. Returns the host as stored. A credential that
  // cannot be stored fails with "host saved but failed to store password: %w" (or
  // passphrase) while the host stays saved.
  Result<config::RemoteHost> SaveRemoteHost(config::RemoteHost host, const std::string& password,
                                            const std::string& passphrase);
  // Drops every entry with that ID and both of its keychain entries; an unknown ID is
  // no error.
  Status ForgetRemoteHost(const std::string& id);
  // Sets LastUsed to now; "remote host %q not found" for an unknown ID.
  Status TouchRemoteHost(const std::string& id);
  // Sets Name (any text); "remote host %q not found" for an unknown ID.
  Status RenameRemoteHost(const std::string& id, const std::string& name);

 private:
  bool KeychainHasCredential(const std::string& id);
  void EmitRemoteHostsChanged();

  keychain::Client* const keychain_;
  const platform::EmitFn emit_;
  std::mutex wiring_mu_;
  platform::WindowContextPtr ctx_;  // guarded by wiring_mu_
};

}  // namespace velmarine::services
