// Reads the audit files of a directory back as one hash chain, row by row, without
// holding more than one file chunk (and one row) in memory.
//
// Files are taken in chain order (log_files.h); lines end at "\n" (a "\r" before it is
// dropped, a last line without "\n" counts); every line must be a JSON object; rows
// without "prev_hash" are skipped. Thread safety: none; one scanner per reading.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "chain/entry.h"
#include "services/audit/audit_row.h"

namespace velmarine::audit {

// Where a row came from: a file's base name and its 1-based line number.
struct RowLocation {
  std::string file;
  size_t line = 0;
};

struct ScanOptions {
  size_t chunk_bytes = size_t{1} << 20;  // bytes read from a file at a time
  size_t max_row_bytes = kMaxRowBytes;   // longer lines fail the reading
};

class ChainScanner {
 public:
  // Lists the audit files of dir. Errors: "audit: locate log files: %w".
  static Result<std::unique_ptr<ChainScanner>> Open(const std::string& dir, ScanOptions options = {});
  ~ChainScanner();
  ChainScanner(const ChainScanner&) = delete;
  ChainScanner& operator=(const ChainScanner&) = delete;

  // The next chained entry (Type = the row's event, Payload = its hashed payload,
  // PrevHash = its prev_hash), or nullopt after the last. Errors:
  // "audit: read log entries %s: %w", "audit: scan log rows in %s: %w",
  // "audit: decode log row: %w", "audit: decode chained row: %w".
  Result<std::optional<chain::Entry>> Next();

  // The row last returned or the one that failed.
  const RowLocation& location() const { return location_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  class LineReader;
  ChainScanner(std::string dir, std::vector<std::string> files, ScanOptions options);

  std::string dir_;
  std::vector<std::string> files_;
  ScanOptions options_;
  size_t next_file_ = 0;
  std::unique_ptr<LineReader> reader_;
  AuditRowDecoder decoder_;
  RowLocation location_;
};

// Every chained entry of dir in chain order (the whole chain in memory).
Result<std::vector<chain::Entry>> ReadChainEntries(const std::string& dir, ScanOptions options = {});

}  // namespace velmarine::audit
