#include "services/clipboard/command_service.h"

#include <cstdlib>

#include "platform/clipboard.h"
#include "services/config/config_file.h"
#include "services/llm/filter/redaction.h"

namespace velmarine::services {

using Clock = std::chrono::steady_clock;

void to_json(platform::Json& json, const WaylandWarning& warning) {
  json = platform::Json::object();
  json["code"] = warning.code;
  json["message"] = warning.message;
}

CommandService::CommandService(ClipboardSetFn clipboard_set, platform::EmitFn emit)
    : clipboard_set_(std::move(clipboard_set)), emit_(std::move(emit)), clearer_([this] { ClearLoop(); }) {}

CommandService::~CommandService() {
  {
    std::lock_guard lock(clear_mu_);
    stopping_ = true;
  }
  clear_cv_.notify_all();
  clearer_.join();
}

void CommandService::Startup(const platform::WindowContextPtr& ctx) {
  {
    std::lock_guard lock(wiring_mu_);
    ctx_ = ctx;
  }
  if (auto warning = CheckWayland(); warning.has_value() && emit_) emit_(ctx, "app:warning", platform::Json(*warning));
}

void CommandService::SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger, std::string session_id) {
  std::lock_guard lock(wiring_mu_);
  audit_ = std::move(logger);
  session_id_ = std::move(session_id);
}

std::optional<WaylandWarning> CommandService::CheckWayland() const {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return std::nullopt;
  if (auto ctx = window(); ctx && ctx->PageHasClipboard()) return std::nullopt;
  for (const auto& tool : platform::ClipboardTools()) {
    if (!tool.empty() && !platform::FindOnPath(tool.front()).empty()) return std::nullopt;
  }
  return WaylandWarning{.code = kWaylandClipboardCode, .message = kWaylandClipboardMessage};
}

std::chrono::seconds CommandService::ClearDelay() {
  auto cfg = config::LoadAppConfig();
  if (!cfg.has_value() || cfg->clipboard_clear_secs <= 0) return kDefaultClipboardClearDelay;
  return std::min(std::chrono::seconds(cfg->clipboard_clear_secs), kMaxClipboardClearDelay);
}

Status CommandService::CopyToClipboard(const std::string& text) {
  // The whole copy is one step for the clearing task: it cannot empty the new text
  // between the write and the new deadline.
  std::lock_guard copying(copy_mu_);
  RETURN_IF_ERROR(clipboard_set_(window(), text));
  std::shared_ptr<audit::AuditLogger> logger;
  std::string session;
  {
    std::lock_guard lock(wiring_mu_);
    logger = audit_;
    session = session_id_;
  }
  if (logger) {
    // A copied command can hold a password or token; the record keeps it redacted, as
    // the record of an answer does.
    std::string recorded = llm::filter::NewResponseAudit().pipeline->Apply(text).text;
    (void)logger->Write({.event = "command_copied", .session_id = session, .content = std::move(recorded)});
  }
  const auto due = Clock::now() + ClearDelay();
  {
    std::lock_guard lock(clear_mu_);
    clear_at_ = due;  // replaces the clear of an earlier copy
  }
  clear_cv_.notify_all();
  return Ok();
}

platform::WindowContextPtr CommandService::window() const {
  std::lock_guard lock(wiring_mu_);
  return ctx_;
}

void CommandService::ClearLoop() {
  std::unique_lock lock(clear_mu_);
  while (!stopping_) {
    if (!clear_at_.has_value()) {
      clear_cv_.wait(lock);
      continue;
    }
    if (Clock::now() < *clear_at_) {
      clear_cv_.wait_until(lock, *clear_at_);
      continue;
    }
    // Due. Take the copy lock first (lock order: copy_mu_, then clear_mu_), then look
    // again: a copy that finished meanwhile has moved the deadline and owns the clear.
    lock.unlock();
    std::lock_guard copying(copy_mu_);
    lock.lock();
    if (stopping_ || !clear_at_.has_value() || Clock::now() < *clear_at_) continue;
    clear_at_.reset();
    lock.unlock();
    // A failed clear is not reported: nobody is waiting for it.
    (void)clipboard_set_(window(), "");
    lock.lock();
  }
}

}  // namespace velmarine::services
