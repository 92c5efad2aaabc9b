/*
 * Tracks the chat turns of one service. BeginTurn counts a turn in and files its cancellable child
 * context under the tab id. EndTurn counts it out and wakes End. StopTurns cancels a tab's
 * contexts, and End cancels the shared parent, then waits for the count to reach zero. Emit and
 * Audit copy the window or logger under mu_ and use the copy after the lock is released.
 */
#include "services/chat/turn_host.h"

#include <utility>
#include <vector>

namespace velmarine::services {

void AuditTarget::Write(audit::AuditEntry entry) const {
  // With no logger there is no audit log, so the entry is dropped.
  if (!logger) return;
  entry.session_id = session_id;
  (void)logger->Write(entry);
}

TurnHost::TurnHost(platform::EmitFn emit)
    : emit_(std::move(emit)), context_(Context::WithCancel(Context::Background())) {}

void TurnHost::SetWindow(platform::WindowContextPtr window) {
  std::lock_guard lock(mu_);
  window_ = std::move(window);
}

void TurnHost::SetAudit(std::shared_ptr<audit::AuditLogger> logger, std::string session_id) {
  std::lock_guard lock(mu_);
  audit_ = std::move(logger);
  session_id_ = std::move(session_id);
}

AuditTarget TurnHost::Audit() const {
  std::lock_guard lock(mu_);
  return AuditTarget{audit_, session_id_};
}

void TurnHost::Emit(std::string_view name, const ChatTokenEvent& event) const {
  platform::WindowContextPtr window;
  {
    std::lock_guard lock(mu_);
    window = window_;
  }
  if (emit_) emit_(window, name, platform::Json(event));
}

ContextPtr TurnHost::BeginTurn(const std::string& tab_id) {
  std::lock_guard lock(mu_);
  // Once End has run, no new turn is counted, so turns started later cannot prolong End's wait.
  if (ended_) return nullptr;
  ++running_;
  ContextPtr stop = Context::WithCancel(context_);
  stops_.emplace(tab_id, stop);
  return stop;
}

void TurnHost::EndTurn(const std::string& tab_id, const ContextPtr& stop) {
  {
    std::lock_guard lock(mu_);
    --running_;
    auto [first, last] = stops_.equal_range(tab_id);
    for (auto it = first; it != last; ++it) {
      // Several turns of one tab share a multimap key; matching the exact context removes only
      // this turn's entry.
      if (it->second == stop) {
        stops_.erase(it);
        break;
      }
    }
  }
  // Each EndTurn wakes End's waiter, which rechecks running_ and stops waiting at zero.
  idle_.notify_all();
}

bool TurnHost::StopTurns(const std::string& tab_id) {
  std::vector<ContextPtr> stopping;
  {
    std::lock_guard lock(mu_);
    auto [first, last] = stops_.equal_range(tab_id);
    for (auto it = first; it != last; ++it) stopping.push_back(it->second);
  }
  // Cancelling runs the contexts' callbacks, so it happens without the lock.
  for (const ContextPtr& stop : stopping) stop->Cancel();
  return !stopping.empty();
}

bool TurnHost::End(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  context_->Cancel();
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace velmarine::services
