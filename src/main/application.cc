#include "main/application.h"

#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/bind_method.h"
#include "platform/locked_memory.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"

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

}  // namespace

Application::Application(ApplicationOptions options)
    : options_(std::move(options)),
      scan_(std::make_unique<scanner::ScanService>(ScannerSnapshot(), platform::EmitEvent)) {
  scan_->SetLiveCfgFn(config::LoadAppConfig);
}

// Every bound operation is listed here, object by object in the table's order.
Status Application::Bind() {
  RETURN_IF_ERROR(BindMethod(registry_, "main.App.GetVersion", &app_, &App::GetVersion));
  RETURN_IF_ERROR(BindMethod(registry_, "scanner.ScanService.Start", scan_.get(), &scanner::ScanService::Start));
  RETURN_IF_ERROR(BindMethod(registry_, "scanner.ScanService.Stop", scan_.get(), &scanner::ScanService::Stop));
  for (ExtraBinding* extra : options_.extras) RETURN_IF_ERROR(extra->Bind(registry_));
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
  // Without an audit log the session simply runs unaudited: nothing is shown.
  auto logger = audit::NewAuditLogger(JoinPath(config::ConfigDir(), "logs"));
  {
    std::lock_guard lock(mu_);
    session_id_ = *session;
    if (logger.has_value()) audit_ = std::move(*logger);
    if (audit_) (void)audit_->Write({.event = "session_start", .session_id = session_id_});
  }
  app_.SetContext(ctx);
  scan_->Startup(ctx);
  for (ExtraBinding* extra : options_.extras) extra->SetContext(ctx);
}

void Application::OnPageReplaced(const platform::WindowContextPtr& /*ctx*/) {
  // The terminal service closes the old page's sessions here once it exists.
}

void Application::BeforeClose(const platform::WindowContextPtr& /*ctx*/) {
  std::unique_ptr<audit::AuditLogger> logger;
  std::string session;
  {
    std::lock_guard lock(mu_);
    logger = std::move(audit_);
    session = session_id_;
  }
  if (logger) {
    (void)logger->Write({.event = "session_end", .session_id = session});
    Status closed = logger->Close();
    if (!closed.has_value()) LogWarn("audit logger shutdown was incomplete", {{"error", closed.error().message()}});
  }
  platform::LockedMemory::Process().WipeAll();
}

std::string Application::session_id() const {
  std::lock_guard lock(mu_);
  return session_id_;
}

}  // namespace velmarine::main
