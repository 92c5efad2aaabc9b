// The tamper-evident audit log: records appended as JSON lines to daily files, each row
// carrying the hash of the one before it, so that a changed, removed or inserted row
// breaks the chain. Opening reads every existing file back, verifies the whole chain and
// continues it.
//
// Files live in the directory given to NewAuditLogger: "audit-YYYY-MM-DD.jsonl" named
// after the local date of opening (kept for the whole run), rotated past 100 MiB, rotated
// copies deleted after 30 days.
//
// Thread safety: every member may be called from any thread. mu_ serialises the chain
// step, Head, ReadEntries, forwarder swaps and the closing of the file, so row order in
// the file equals chain order. The forwarder is called after mu_ is released.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time_format.h"
#include "chain/entry.h"
#include "services/audit/audit_entry.h"
#include "services/audit/rotating_writer.h"

namespace velmarine::audit {

// An optional receiver of every written record. Enqueue is called outside the logger's
// lock, possibly from several threads at once; whatever it throws is ignored.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  virtual void Enqueue(const AuditEntry& entry, const chain::Digest& hash, SystemTime written_at) = 0;
  virtual Status Shutdown(const ContextPtr& context) = 0;
};

struct AuditLoggerOptions {
  RotatingWriterOptions file;  // rotation size, retention and the clock
};

class AuditLogger {
 public:
  // A logger without a file, standing for "no audit log": Write and WriteEvent succeed
  // and write nothing; Append, Head and ReadEntries fail with
  // "audit logger is not initialized"; Close succeeds.
  AuditLogger();
  ~AuditLogger();
  AuditLogger(const AuditLogger&) = delete;
  AuditLogger& operator=(const AuditLogger&) = delete;

  // Writes one record. A non-empty entry.payload must be canonical JSON and is what the
  // hash covers; otherwise the hash covers the canonical JSON of the entry's other
  // members. Payload errors are returned and nothing is written. Errors:
  // "canonical payload must not be empty", "canonicalize audit payload: %w",
  // "audit payload is not canonical JSON".
  Status Write(const AuditEntry& entry);

  // Writes a record with event, session id and the canonical JSON of value as payload.
  // Errors: "audit: event type must not be empty" (blank type),
  // "audit: canonicalize structured event payload: %w".
  Status WriteEvent(std::string_view event_type, std::string_view session_id, const nlohmann::json& value);

  // Writes a record with only the event and payload (which must be canonical JSON) and
  // returns its entry hash.
  Result<chain::Digest> Append(std::string_view event_type, std::string_view payload);

  // The entry hash of the last record written or read back; absent for an empty chain.
  Result<std::optional<chain::Digest>> Head();

  // Every chained entry of the directory's audit files, in chain order.
  Result<std::vector<chain::Entry>> ReadEntries();

  // Installs a forwarder (null removes it) and drops the previous one.
  void SetForwarder(std::shared_ptr<Forwarder> forwarder);
  // Installs a forwarder (null removes it) and returns the one it replaced.
  std::shared_ptr<Forwarder> SwapForwarder(std::shared_ptr<Forwarder> forwarder);

  // Shuts the forwarder down (10 seconds at most) and closes the file. The error joins
  // the shutdown error and the close error, in that order, with a line break.
  Status Close();

 private:
  friend Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options);

  Result<chain::Digest> WriteChained(std::string hashed_payload, AuditEntry entry);

  std::function<SystemTime()> now_;
  std::string dir_;
  std::mutex mu_;
  std::unique_ptr<RotatingWriter> rotator_;  // guarded by mu_; null for a logger without file
  std::optional<chain::Digest> head_;        // guarded by mu_
  std::shared_ptr<Forwarder> forwarder_;     // guarded by mu_
};

// Opens the audit log in dir (created with mode 0700 when missing): reads every audit
// file back, verifies the chain and continues it. Errors:
// "audit: create log directory: %w", "audit: read existing chain: %w",
// "audit: existing chain is invalid: %s", "audit: restore existing chain head: %w".
Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options = {});

}  // namespace velmarine::audit
