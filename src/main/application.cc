#include "main/application.h"

#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/bind_method.h"
#include "platform/clipboard.h"
#include "services/audit/session_log.h"
#include "services/capture/tmux_adapter.h"
#include "services/capture/windows_adapter.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "services/keychain/store_opener.h"
#include "services/llm/llm_config.h"
#include "services/llm/providers/resolve_provider.h"
#include "services/terminal/ssh/ssh_config_hosts.h"
#include "services/terminal/ssh/ssh_host_keys.h"

namespace velmarine::main {

using platform::BindMethod;

Result<std::unique_ptr<Application>> Application::Create(ApplicationOptions options) {
  std::unique_ptr<Application> application(new Application(std::move(options)));
  RETURN_IF_ERROR(application->Bind());
  return application;
}

namespace {

// The scanner's start-up snapshot: the settings as loaded, or, when none can be loaded,
// settings with only the scanner switched on. The live file decides at every Start.
config::AppConfig ScannerSnapshot() {
  auto loaded = config::LoadAppConfig();
  if (loaded.has_value()) return std::move(*loaded);
  config::AppConfig cfg;
  cfg.scanner_enabled = true;
  return cfg;
}

// Tells the page (app:warning) what opening the audit log found wrong: once the page
// listens and every service has its window, and on standard error for a server nobody
// watches.
void WarnAboutAuditLog(const platform::WindowContextPtr& ctx, const std::vector<audit::AuditNotice>& notices) {
  for (const audit::AuditNotice& notice : notices) {
    LogWarn("audit log", {{"code", notice.code}, {"message", notice.message}});
    platform::EmitEvent(ctx, "app:warning", platform::Json{{"code", notice.code}, {"message", notice.message}});
  }
}

}  // namespace

Application::~Application() {
  pty_->Shutdown();
}

Application::Application(ApplicationOptions options) : options_(std::move(options)) {
  command_ = std::make_unique<services::CommandService>(platform::SetClipboardText, platform::EmitEvent);
  // The first provider is built without the key look-up: only keys from the
  // environment count until the first rebuild.
  llm::Config llm_settings = llm::LoadConfigWithFile();
  auto first_provider = llm::buildProvider(nullptr, llm_settings);
  llm_ =
      std::make_unique<services::LLMService>(std::move(llm_settings), platform::EmitEvent, std::move(first_provider));
  capture_ = std::make_unique<capture::CaptureManager>(
      std::vector<std::shared_ptr<capture::TerminalAdapter>>{std::make_shared<capture::TmuxAdapter>(),
                                                             std::make_shared<capture::WindowsAdapter>()},
      platform::EmitEvent);
  llm_->SetCaptureManager([capture = capture_.get()] { capture->RebuildFilterPipeline(); });
  keychain_ = keychain::NewClient();
  ssh_opener_ = std::make_shared<services::SSHOpener>(config::LoadAppConfig);
  winrm_opener_ = std::make_shared<services::WinRMOpener>();
  pty_ = std::make_unique<services::PTYService>(platform::EmitEvent);
  remote_ = std::make_unique<services::RemoteService>(keychain_.get(), platform::EmitEvent);
  settings_ = std::make_unique<services::SettingsService>(keychain_.get(), platform::EmitEvent, llm_.get(),
                                                          [capture = capture_.get()] { capture->ForceCapture(); });
  scan_ = std::make_unique<scanner::ScanService>(ScannerSnapshot(), platform::EmitEvent);
  pty_->SetCaptureManager(capture_.get());
  pty_->SetKeychainClient([client = keychain_.get()](const std::string& key) { return client->Get(key); });
  pty_->SetRemoteOpener("ssh", ssh_opener_);
  pty_->SetRemoteOpener("winrm", winrm_opener_);
  pty_->SetHostKeyChecker([](const std::string& host, int port) -> Result<platform::Json> {
    ASSIGN_OR_RETURN(services::HostKeyStatus status, services::CheckHostKeyTrust(host, port));
    return platform::Json(status);
  });
  scan_->SetLiveCfgFn(config::LoadAppConfig);
}

// Every bound operation is listed here, object by object in the table's order.
Status Application::Bind() {
  RETURN_IF_ERROR(BindMethod(registry_, "main.App.GetVersion", &app_, &App::GetVersion));
  RETURN_IF_ERROR(BindCommand());
  using services::LLMService;
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.SendMessage", llm_.get(), &LLMService::SendMessage));
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.StopMessage", llm_.get(), &LLMService::StopMessage));
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.GetActiveModel", llm_.get(), &LLMService::GetActiveModel));
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.FilterText", llm_.get(), &LLMService::FilterText));
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.FilterCommand", llm_.get(), &LLMService::FilterCommand));
  RETURN_IF_ERROR(BindMethod(registry_, "services.LLMService.GetRetrievalResources", llm_.get(),
                             &LLMService::GetRetrievalResources));
  RETURN_IF_ERROR(
      BindMethod(registry_, "services.LLMService.RebuildProvider", llm_.get(), &LLMService::RebuildProvider));
  RETURN_IF_ERROR(BindCapture());
  RETURN_IF_ERROR(BindSettings());
  RETURN_IF_ERROR(BindPty());
  RETURN_IF_ERROR(BindRemote());
  RETURN_IF_ERROR(BindMethod(registry_, "scanner.ScanService.Start", scan_.get(), &scanner::ScanService::Start));
  RETURN_IF_ERROR(BindMethod(registry_, "scanner.ScanService.Stop", scan_.get(), &scanner::ScanService::Stop));
  for (ExtraBinding* extra : options_.extras) RETURN_IF_ERROR(extra->Bind(registry_));
  return Ok();
}

Status Application::BindCommand() {
  using services::CommandService;
  RETURN_IF_ERROR(BindMethod(registry_, "services.CommandService.CopyToClipboard", command_.get(),
                             &CommandService::CopyToClipboard));
  // No warning travels as null.
  return platform::BindFunction(registry_, "services.CommandService.CheckWayland",
                                std::function<platform::Json()>([command = command_.get()] {
                                  auto warning = command->CheckWayland();
                                  return warning.has_value() ? platform::Json(*warning) : platform::Json(nullptr);
                                }));
}

Status Application::BindRemote() {
  using services::RemoteService;
  RemoteService* r = remote_.get();
  RETURN_IF_ERROR(BindMethod(registry_, "services.RemoteService.ListRemoteHosts", r, &RemoteService::ListRemoteHosts));
  RETURN_IF_ERROR(BindMethod(registry_, "services.RemoteService.ListRemoteHostsWithStatus", r,
                             &RemoteService::ListRemoteHostsWithStatus));
  RETURN_IF_ERROR(BindMethod(registry_, "services.RemoteService.SaveRemoteHost", r, &RemoteService::SaveRemoteHost));
  RETURN_IF_ERROR(BindMethod(registry_, "services.RemoteService.TouchRemoteHost", r, &RemoteService::TouchRemoteHost));
  RETURN_IF_ERROR(
      BindMethod(registry_, "services.RemoteService.RenameRemoteHost", r, &RemoteService::RenameRemoteHost));
  return BindMethod(registry_, "services.RemoteService.ForgetRemoteHost", r, &RemoteService::ForgetRemoteHost);
}

Status Application::BindCapture() {
  using capture::CaptureManager;
  CaptureManager* c = capture_.get();
  RETURN_IF_ERROR(
      BindMethod(registry_, "capture.CaptureManager.GetAdapterStatus", c, &CaptureManager::GetAdapterStatus));
  RETURN_IF_ERROR(BindMethod(registry_, "capture.CaptureManager.ForceCapture", c, &CaptureManager::ForceCapture));
  RETURN_IF_ERROR(
      BindMethod(registry_, "capture.CaptureManager.RebuildFilterPipeline", c, &CaptureManager::RebuildFilterPipeline));
  RETURN_IF_ERROR(BindMethod(registry_, "capture.CaptureManager.WriteInput", c, &CaptureManager::WriteInput,
                             {.order_group = "terminal-input"}));
  RETURN_IF_ERROR(
      BindMethod(registry_, "capture.CaptureManager.GetWindowsContent", c, &CaptureManager::GetWindowsContent));
  RETURN_IF_ERROR(BindMethod(registry_, "capture.CaptureManager.AddAllowedPid", c, &CaptureManager::AddAllowedPid));
  RETURN_IF_ERROR(
      BindMethod(registry_, "capture.CaptureManager.RemoveAllowedPid", c, &CaptureManager::RemoveAllowedPid));
  return Ok();
}

Status Application::BindPty() {
  using services::PTYService;
  PTYService* p = pty_.get();
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.OpenNewTerminal", p, &PTYService::OpenNewTerminal));
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.OpenRemoteTerminal", p, &PTYService::OpenRemoteTerminal));
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.CheckHostKeyTrust", p, &PTYService::CheckHostKeyTrust));
  // Reads the user's ~/.ssh/config afresh on every call: the dialog lists its aliases.
  RETURN_IF_ERROR(
      platform::BindFunction(registry_, "services.PTYService.ListSshConfigHosts",
                             std::function<services::SshConfigHostList()>(services::ListUserSshConfigHosts)));
  // Keystrokes of one tab are written in the order they were typed.
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.WriteInput", p, &PTYService::WriteInput,
                             {.order_group = "terminal-input"}));
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.ResizeTerminal", p, &PTYService::ResizeTerminal));
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.CloseTerminal", p, &PTYService::CloseTerminal));
  RETURN_IF_ERROR(BindMethod(registry_, "services.PTYService.GetWindowsContent", p, &PTYService::GetWindowsContent));
  return Ok();
}

