// Which old audit files may go: whole days at the front of the chain, never a part of a
// day, never the day that holds the chain's end or the day of the current file, and only
// where the chain was intact, so that what is kept still verifies from the anchor
// (head_record.h) the removal leaves.
//
// Thread safety: pure planning; the log's writer runs it under its lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time_format.h"
#include "services/audit/chain_verifier.h"
#include "services/audit/head_record.h"

namespace velmarine::audit {

struct RetentionPlan {
  std::vector<std::string> remove;  // base names, in chain order
  LogAnchor anchor;                 // the first kept file and the hash it continues from
};

// Plans the removal of the days of files (chain order, as CheckLogDirectory found them)
// whose every file was last modified more than max_age before now; nullopt when none
// expires. end_file holds the chain's last entry and current_name is the file the writer
// appends to: their days stay, and so does the last day. Files that cannot be looked at
// count as recent.
std::optional<RetentionPlan> PlanRetention(const std::string& dir, const std::vector<FileStart>& files,
                                           std::string_view end_file, std::string_view current_name, SystemTime now,
                                           std::chrono::system_clock::duration max_age);

}  // namespace velmarine::audit
