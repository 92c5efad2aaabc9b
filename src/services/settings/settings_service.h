// SettingsService: the bound service through which the UI reads and changes settings —
// the application configuration, the LLM provider and model, stored API keys, the
// master password of the credential store, the size of the terminal context, pinned
// commands — and runs a few one-shot chat commands (refresh, export, rename).
//
// Every change of config.yaml loads and saves the whole file under the configuration
// module's save lock, so concurrent changes never lose one another. API keys live in the
// credential store; the ones the chat service uses are handed over sealed in locked
// memory and opened only while its provider is built.
//
// Thread safety: every member may be called from any thread, concurrently. mu_ guards the
// window context, the chat service, the capture trigger and the audit logger; no lock is
// held while the store, a provider, the capture pass or an event emission runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/locked_memory.h"
#include "platform/window_context.h"
#include "services/audit/audit_logger.h"
#include "services/chat/llm_service.h"
#include "services/config/app_config.h"
#include "services/config/app_config_bridge.h"
#include "services/keychain/client.h"
#include "services/settings/settings_views.h"

namespace velmarine::services {

// One full capture pass, finished before it returns (the capture manager's ForceCapture).
using ForceCaptureFn = std::function<void()>;

inline constexpr const char* kProductID = "velmarine";
inline constexpr const char* kForwardingUnavailable = "audit forwarding is not available in this build";

// Code of the "app:warning" sent at start-up when config.yaml's auth section cannot be read.
inline constexpr const char* kConfigAuthWarningCode = "CONFIG_AUTH_UNREADABLE";

struct SettingsServiceOptions {
  // Where API keys are sealed for the chat service; must be the facility it opens them in.
  platform::LockedMemory* memory = &platform::LockedMemory::Process();
  // How long a connection test may take before it is given up.
  std::chrono::milliseconds test_connection_timeout{30'000};
};

class SettingsService {
 public:
  // keychain: the process's one credential store client; must outlive the service.
  // llm may be null (no chat service connected); it must outlive the service.
  SettingsService(keychain::Client* keychain, platform::EmitFn emit, LLMService* llm, ForceCaptureFn capture,
                  SettingsServiceOptions options = {});
  // Ends any connection test still running (see Shutdown).
  ~SettingsService();

  // Wiring. Startup warns the page ("app:warning") when config.yaml's auth section
  // cannot be read.
  void Startup(platform::WindowContextPtr ctx);
  // The window is closing: every connection test running now, or started later, ends at
  // once with "connection test cancelled".
  void Shutdown();
  void SetLLMService(LLMService* llm);
  void SetCaptureManager(ForceCaptureFn capture);
  // Kept for the session; no settings operation writes to it.
  void SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger);

  // Identity.
  std::string GetProductID() const { return kProductID; }
  // The version the build names ("v0.1.0" for a release), "dev" when it names none.
  std::string GetVersion() const;
  // Fails with "cannot resolve current username: USERNAME is not set" when the system
  // knows no user name.
  Result<std::string> GetCurrentUsername() const;

  // Configuration.
  Result<config::AppConfig> GetSettings() const;
  // Saves cfg, keeping the stored forwarding, connection_sync, metadata_sync,
  // remote_hosts, grid_mirror, grid_mirror_tabs and pinned_commands (each changed only
  // by its own operation); then rebuilds the chat provider and emits "settings:changed"
  // with the saved record. A failed save changes nothing and emits nothing.
  Status SaveSettings(const config::AppConfig& cfg);
  Status SavePinnedCommands(const std::vector<config::PinnedCommand>& commands);
  Result<config::ForwardingConfig> GetForwardingSettings() const;
  // Always fails with kForwardingUnavailable: this build has no audit forwarder.
  Status SetForwarding(const config::ForwardingConfig& forwarding);
  LLMPolicyStatusView GetLLMPolicyStatus() const { return {}; }
  // The built-in catalogue as the LLM policy lets it through, in catalogue order; the
  // policy's read error when it cannot be read (see llm::policy::FilterCatalog).
  Result<std::vector<CatalogProviderView>> GetLLMCatalog() const;

