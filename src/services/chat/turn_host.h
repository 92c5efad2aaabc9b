// What the chat turns of one LLMService share with it: the window context and event
// emitter they emit through, the audit logger and session id they record with, and the
// context that ends them all. A running turn holds the host, never the service, so a
// turn that outlives its service stays safe.
//
// Thread safety: every member may be called from any thread. mu_ guards the window
// context, the audit logger, the session id and the turn count; emission and audit
// writes happen after mu_ is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "platform/window_context.h"
#include "services/audit/audit_logger.h"
#include "services/chat/chat_token_event.h"

namespace velmarine::services {

// The audit logger and session id as they stood when taken; a null logger means the
// session runs without an audit log.
struct AuditTarget {
  std::shared_ptr<audit::AuditLogger> logger;
  std::string session_id;

  explicit operator bool() const { return logger != nullptr; }
  // Stamps the session id and writes the entry. A failed write is ignored: the turn
  // goes on without its record.
  void Write(audit::AuditEntry entry) const;
};

class TurnHost {
 public:
  explicit TurnHost(platform::EmitFn emit);

  void SetWindow(platform::WindowContextPtr window);
  void SetAudit(std::shared_ptr<audit::AuditLogger> logger, std::string session_id);
  AuditTarget Audit() const;

  // Emits the event on the window context as it stands now (nothing before the window
  // is ready).
  void Emit(std::string_view name, const ChatTokenEvent& event) const;

  // The parent of every turn's request context; it ends with End.
  const ContextPtr& context() const { return context_; }

  // Counts a turn of the tab in and gives the context that stops it (a child of
  // context()); null once End has run, and then no turn may start.
  ContextPtr BeginTurn(const std::string& tab_id);
  // Counts the turn out; stop is what BeginTurn gave it.
  void EndTurn(const std::string& tab_id, const ContextPtr& stop);
  // Stops the tab's running turns (each ends with its stopped "llm:done"); false when
  // the tab had none.
  bool StopTurns(const std::string& tab_id);
  // Ends every turn's context (they stop and emit nothing more) and waits up to timeout
  // for the running turns to leave; true when none is left.
  bool End(std::chrono::milliseconds timeout);

 private:
  const platform::EmitFn emit_;
  const ContextPtr context_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  platform::WindowContextPtr window_;             // guarded by mu_
  std::shared_ptr<audit::AuditLogger> audit_;     // guarded by mu_
  std::string session_id_;                        // guarded by mu_
  int running_ = 0;                               // guarded by mu_
  std::multimap<std::string, ContextPtr> stops_;  // guarded by mu_; by tab id
  bool ended_ = false;                            // guarded by mu_
};

}  // namespace velmarine::services
