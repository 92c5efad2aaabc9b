#include "services/audit/audit_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/unicode_whitespace.h"
#include "base/utf8.h"
#include "services/audit/audit_row.h"
#include "services/audit/chain_scanner.h"
#include "services/audit/log_retention.h"
#include "services/audit/oversize_note.h"
#include "verify/canonical_json.h"

namespace velmarine::audit {

const Sentinel kRecordTooLarge("audit: record too large");

namespace {

constexpr std::string_view kNotInitialized = "audit logger is not initialized";
constexpr std::string_view kSessionEndEvent = "session_end";
constexpr auto kShutdownTimeout = std::chrono::seconds(10);

// The payload must already be canonical JSON: its canonical form, byte for byte.
Status CheckPayload(std::string_view payload) {
  if (payload.empty()) return Fail("canonical payload must not be empty");
  auto canonical = verify::Canonicalize(payload);
  if (!canonical) return Fail(Errorf("canonicalize audit payload: %w", canonical.error()));
  if (*canonical != payload) return Fail("audit payload is not canonical JSON");
  return Ok();
}

void SafelyEnqueue(Forwarder& forwarder, const AuditEntry& entry, const chain::Digest& hash, SystemTime at) {
  try {
    forwarder.Enqueue(entry, hash, at);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failing forwarder must not stop auditing
  }
}

// Flushes a file's rows to disk through a descriptor of its own: the rows of the head
// entry may have been written by this writer or by an earlier run.
Status SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  int synced = fsync(fd);
  int err = errno;
  close(fd);
  if (synced != 0) return Fail(PathError("sync", path, err));
  return Ok();
}

// Removes the temporary files a head record replacement leaves when the process dies
// before its rename: they were never the record, which is still the one before.
void RemoveStaleHeadRecordTemps(const std::string& dir) {
  const std::string prefix = "." + std::string(kHeadRecordName) + ".tmp-";
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
    if (item.path().filename().string().starts_with(prefix)) std::filesystem::remove(item.path(), error);
  }
}

// The payload of a structured event: value, with the session id as a member of its own
// so that the hash covers it.
Result<nlohmann::json> StructuredPayload(std::string_view session_id, const nlohmann::json& value) {
  if (session_id.empty()) return value;
  auto other = value.is_object() ? value.find("session_id") : value.end();
  if (!value.is_object() || (other != value.end() && *other != session_id)) {
    return Fail("audit: a structured event with a session id needs an object payload without another session_id");
  }
  nlohmann::json payload = value;
  payload["session_id"] = session_id;
  return payload;
}

}  // namespace

AuditLogger::AuditLogger() = default;
AuditLogger::~AuditLogger() = default;

Status AuditLogger::Write(const AuditEntry& entry) {
  if (!rotator_) return Ok();
  std::string hashed;
  if (!entry.payload.empty()) {
    RETURN_IF_ERROR(CheckPayload(entry.payload));
    if (auto alone = CheckPayloadAlone(entry); !alone) return Fail(Errorf("audit: %w", alone.error()));
    hashed = entry.payload;
  } else {
    hashed = CanonicalAuditPayload(entry);
  }
  auto written = WriteChained(std::move(hashed), entry);
  if (!written && written.error().Is(kRecordTooLarge) && entry.payload.empty() && !entry.content.empty()) {
    // The record still happened: its row says so, with the content's size and hash.
    AuditEntry note = OversizeNote(entry);
    std::string note_payload = CanonicalAuditPayload(note);
    written = WriteChained(std::move(note_payload), std::move(note));
  }
  RETURN_IF_ERROR(written);
  return Ok();
}

Status AuditLogger::WriteEvent(std::string_view event_type, std::string_view session_id, const nlohmann::json& value) {
  if (!rotator_) return Ok();
  if (IsBlank(event_type)) return Fail("audit: event type must not be empty");
  ASSIGN_OR_RETURN(nlohmann::json payload, StructuredPayload(session_id, value));
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto canonical = verify::Canonicalize(text);
  if (!canonical) return Fail(Errorf("audit: canonicalize structured event payload: %w", canonical.error()));
  AuditEntry entry;
  entry.event = event_type;
  entry.payload = std::move(*canonical);
  return Write(entry);
}