  // API keys, stored under the provider id.
  // "stored" when a non-empty key is stored, else empty.
  Result<std::string> GetAPIKeyStatus(const std::string& provider_id);
  // An empty key removes the stored one (the chat service keeps the key it holds until
  // restart or replacement); otherwise the key is stored, then sealed into the chat
  // service and its provider rebuilt.
  Status SaveAPIKey(const std::string& provider_id, const std::string& key);
  // Hands every stored key of the fixed provider list to the chat service, then rebuilds
  // its provider once. Read failures ("load %s API key: %w") do not stop the others and
  // are returned together, one per line.
  Status LoadAPIKeys();

  // Master password of the credential store, forwarded unchanged.
  Result<bool> NeedsMasterPassword();
  bool HasMasterPassword();
  Status SetMasterPassword(const std::string& password);
  Result<bool> VerifyMasterPassword(const std::string& password);
  Status ChangeMasterPassword(const std::string& old_password, const std::string& new_password);

  // Sends the smallest request to the provider that proves endpoint, key and model work:
  // "Connected" or the failure, with the key masked as "[redacted]". An empty key uses the
  // stored one; host replaces the server address of ollama and lmstudio. A saved (or
  // environment) key goes only to the server it is configured with: a test of another
  // Ollama server with no key typed in sends none, and its reply or error says so.
  // A test that has not finished after test_connection_timeout fails with "connection
  // test timed out after 30s" (the time-out as written).
  Result<std::string> TestConnection(const std::string& provider_id, const std::string& model, const std::string& host,
                                     const std::string& key);
  // TestConnection that CancelTestConnection(test_id) can end while it runs, as the
  // settings dialog does when it closes; it then fails with "connection test cancelled".
  Result<std::string> TestConnectionWithId(const std::string& test_id, const std::string& provider_id,
                                           const std::string& model, const std::string& host, const std::string& key);
  // Ends the test running under test_id; nothing when there is none (it has finished).
  void CancelTestConnection(const std::string& test_id);

  // Chat commands; each returns the text the chat shows.
  // "provider:model": saves both, rebuilds the chat provider, emits
  // "settings:model-changed".
  Result<std::string> SetModel(const std::string& provider_model);
  Result<std::string> SetContextLines(int64_t lines);
  // A captured terminal ("tmux:", "atspi:", "windows:") gets one capture pass before the
  // call returns; the program's own terminals are always live.
  Result<std::string> ForceRefresh(const std::string& tab_id);
  // Writes the messages as "txt" or "json" to velmarine-export-<local time>.<format> in
  // the home directory (0600) and returns its path.
  Result<std::string> ExportChat(const std::string& tab_id, const std::string& format,
                                 const std::vector<ExportMessage>& messages);
  // Tells the UI to relabel the tab ("terminal:rename"); nothing is stored.
  Result<std::string> RenameTab(const std::string& tab_id, const std::string& label);

 private:
  // Seals key into locked memory and hands it to llm under provider_id.
  Status HandKeyToChat(LLMService* llm, const std::string& provider_id, const std::string& key);
  // Emits when the window context and the emitter are both set.
  void Emit(std::string_view name, platform::Json payload) const;
  LLMService* llm() const;
  Result<std::string> RunConnectionTest(const ContextPtr& ctx, const std::string& provider_id, const std::string& model,
                                        const std::string& host, const std::string& key);

  keychain::Client* const keychain_;
  const platform::EmitFn emit_;
  const SettingsServiceOptions options_;
  // Ends with the window; every connection test runs under it.
  const ContextPtr root_ = Context::WithCancel(Context::Background());

  mutable std::mutex mu_;
  platform::WindowContextPtr ctx_;             // guarded by mu_
  LLMService* llm_ = nullptr;                  // guarded by mu_
  ForceCaptureFn capture_;                     // guarded by mu_
  std::shared_ptr<audit::AuditLogger> audit_;  // guarded by mu_
  std::map<std::string, ContextPtr> tests_;    // guarded by mu_: tests running under an id
};

}  // namespace velmarine::services
