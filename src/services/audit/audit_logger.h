// The tamper-evident audit log: records appended as JSON lines to daily files, each row
// carrying the hash of the one before it, so that a changed, removed or inserted row
// breaks the chain. Opening reads every existing file back, verifies the whole chain and
// continues it.
//
// Files live in the directory given to NewAuditLogger: "audit-YYYY-MM-DD.jsonl" named
// after the local date of opening (kept for the whole run), rotated past 100 MiB. Beside
// them: "audit.lock", locked by the one process that writes (directory_lock.h), and
// "audit-head.json", the head record (head_record.h) that tells a log cut short from one
// that ends there.
//
// Durability: the file is flushed to disk and the head record replaced when a
// "session_end" row is written, at each rotation, when a break is recorded and at Close.
// Rows written since are in the system's cache: a crash of the process keeps them, a
// crash of the machine may not.
//
// A broken chain found at opening does not stop auditing: the file at fault is kept as it
// is, and a new file starts with a kChainBrokenEvent row that continues from the last
// good hash and names the problem (recorded_break()).
//
// Retention removes whole days at the front of the chain once every file of a day is
// older than max_age (30 days), and records in the head record where the kept chain
// starts from (log_retention.h).
//
// Thread safety: every member may be called from any thread. mu_ serialises the chain
// step, Head, ReadEntries, forwarder swaps, checkpoints and the closing of the file, so
// row order in the file equals chain order. The forwarder is called after mu_ is released.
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
#include "services/audit/chain_verifier.h"
#include "services/audit/directory_lock.h"
#include "services/audit/head_record.h"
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
  RotatingWriterOptions file;  // rotation size and the clock
  // Days whose every file is older than this are removed.
  std::chrono::system_clock::duration max_age = std::chrono::hours(24 * 30);
  // The run's session id, stamped on a break row written at opening.
  std::string session_id;
};

// The break NewAuditLogger found and recorded.
struct ChainBreak {
  std::string reason;                      // ChainProblem::Describe() of the problem
  std::optional<chain::Digest> last_good;  // the hash the new file continues from
};

// Wrapped by Write's error for a record whose row passes the line limit (kMaxRowBytes)
// even with its content replaced by an OversizeNote.
extern const Sentinel kRecordTooLarge;

class AuditLogger {
 public:
  // A logger without a file, standing for "no audit log": Write and WriteEvent succeed
  // and write nothing; Append, Head and ReadEntries fail with
  // "audit logger is not initialized"; Close succeeds.
  AuditLogger();
  // Without Close, the file is closed and the lock released, but nothing more is made
  // durable: that is Close's work.
  ~AuditLogger();
  AuditLogger(const AuditLogger&) = delete;
  AuditLogger& operator=(const AuditLogger&) = delete;

  // Writes one record. A non-empty entry.payload must be canonical JSON and come alone
  // (no member but event set beside it): it is what the hash covers; otherwise the hash
  // covers the canonical JSON of the entry's members. A record whose row would pass the
  // line limit is written as its OversizeNote instead. Errors, with nothing written:
  // "canonical payload must not be empty", "canonicalize audit payload: %w",
  // "audit payload is not canonical JSON", "audit: fields beside the payload are not
  // covered by its hash: %s", "audit: record too large: ..." (Is kRecordTooLarge),
  // "audit: the log is closed".
  Status Write(const AuditEntry& entry);

  // Writes a record of event_type whose payload is the canonical JSON of value. A
  // non-empty session id joins the payload as its "session_id" member (so that the hash
  // covers it), which needs value to be an object without another "session_id".
  // Errors: "audit: event type must not be empty" (blank type),
  // "audit: canonicalize structured event payload: %w",
  // "audit: a structured event with a session id needs an object payload without
  // another session_id".
  Status WriteEvent(std::string_view event_type, std::string_view session_id, const nlohmann::json& value);

  // Writes a record with only the event and payload (which must be canonical JSON) and
  // returns its entry hash.
  Result<chain::Digest> Append(std::string_view event_type, std::string_view payload);

  // The entry hash of the last record written or read back; absent for an empty chain.
  Result<std::optional<chain::Digest>> Head();

  // Every chained entry of the directory's audit files, in chain order.
  Result<std::vector<chain::Entry>> ReadEntries();

  // Flushes the current file to disk, then replaces the head record with the chain's
  // end. Nothing to do for an empty chain.
  Status Checkpoint();

  // Installs a forwarder (null removes it) and drops the previous one.
  void SetForwarder(std::shared_ptr<Forwarder> forwarder);
  // Installs a forwarder (null removes it) and returns the one it replaced.
  std::shared_ptr<Forwarder> SwapForwarder(std::shared_ptr<Forwarder> forwarder);

  // Shuts the forwarder down (10 seconds at most), makes the log durable (Checkpoint),
  // closes the file and releases the directory. Later writes fail. The error joins the
  // shutdown, checkpoint and close errors, in that order, with line breaks.
  Status Close();

  // The break found and recorded at opening; none when the chain was whole.
  const std::optional<ChainBreak>& recorded_break() const { return recorded_break_; }
  const std::string& dir() const { return dir_; }

 private:
  friend Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options);

  Result<chain::Digest> WriteChained(std::string hashed_payload, AuditEntry entry);
  // Starts a new file with a break row continuing from problem.last_good.
  Status RecordBreak(ChainProblem problem, const std::string& session_id);
  // The steps below need mu_ held.
  Status CheckpointLocked();
  void ExpireOldDaysLocked();
  void RemoveFiles(const std::vector<std::string>& names);

  std::function<SystemTime()> now_;
  std::string dir_;
  std::string current_name_;  // base name of the current file
  std::chrono::system_clock::duration max_age_{};
  std::unique_ptr<DirectoryLock> lock_;  // released after the file is closed
  std::optional<ChainBreak> recorded_break_;
  std::mutex mu_;
  std::unique_ptr<RotatingWriter> rotator_;  // guarded by mu_; null for a logger without file
  std::optional<chain::Digest> head_;        // guarded by mu_
  RowLocation head_at_;                      // guarded by mu_: the head entry's file and line
  size_t current_rows_ = 0;                  // guarded by mu_: lines of the current file
  bool dirty_ = false;                       // guarded by mu_: rows written since the last checkpoint
  bool closed_ = false;                      // guarded by mu_
  std::optional<LogAnchor> anchor_;          // guarded by mu_
  std::vector<FileStart> file_starts_;       // guarded by mu_: the files found at opening
  std::shared_ptr<Forwarder> forwarder_;     // guarded by mu_
};

// Opens the audit log in dir (created with mode 0700 when missing): takes its lock,
// reads every audit file back, verifies the chain and continues it, recording a break
// when it is not whole, then removes expired days. Errors:
// "audit: create log directory: %w", "audit: log directory %s is in use by another
// process" (Is kLogDirectoryInUse), "audit: lock log directory: %w",
// "audit: read existing chain: %w", "audit: record chain break: %w".
Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options = {});

}  // namespace velmarine::audit
