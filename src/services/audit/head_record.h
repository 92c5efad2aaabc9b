// The head record beside an audit log: where the chain ended when its writer last made
// it durable, so that a reader can tell a log that was cut short (rows removed from its
// end, its newest file deleted) from one that simply ends there. It also keeps the anchor
// left by retention: the hash the oldest kept file continues from once older days are
// gone.
//
// "audit-head.json" in the log directory, one JSON object:
//   {"hash":"<hex>","file":"audit-2025-06-30.jsonl","rows":42,
//    "anchor":{"file":"audit-2025-05-01.jsonl","prev_hash":"<hex>"}}
// hash is the last entry's hash, file its file's base name, rows its line number in that
// file; "anchor" is present only after retention removed files (prev_hash null when the
// kept chain starts without a previous entry). The file is replaced atomically (temporary
// file, fsync, rename), so a reader sees the old record or the new one, never a mix.
//
// Thread safety: the functions share no state; the log's writer serialises its writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "chain/entry.h"

namespace velmarine::audit {

inline constexpr std::string_view kHeadRecordName = "audit-head.json";

struct LogAnchor {
  std::string file;                        // the oldest kept file
  std::optional<chain::Digest> prev_hash;  // what its first row's prev_hash must be

  bool operator==(const LogAnchor&) const = default;
};

struct HeadRecord {
  chain::Digest hash{};
  std::string file;
  size_t rows = 0;
  std::optional<LogAnchor> anchor;

  bool operator==(const HeadRecord&) const = default;
};

// The record of dir; nullopt when there is none (a log written before head records).
// Errors: "audit: read head record: %w".
Result<std::optional<HeadRecord>> ReadHeadRecord(const std::string& dir);

// Replaces the record of dir (mode 0600). Errors: "audit: write head record: %w".
Status WriteHeadRecord(const std::string& dir, const HeadRecord& record);

}  // namespace velmarine::audit
