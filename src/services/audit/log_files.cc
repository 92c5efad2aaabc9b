/*
 * Lists the audit files of a log directory and sorts them into chain order. ListAuditLogFiles
 * keeps the directory entries that match the pattern, then sorts them with AuditLogPathLess. That
 * comparison orders by AuditLogDateKey and, within one date, puts the day's current file after its
 * rotated copies.
 */
#include "services/audit/log_files.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::audit {
namespace {

constexpr std::string_view kPrefix = "audit-";
constexpr std::string_view kPattern = "audit-*.jsonl*";

// The 6 is the length of ".jsonl", so for key "2025-06-30" only "audit-2025-06-30.jsonl" matches;
// a rotated copy is longer and fails the size test.
bool IsCurrentFile(std::string_view name, std::string_view key) {
  return name.size() == kPrefix.size() + key.size() + 6 && name.starts_with(kPrefix) &&
         name.substr(kPrefix.size(), key.size()) == key && name.ends_with(".jsonl");
}

}  // namespace

std::string_view AuditLogDateKey(std::string_view name) {
  // 16 is the prefix's six bytes plus the ten of the key.
  if (name.starts_with(kPrefix) && name.size() >= 16) return name.substr(kPrefix.size(), 10);
  return name;
}

bool AuditLogPathLess(std::string_view a, std::string_view b) {
  std::string_view key_a = AuditLogDateKey(a);
  std::string_view key_b = AuditLogDateKey(b);
  if (key_a != key_b) return key_a < key_b;
  bool current_a = IsCurrentFile(a, key_a);
  bool current_b = IsCurrentFile(b, key_b);
  // Returning current_b puts the current file last: the result is true only when b is the current
  // file and a is not.
  if (current_a != current_b) return current_b;
  return a < b;
}

Result<std::vector<std::string>> ListAuditLogFiles(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return Fail(Errorf("audit: locate log files: %w", PathError("open", dir, errno)));
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* item = readdir(handle.get());
    if (item == nullptr) {
      if (errno != 0) return Fail(Errorf("audit: locate log files: %w", PathError("readdir", dir, errno)));
      break;
    }
    int match = fnmatch(kPattern.data(), item->d_name, FNM_PERIOD);
    if (match == 0) {
      names.emplace_back(item->d_name);
    } else if (match != FNM_NOMATCH) {
      return Fail(Errorf("audit: locate log files: %w", Error("syntax error in pattern")));
    }
  }
  std::sort(names.begin(), names.end(), AuditLogPathLess);
  return names;
}

}  // namespace velmarine::audit
