// The application's objects, built once at start-up in their fixed order, the registry
// of everything the UI can call, and the hooks the shell runs: the start hook when the
// window is ready, the close hook before it closes.
//
// Thread safety: the hooks run on the shell's UI thread; bound operations run on the
// shell's call threads and guard their own state.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "main/app.h"
#include "main/extra_binding.h"
#include "platform/bridge_registry.h"
#include "platform/shell.h"
#include "services/audit/audit_logger.h"
#include "services/capture/capture_manager.h"
#include "services/chat/llm_service.h"
#include "services/clipboard/command_service.h"
#include "services/keychain/client.h"
#include "services/remote_hosts/remote_service.h"
#include "services/scanner/scan_service.h"
#include "services/settings/settings_service.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "services/terminal/winrm/winrm_terminal.h"

namespace velmarine::main {

struct ApplicationOptions {
  // Bound after the application's own objects; must outlive the application.
  std::vector<ExtraBinding*> extras;
};

class Application {
 public:
  // Builds the object table and binds every bound object.
  static Result<std::unique_ptr<Application>> Create(ApplicationOptions options = {});
  // Ends the services, the terminal service first: every open tab is hung up, all of
  // them at once, and is gone (or killed after the grace period) before the other
  // services end with their tasks. Only once no bridge call runs any more (the shell
  // has returned).
  ~Application();

  const platform::BridgeRegistry& registry() const { return registry_; }

  // The options the shell runs with: title, size, colour, assets and the hooks.
  platform::ShellOptions ShellOptions(const platform::AssetBundle& assets);

  // Start hook: the session begins (identifier, audit log, session_start) and every
  // object receives the window context.
  void OnReady(const platform::WindowContextPtr& ctx);
  // A new page replaced the one before: its terminals cannot be shown any more.
  void OnPageReplaced(const platform::WindowContextPtr& ctx);
  // Close hook: the session ends (session_end, audit log closed). Always lets the shell
  // end. Protected memory is wiped later, once no call or service can read it any more
  // (RunApplication).
  void BeforeClose(const platform::WindowContextPtr& ctx);

  // Empty until the start hook has run.
  std::string session_id() const;

  // The one keychain client, shared by every service that keeps secrets; lives as long
  // as the application.
  keychain::Client* keychain() const { return keychain_.get(); }

 private:
  explicit Application(ApplicationOptions options);
  Status Bind();
  Status BindCommand();
  Status BindCapture();
  Status BindPty();
  Status BindRemote();
  Status BindSettings();

  ApplicationOptions options_;
  platform::BridgeRegistry registry_;
  // The object table, in its order.
  App app_;
  std::unique_ptr<services::CommandService> command_;
  std::unique_ptr<services::LLMService> llm_;
  std::unique_ptr<capture::CaptureManager> capture_;
  // The one credential store client every service that keeps secrets shares.
  std::unique_ptr<keychain::Client> keychain_;
  // The remote openers outlive the terminal service that uses them.
  std::shared_ptr<services::RemoteOpener> ssh_opener_;
  std::shared_ptr<services::RemoteOpener> winrm_opener_;
  std::unique_ptr<services::PTYService> pty_;
  std::unique_ptr<services::RemoteService> remote_;
  std::unique_ptr<services::SettingsService> settings_;
  std::unique_ptr<scanner::ScanService> scan_;

  mutable std::mutex mu_;
  std::string session_id_;  // guarded by mu_
  // Shared with the services that write to it, so a late write never outlives it.
  std::shared_ptr<audit::AuditLogger> audit_;  // guarded by mu_; null without an audit log
};

}  // namespace velmarine::main