Status Application::BindSettings() {
  using services::SettingsService;
  SettingsService* s = settings_.get();
  const std::string p = "services.SettingsService.";
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetSettings", s, &SettingsService::GetSettings));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SaveSettings", s, &SettingsService::SaveSettings));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetVersion", s, &SettingsService::GetVersion));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetProductID", s, &SettingsService::GetProductID));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetLLMCatalog", s, &SettingsService::GetLLMCatalog));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetLLMPolicyStatus", s, &SettingsService::GetLLMPolicyStatus));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SetModel", s, &SettingsService::SetModel));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SetContextLines", s, &SettingsService::SetContextLines));
  RETURN_IF_ERROR(BindMethod(registry_, p + "ForceRefresh", s, &SettingsService::ForceRefresh));
  RETURN_IF_ERROR(BindMethod(registry_, p + "ExportChat", s, &SettingsService::ExportChat));
  RETURN_IF_ERROR(BindMethod(registry_, p + "RenameTab", s, &SettingsService::RenameTab));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SavePinnedCommands", s, &SettingsService::SavePinnedCommands));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetForwardingSettings", s, &SettingsService::GetForwardingSettings));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SetForwarding", s, &SettingsService::SetForwarding));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetCurrentUsername", s, &SettingsService::GetCurrentUsername));
  RETURN_IF_ERROR(BindMethod(registry_, p + "GetAPIKeyStatus", s, &SettingsService::GetAPIKeyStatus));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SaveAPIKey", s, &SettingsService::SaveAPIKey));
  RETURN_IF_ERROR(BindMethod(registry_, p + "LoadAPIKeys", s, &SettingsService::LoadAPIKeys));
  RETURN_IF_ERROR(BindMethod(registry_, p + "TestConnection", s, &SettingsService::TestConnection));
  RETURN_IF_ERROR(BindMethod(registry_, p + "TestConnectionWithId", s, &SettingsService::TestConnectionWithId));
  RETURN_IF_ERROR(BindMethod(registry_, p + "CancelTestConnection", s, &SettingsService::CancelTestConnection));
  RETURN_IF_ERROR(BindMethod(registry_, p + "NeedsMasterPassword", s, &SettingsService::NeedsMasterPassword));
  RETURN_IF_ERROR(BindMethod(registry_, p + "HasMasterPassword", s, &SettingsService::HasMasterPassword));
  RETURN_IF_ERROR(BindMethod(registry_, p + "SetMasterPassword", s, &SettingsService::SetMasterPassword));
  RETURN_IF_ERROR(BindMethod(registry_, p + "VerifyMasterPassword", s, &SettingsService::VerifyMasterPassword));
  RETURN_IF_ERROR(BindMethod(registry_, p + "ChangeMasterPassword", s, &SettingsService::ChangeMasterPassword));
  return Ok();
}

