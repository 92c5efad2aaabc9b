#include "services/audit/audit_logger.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/unicode_whitespace.h"
#include "services/audit/audit_row.h"
#include "services/audit/chain_scanner.h"
#include "services/audit/chain_verifier.h"
#include "verify/canonical_json.h"

namespace velmarine::audit {
namespace {

constexpr std::string_view kNotInitialized = "audit logger is not initialized";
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

}  // namespace

AuditLogger::AuditLogger() = default;
AuditLogger::~AuditLogger() = default;

Status AuditLogger::Write(const AuditEntry& entry) {
  if (!rotator_) return Ok();
  std::string hashed;
  if (!entry.payload.empty()) {
    RETURN_IF_ERROR(CheckPayload(entry.payload));
    hashed = entry.payload;
  } else {
    hashed = CanonicalAuditPayload(entry);
  }
  RETURN_IF_ERROR(WriteChained(std::move(hashed), entry));
  return Ok();
}

Status AuditLogger::WriteEvent(std::string_view event_type, std::string_view session_id, const nlohmann::json& value) {
  if (!rotator_) return Ok();
  if (IsBlank(event_type)) return Fail("audit: event type must not be empty");
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto canonical = verify::Canonicalize(text);
  if (!canonical) return Fail(Errorf("audit: canonicalize structured event payload: %w", canonical.error()));
  AuditEntry entry;
  entry.event = event_type;
  entry.session_id = session_id;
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
    // Such a row could never be read back and would stop every later start-up.
    return Fail(Errorf("audit: record too large: its row of %d bytes exceeds the %d-byte line limit", row.size() - 1,
                       kMaxRowBytes));
  }
  if (auto written = rotator_->Write(row); !written) {
    // The chain moves on; a lost row shows up as a broken chain at the next start-up.
    LogWarn("audit: could not write log row", {{"error", written.error().message()}});
  }
  head_ = hash;
  std::shared_ptr<Forwarder> forwarder = forwarder_;
  lock.unlock();
  if (forwarder) SafelyEnqueue(*forwarder, entry, hash, written_at);
  return hash;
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
  std::optional<Error> shutdown_error;
  if (forwarder) {
    auto context = Context::WithTimeout(Context::Background(), kShutdownTimeout);
    if (auto shut = forwarder->Shutdown(context); !shut) shutdown_error = shut.error();
  }
  std::optional<Error> close_error;
  {
    std::lock_guard lock(mu_);
    if (auto closed = rotator_->Close(); !closed) close_error = closed.error();
  }
  if (shutdown_error && close_error) {
    return Fail(Error(shutdown_error->message() + "\n" + close_error->message()));
  }
  if (shutdown_error) return Fail(*shutdown_error);
  if (close_error) return Fail(*close_error);
  return Ok();
}

Result<std::unique_ptr<AuditLogger>> NewAuditLogger(const std::string& dir, const AuditLoggerOptions& options) {
  if (auto made = MakeDirs(dir, 0700); !made) return Fail(Errorf("audit: create log directory: %w", made.error()));
  auto logger = std::unique_ptr<AuditLogger>(new AuditLogger());
  logger->now_ = options.file.now;
  logger->dir_ = dir;
  std::string name = "audit-" + FormatLocal(options.file.now(), "%Y-%m-%d") + ".jsonl";
  logger->rotator_ = std::make_unique<RotatingWriter>(JoinPath(dir, name), options.file);

  // Read and verify in one pass; a read error anywhere still wins over a broken link.
  auto check = CheckLogDirectory(dir);
  if (!check) return Fail(Errorf("audit: read existing chain: %w", check.error()));
  const ChainCheck& result = *check;
  if (const auto& problem = result.problem) return Fail(Errorf("audit: existing chain is invalid: %s", *problem));
  logger->head_ = result.head;
  return logger;
}

}  // namespace velmarine::audit
