// The JSON-lines row of an audit record: how it is written and how it is read back.
//
// A row is one JSON object ended by "\n" with its keys in a fixed order: "time", "level",
// "msg", then the entry's members (see AppendAuditRow), "prev_hash" last. Byte strings
// are Base64; strings are written in canonical spelling, so a row read back yields exactly
// the strings that were hashed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time_format.h"
#include "services/audit/audit_entry.h"

namespace velmarine::audit {

// Longest row a log file may hold (without its "\n"); longer lines fail the reading.
inline constexpr size_t kMaxRowBytes = size_t{16} << 20;

// Readable bytes a line handed to AuditRowDecoder::Decode must have after its end.
inline constexpr size_t kRowPadding = 64;

// Appends the row for entry written at time (local RFC 3339 with nanoseconds).
void AppendAuditRow(std::string& out, const AuditEntry& entry, SystemTime time);

// Decodes rows. Thread safety: none; each reader owns its decoder.
class AuditRowDecoder {
 public:
  AuditRowDecoder();
  ~AuditRowDecoder();
  AuditRowDecoder(const AuditRowDecoder&) = delete;
  AuditRowDecoder& operator=(const AuditRowDecoder&) = delete;

  // Decodes one line (without its line ending; kRowPadding readable bytes must follow it).
  // Errors: "audit: decode log row: %w" when the line is not a JSON object or has no
  // "prev_hash" member; "audit: decode chained row: %w" when a member has the wrong type
  // or a row with its own payload carries other fields (CheckPayloadAlone).
  Result<AuditEntry> Decode(std::string_view line);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace velmarine::audit
