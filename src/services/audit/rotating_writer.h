// A file writer that moves its file aside when it grows past a size limit and deletes
// the copies it moved aside once they are older than a maximum age.
//
// The file is opened on the first write and appended to when it exists. A rotated copy
// keeps the file's name with "-" and the UTC rotation time inserted before the extension
// ("audit-2025-06-30-2025-06-30T14-05-09.123.jsonl"). New files are created with mode
// 0600, a missing directory with 0700.
//
// Thread safety: none; the owner serialises every call (AuditLogger holds its mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time_format.h"

namespace velmarine::audit {

struct RotatingWriterOptions {
  int64_t max_bytes = int64_t{100} << 20;                                     // rotate before passing this size
  std::chrono::system_clock::duration max_age = std::chrono::hours(24 * 30);  // of rotated copies
  std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

class RotatingWriter {
 public:
  RotatingWriter(std::string path, RotatingWriterOptions options);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends data (one row) whole, rotating first when it would take a non-empty file
  // past max_bytes.
  Status Write(std::string_view data);

  // Closes the file; a later Write opens it again.
  Status Close();

  const std::string& path() const { return path_; }

  // The rotated name of path for a rotation at time t.
  static std::string RotatedName(std::string_view path, SystemTime t);

 private:
  Status OpenExistingOrNew(size_t next_write);
  Status OpenNew();
  Status Rotate();
  // Deletes this file's rotated copies older than max_age; failures are only logged.
  void RemoveExpired();

  std::string path_;
  RotatingWriterOptions options_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool needs_newline_ = false;  // the existing file ended inside a line
};

}  // namespace velmarine::audit
