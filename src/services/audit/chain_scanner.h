// Reads the audit files of a directory back as one hash chain, row by row, without
// holding more than one file chunk (and one row) in memory.
//
// Files are taken in chain order (log_files.h); lines end at "\n" (a "\r" before it is
// dropped, a last line without "\n" counts); every line must be a chained row (a JSON
// object with "prev_hash", audit_row.h). A line that is not is handed out with its
// error, never skipped, so that whoever verifies sees it. Thread safety: none; one
// scanner per reading.
#pragma once

#include <algorithm>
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

// One line of the log as read: where it is, and the chain entry it gives (Type = the
// row's event, Payload = its hashed payload, PrevHash = its prev_hash) or the reason it
// gives none.
struct ScannedRow {
  RowLocation at;
  size_t file_index = 0;  // into ChainScanner::files()
  Result<chain::Entry> entry;
  std::string content;  // the row's "content" member, for rows that explain themselves
};

class ChainScanner {
 public:
  // Lists the audit files of dir. Errors: "audit: locate log files: %w".
  static Result<std::unique_ptr<ChainScanner>> Open(const std::string& dir, ScanOptions options = {});
  ~ChainScanner();
  ChainScanner(const ChainScanner&) = delete;
  ChainScanner& operator=(const ChainScanner&) = delete;

  // The next line, or nullopt after the last. Its error, when it gives no entry:
  // "audit: decode log row: %w" or "audit: decode chained row: %w" for the line (reading
  // goes on with the next one); "audit: read log entries %s: %w" (a file that cannot be
  // opened: line 0, or read) and "audit: scan log rows in %s: %w" (a line longer than
  // max_row_bytes), after which the rest of that file is skipped.
  std::optional<ScannedRow> Next();

  // Starts the reading at files()[file_index] instead of the first file; call before Next.
  void SkipTo(size_t file_index) { next_file_ = std::max(next_file_, std::min(file_index, files_.size())); }

  const std::vector<std::string>& files() const { return files_; }

 private:
  class LineReader;
  ChainScanner(std::string dir, std::vector<std::string> files, ScanOptions options);

  std::string dir_;
  std::vector<std::string> files_;
  ScanOptions options_;
  size_t next_file_ = 0;
  size_t file_index_ = 0;
  std::unique_ptr<LineReader> reader_;
  AuditRowDecoder decoder_;
  RowLocation location_;
};

// Every chained entry of dir in chain order (the whole chain in memory). The error of the
// first line that gives no entry fails the reading.
Result<std::vector<chain::Entry>> ReadChainEntries(const std::string& dir, ScanOptions options = {});

}  // namespace velmarine::audit
