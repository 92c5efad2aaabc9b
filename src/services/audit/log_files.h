// The audit files of a log directory and the order in which their rows form one chain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::audit {

// Chain order of two file base names: by the date in the name ("audit-" and ten
// characters; the whole name when it is shorter than 16 characters or does not start
// with "audit-"), and within a date the day's current file "audit-DATE.jsonl" after every
// rotated copy, the others by name. Rotated copies therefore come oldest first.
bool AuditLogPathLess(std::string_view a, std::string_view b);

// The date key of a file base name, as AuditLogPathLess orders by it: the day a file's
// rows belong to, whether it is that day's current file or a rotated copy.
std::string_view AuditLogDateKey(std::string_view name);

// Base names of the entries of dir matching "audit-*.jsonl*", in chain order.
// Errors: "audit: locate log files: %w".
Result<std::vector<std::string>> ListAuditLogFiles(const std::string& dir);

}  // namespace velmarine::audit
