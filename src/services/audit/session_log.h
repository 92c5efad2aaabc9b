// How a run of the application opens its audit log, and what the user must hear about
// it: the one place that decides what happens when the log cannot be used as it is.
//
// - Another process writes the log (a window and a browser-mode server at once): this
//   run audits into a side log of its own, DIR/sessions/<session id>/, a log directory
//   in its own right (same files, same checks), so neither chain interleaves with the
//   other and nothing goes unrecorded. Notice "audit_log_in_use".
// - The chain is broken: the logger records the break and goes on. Notice
//   "audit_chain_broken".
// - No log can be opened at all: the run goes unaudited. Notice "audit_unavailable".
//
// Thread safety: no shared state.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/audit/audit_logger.h"

namespace velmarine::audit {

inline constexpr std::string_view kLogInUseCode = "audit_log_in_use";
inline constexpr std::string_view kChainBrokenCode = "audit_chain_broken";
inline constexpr std::string_view kAuditUnavailableCode = "audit_unavailable";

// The folder inside a log directory that holds the side logs.
inline constexpr std::string_view kSideLogsFolder = "sessions";

// Something about the audit log the user should know, as the page's warnings put it.
struct AuditNotice {
  std::string code;
  std::string message;

  bool operator==(const AuditNotice&) const = default;
};

struct SessionAuditLog {
  std::shared_ptr<AuditLogger> logger;  // null when no log could be opened
  std::vector<AuditNotice> notices;
};

// DIR/sessions/<session id>.
std::string SideLogDir(const std::string& dir, std::string_view session_id);

// Opens the run's log in dir with the session id stamped on what opening writes.
SessionAuditLog OpenSessionAuditLog(const std::string& dir, const std::string& session_id,
                                    AuditLoggerOptions options = {});

}  // namespace velmarine::audit