Result<chain::Digest> AuditLogger::Append(std::string_view event_type, std::string_view payload) {
  if (!rotator_) return Fail(std::string(kNotInitialized));
  RETURN_IF_ERROR(CheckPayload(payload));
  AuditEntry entry;
  entry.event = event_type;
  entry.payload = payload;
  std::string hashed(payload);
  return WriteChained(std::move(hashed), std::move(entry));
}

Result<chain::Digest> AuditLogger::WriteChained(std::string hashed_payload, AuditEntry entry) {
  std::unique_lock lock(mu_);
  if (closed_) return Fail("audit: the log is closed");
  if (head_) {
    entry.prev_hash.emplace(reinterpret_cast<const char*>(head_->data()), head_->size());
  } else {
    entry.prev_hash.reset();
  }
  chain::Entry link{entry.event, std::move(hashed_payload), entry.prev_hash};
  ASSIGN_OR_RETURN(chain::Digest hash, link.Hash());
  SystemTime written_at = now_();
  std::string row;
  AppendAuditRow(row, entry, written_at);
  if (row.size() - 1 > kMaxRowBytes) {
    // Such a row could never be read back and would break the chain for every reader.
    return Fail(Error::WithCause(Sprintf("audit: record too large: its row of %d bytes exceeds the %d-byte line limit",
                                         row.size() - 1, kMaxRowBytes),
                                 kRecordTooLarge()));
  }
  bool rotated = false;
  if (auto written = rotator_->Write(row); !written) {
    // The chain moves on; a lost row shows up as a broken chain at the next start-up.
    LogWarn("audit: could not write log row", {{"error", written.error().message()}});
  } else {
    if (written->has_value()) {
      rotated = true;
      current_rows_ = 0;
    }
    ++current_rows_;
  }
  head_ = hash;
  head_at_ = {current_name_, current_rows_};
  dirty_ = true;
  if (rotated) ExpireOldDaysLocked();
  // A session's end, like a rotation, is a point the log must be known to reach.
  if ((rotated || entry.event == kSessionEndEvent) && dirty_) {
    if (auto saved = CheckpointLocked(); !saved) {
      LogWarn("audit: could not make the log durable", {{"error", saved.error().message()}});
    }
  }
  std::shared_ptr<Forwarder> forwarder = forwarder_;
  lock.unlock();
  if (forwarder) SafelyEnqueue(*forwarder, entry, hash, written_at);
  return hash;
}

Status AuditLogger::Checkpoint() {
  if (!rotator_) return Ok();
  std::lock_guard lock(mu_);
  return CheckpointLocked();
}

Status AuditLogger::CheckpointLocked() {
  if (!head_ || head_at_.file.empty()) return Ok();
  // The record must never name a row that is not on disk yet.
  RETURN_IF_ERROR(SyncFile(JoinPath(dir_, head_at_.file)));
  RETURN_IF_ERROR(
      WriteHeadRecord(dir_, {.hash = *head_, .file = head_at_.file, .rows = head_at_.line, .anchor = anchor_}));
  dirty_ = false;
  return Ok();
}

void AuditLogger::ExpireOldDaysLocked() {
  if (!head_ || head_at_.file.empty()) return;
  auto plan = PlanRetention(dir_, file_starts_, head_at_.file, current_name_, now_(), max_age_);
  if (!plan) return;
  // The anchor is on disk before any file goes, so that what is kept verifies whenever
  // the removal stops; files it leaves behind are removed at the next opening.
  std::optional<LogAnchor> previous = anchor_;
  anchor_ = plan->anchor;
  if (auto saved = CheckpointLocked(); !saved) {
    anchor_ = previous;
    LogWarn("audit: expired log files kept: the head record could not be written",
            {{"error", saved.error().message()}});
    return;
  }
  RemoveFiles(plan->remove);
}

void AuditLogger::RemoveFiles(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string path = JoinPath(dir_, name);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      LogWarn("audit: could not remove expired log file", {{"file", path}, {"error", ErrnoText(errno)}});
    }
    std::erase_if(file_starts_, [&](const FileStart& file) { return file.name == name; });
  }
}

Result<std::optional<chain::Digest>> AuditLogger::Head() {
  if (!rotator_) return Fail(std::string(kNotInitialized));
  std::lock_guard lock(mu_);
  return head_;
}

