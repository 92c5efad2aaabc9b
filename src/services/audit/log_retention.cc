#include "services/audit/log_retention.h"

#include <sys/stat.h>

#include "base/files.h"
#include "services/audit/log_files.h"

namespace velmarine::audit {
namespace {

bool OlderThan(const std::string& path, SystemTime cutoff) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  auto modified =
      std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  return modified < cutoff;
}

}  // namespace

std::optional<RetentionPlan> PlanRetention(const std::string& dir, const std::vector<FileStart>& files,
                                           std::string_view end_file, std::string_view current_name, SystemTime now,
                                           std::chrono::system_clock::duration max_age) {
  if (files.empty()) return std::nullopt;
  const SystemTime cutoff = now - max_age;
  const std::string_view newest_day = AuditLogDateKey(files.back().name);
  const std::string_view end_day = AuditLogDateKey(end_file);
  const std::string_view current_day = AuditLogDateKey(current_name);
  // Index of the first file to keep: the start of the latest day that can begin the
  // kept chain, with every day before it expired.
  size_t keep = 0;
  for (size_t day_start = 0; day_start < files.size();) {
    std::string_view day = AuditLogDateKey(files[day_start].name);
    if (day == newest_day || day == end_day || day == current_day) break;
    size_t next = day_start;
    bool expired = true;
    for (; next < files.size() && AuditLogDateKey(files[next].name) == day; ++next) {
      expired = expired && OlderThan(JoinPath(dir, files[next].name), cutoff);
    }
    if (!expired) break;
    // Cut only where the chain was intact, so the kept part verifies from the anchor
    // alone; a day inside damage waits until the damage itself expires.
    if (files[next].clean) keep = next;
    day_start = next;
  }
  if (keep == 0) return std::nullopt;
  RetentionPlan plan;
  for (size_t i = 0; i < keep; ++i) plan.remove.push_back(files[i].name);
  plan.anchor = {.file = files[keep].name, .prev_hash = files[keep].prev};
  return plan;
}

}  // namespace velmarine::audit
