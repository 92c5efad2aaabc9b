// A file writer that moves its file aside when it grows past a size limit.
//
// The file is opened on the first write and appended to when it exists. A rotated copy
// keeps the file's name with "-" and the UTC rotation time inserted before the extension
// ("audit-2025-06-30-2025-06-30T14-05-09.123.jsonl"). New files are created with mode
// 0600, a missing directory with 0700. A file is flushed to disk before it is moved
// aside, and the directory after, so a rotation survives a crash of the machine.
// Removing old copies is the owner's business (log_retention.h).
//
// Thread safety: none; the owner serialises every call (AuditLogger holds its mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time_format.h"

namespace velmarine::audit {

struct RotatingWriterOptions {
  int64_t max_bytes = int64_t{100} << 20;  // rotate before passing this size
  std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

class RotatingWriter {
 public:
  RotatingWriter(std::string path, RotatingWriterOptions options);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends data (one row) whole, rotating first when it would take a non-empty file
  // past max_bytes. Returns the base name the file was moved to when it rotated.
  Result<std::optional<std::string>> Write(std::string_view data);

  // Flushes what was written to disk; nothing to do while no file is open.
  Status Sync();

  // Moves a non-empty file aside under its rotated name (returned) without adding to it,
  // so that the next Write starts a new file. Nothing moves when there is no such file.
  Result<std::optional<std::string>> StartNewFile();

  // Closes the file; a later Write opens it again.
  Status Close();

  const std::string& path() const { return path_; }

  // The rotated name of path for a rotation at time t.
  static std::string RotatedName(std::string_view path, SystemTime t);

 private:
  // Both return the rotated name when an existing file was moved aside.
  Result<std::optional<std::string>> OpenExistingOrNew(size_t next_write);
  Result<std::optional<std::string>> OpenNew();
  Result<std::optional<std::string>> Rotate();
  // Renames the file to its rotated name for now; returns that base name.
  Result<std::string> MoveAside();

  std::string path_;
  RotatingWriterOptions options_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool needs_newline_ = false;  // the existing file ended inside a line
};

}  // namespace velmarine::audit
