/*
 * Opens a run's audit logger and gathers the notices the user should see. The shared directory is
 * tried first. Only when another process holds it does the run fall back to its own side log
 * directory. Any other failure, or a failure of the side log as well, leaves the run unaudited.
 */
#include "services/audit/session_log.h"

#include "base/files.h"
#include "base/format.h"

namespace velmarine::audit {
namespace {

AuditNotice Broken(const ChainBreak& recorded) {
  return {std::string(kChainBrokenCode),
          Sprintf("The audit log was found broken: %s. The damaged file is kept as it is; auditing goes on in a new "
                  "file that records the break.",
                  recorded.reason)};
}

}  // namespace

std::string SideLogDir(const std::string& dir, std::string_view session_id) {
  return JoinPath(JoinPath(dir, kSideLogsFolder), session_id);
}

SessionAuditLog OpenSessionAuditLog(const std::string& dir, const std::string& session_id, AuditLoggerOptions options) {
  options.session_id = session_id;
  SessionAuditLog log;
  auto opened = NewAuditLogger(dir, options);
  if (!opened && opened.error().Is(kLogDirectoryInUse)) {
    std::string side = SideLogDir(dir, session_id);
    opened = NewAuditLogger(side, options);
    if (opened) {
      log.notices.push_back(
          {std::string(kLogInUseCode),
           Sprintf("Another Velmarine is writing the audit log in %s. This session's audit records go to %s; "
                   "\"velmarine audit verify\" checks both.",
                   dir, side)});
    }
  }
  if (!opened) {
    log.notices.push_back(
        {std::string(kAuditUnavailableCode), Sprintf("This session is not audited: %s", opened.error().message())});
    return log;
  }
  // The break notice is inserted at the front, so it comes before the in-use notice.
  if (const auto& recorded = (*opened)->recorded_break()) log.notices.insert(log.notices.begin(), Broken(*recorded));
  log.logger = std::move(*opened);
  return log;
}

}  // namespace velmarine::audit