platform::ShellOptions Application::ShellOptions(const platform::AssetBundle& assets) {
  platform::ShellOptions shell;
  shell.title = "Velmarine";
  shell.width = 1400;
  shell.height = 900;
  shell.background = {18, 18, 18, 255};
  shell.assets = &assets;
  shell.registry = &registry_;
  shell.on_ready = [this](const platform::WindowContextPtr& ctx) { OnReady(ctx); };
  shell.on_page_replaced = [this](const platform::WindowContextPtr& ctx) { OnPageReplaced(ctx); };
  shell.before_close = [this](const platform::WindowContextPtr& ctx) { BeforeClose(ctx); };
  return shell;
}

void Application::OnReady(const platform::WindowContextPtr& ctx) {
  auto session = TryNewUUIDv4();
  if (!session.has_value()) {
    std::fprintf(stderr, "Error: %s\n", session.error().message().c_str());
    std::exit(1);
  }
  audit::SessionAuditLog log = audit::OpenSessionAuditLog(JoinPath(config::ConfigDir(), "logs"), *session);
  std::shared_ptr<audit::AuditLogger> audit;
  {
    std::lock_guard lock(mu_);
    session_id_ = *session;
    audit_ = std::move(log.logger);
    audit = audit_;
  }
  settings_->SetAuditLogger(audit);
  llm_->SetAuditLogger(audit, *session);
  command_->SetAuditLogger(audit, *session);
  if (audit) (void)audit->Write({.event = "session_start", .session_id = *session});
  app_.SetContext(ctx);
  command_->Startup(ctx);
  llm_->Startup(ctx);
  // Terminal capture starts here; it ends in the close hook.
  capture_->Startup(ctx, Context::Background());
  settings_->Startup(ctx);
  pty_->Startup(ctx);
  remote_->Startup(ctx);
  scan_->Startup(ctx);
  for (ExtraBinding* extra : options_.extras) extra->SetContext(ctx);
  WarnAboutAuditLog(ctx, log.notices);
}

void Application::OnPageReplaced(const platform::WindowContextPtr& /*ctx*/) {
  // The old page's terminals cannot be shown any more.
  pty_->CloseAllTerminals();
}

void Application::BeforeClose(const platform::WindowContextPtr& /*ctx*/) {
  capture_->Shutdown();
  // A connection test still waiting on a server ends now rather than at its time-out.
  settings_->Shutdown();
  std::shared_ptr<audit::AuditLogger> logger;
  std::string session;
  {
    std::lock_guard lock(mu_);
    logger = std::move(audit_);
    session = session_id_;
  }
  // A chat answer that completes from now on goes unrecorded rather than after
  // session_end.
  llm_->SetAuditLogger(nullptr, session);
  command_->SetAuditLogger(nullptr, session);
  if (logger) {
    (void)logger->Write({.event = "session_end", .session_id = session});
    Status closed = logger->Close();
    if (!closed.has_value()) LogWarn("audit logger shutdown was incomplete", {{"error", closed.error().message()}});
  }
}

std::string Application::session_id() const {
  std::lock_guard lock(mu_);
  return session_id_;
}

}  // namespace velmarine::main