Result<std::vector<chain::Entry>> AuditLogger::ReadEntries() {
  if (!rotator_) return Fail(std::string(kNotInitialized));
  std::lock_guard lock(mu_);
  return ReadChainEntries(dir_);
}

void AuditLogger::SetForwarder(std::shared_ptr<Forwarder> forwarder) {
  SwapForwarder(std::move(forwarder));
}

std::shared_ptr<Forwarder> AuditLogger::SwapForwarder(std::shared_ptr<Forwarder> forwarder) {
  if (!rotator_) return nullptr;
  std::lock_guard lock(mu_);
  std::swap(forwarder_, forwarder);
  return forwarder;
}

Status AuditLogger::Close() {
  if (!rotator_) return Ok();
  std::shared_ptr<Forwarder> forwarder;
  {
    std::lock_guard lock(mu_);
    forwarder = std::move(forwarder_);
    forwarder_.reset();
  }
  std::vector<Error> errors;
  if (forwarder) {
    auto context = Context::WithTimeout(Context::Background(), kShutdownTimeout);
    if (auto shut = forwarder->Shutdown(context); !shut) errors.push_back(shut.error());
  }
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      if (dirty_) {
        if (auto saved = CheckpointLocked(); !saved) errors.push_back(saved.error());
      }
      if (auto closed = rotator_->Close(); !closed) errors.push_back(closed.error());
      lock_.reset();
    }
  }
  if (errors.empty()) return Ok();
  if (errors.size() == 1) return Fail(errors.front());
  std::string joined;
  for (const Error& error : errors) joined += (joined.empty() ? "" : "\n") + error.message();
  return Fail(Error(joined));
}

Status AuditLogger::RecordBreak(ChainProblem problem, const std::string& session_id) {
  {
    std::lock_guard lock(mu_);
    // The damaged file stays as it is: the break row starts a file of its own.
    ASSIGN_OR_RETURN(auto moved, rotator_->StartNewFile());
    if (moved) {
      for (FileStart& file : file_starts_) {
        if (file.name == current_name_) file.name = *moved;
      }
      // The reason names the damaged file by the name it keeps.
      if (problem.at.file == current_name_) problem.at.file = *moved;
    }
    current_rows_ = 0;
    head_ = problem.last_good;
    head_at_ = {};
  }
  std::string reason = problem.Describe();
  RETURN_IF_ERROR(Write({.event = std::string(kChainBrokenEvent), .session_id = session_id, .content = reason}));
  recorded_break_ = ChainBreak{.reason = std::move(reason), .last_good = problem.last_good};
  return Checkpoint();
}

Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options) {
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(Errorf("audit: create log directory: %w", made.error()));
  ASSIGN_OR_RETURN(auto lock, DirectoryLock::Acquire(dir));
  RemoveStaleHeadRecordTemps(dir);
  auto logger = std::unique_ptr<AuditLogger>(new AuditLogger());
  logger->now_ = options.file.now;
  logger->dir_ = dir;
  logger->max_age_ = options.max_age;
  logger->lock_ = std::move(lock);
  logger->current_name_ = "audit-" + FormatLocal(options.file.now(), "%Y-%m-%d") + ".jsonl";
  logger->rotator_ = std::make_unique<RotatingWriter>(JoinPath(dir, logger->current_name_), options.file);

  auto check = CheckLogDirectory(dir);
  if (!check) return Fail(Errorf("audit: read existing chain: %w", check.error()));
  {
    std::lock_guard guard(logger->mu_);
    logger->head_ = check->head;
    logger->head_at_ = check->head_at;
    logger->anchor_ = check->anchor;
    logger->file_starts_ = std::move(check->file_starts);
    for (const FileStart& file : logger->file_starts_) {
      if (file.name == logger->current_name_) logger->current_rows_ = file.rows;
    }
  }
  if (const auto& problem = check->problem) {
    if (auto recorded = logger->RecordBreak(*problem, options.session_id); !recorded) {
      return Fail(Errorf("audit: record chain break: %w", recorded.error()));
    }
  }
  {
    std::lock_guard guard(logger->mu_);
    logger->RemoveFiles(check->leftovers);
    logger->ExpireOldDaysLocked();
  }
  return logger;
}

}  // namespace velmarine::audit
