// Helpers shared by the audit tests: a private log directory, a settable clock and
// whole-file line access.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/time_format.h"
#include "services/audit/audit_logger.h"
#include "tests/support/temp_home.h"

namespace velmarine::audit::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Lines of a file without their "\n" (a final "\n" ends the last line).
inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadText(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  WriteText(path, text);
}

// Sets a file's modification time, the age retention goes by.
inline void SetModified(const std::string& path, SystemTime t) {
  auto since = t.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A log directory inside a private HOME and a clock the test moves by hand.
class LogDir {
 public:
  LogDir() : dir_(home_.path() + "/data/logs") {}

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The current file's name for the clock's present local date.
  std::string CurrentName() const { return "audit-" + FormatLocal(now_, "%Y-%m-%d") + ".jsonl"; }

  AuditLoggerOptions Options() {
    AuditLoggerOptions options;
    options.file.now = [this] { return now_; };
    options.file.max_bytes = max_bytes_;
    return options;
  }
  Result<std::unique_ptr<AuditLogger>> Open() { return NewAuditLogger(dir_, Options()); }

  void Advance(std::chrono::system_clock::duration d) { now_ += d; }
  SystemTime now() const { return now_; }
  void set_max_bytes(int64_t bytes) { max_bytes_ = bytes; }

 private:
  velmarine::testing::TempHome home_;
  std::string dir_;
  SystemTime now_ = std::chrono::sys_days(std::chrono::year(2025) / 6 / 30) + std::chrono::hours(12);
  int64_t max_bytes_ = int64_t{100} << 20;
};

inline std::string Hex(const chain::Digest& digest) {
  return HexEncode(digest);
}

inline AuditEntry Entry(std::string event, std::string content) {
  AuditEntry e;
  e.event = std::move(event);
  e.session_id = "0b5e0a56-4a6f-4c55-9a57-6d6f1c2f3f10";
  e.content = std::move(content);
  return e;
}

}  // namespace velmarine::audit::testing
