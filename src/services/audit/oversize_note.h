// What stands in the log for a record too large to keep: the same record with its
// content replaced by its size and SHA-256, so the trail still shows that it happened and
// can be checked against a copy of the text kept elsewhere.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

#include "services/audit/audit_entry.h"

namespace velmarine::audit {

// The outcome member of a stand-in row.
inline constexpr std::string_view kOversizeOutcome = "content_too_large";

// entry with content "not recorded: the content of N bytes is too large for the audit
// log; its SHA-256 is HEX" (N and the hash of the content's bytes as handed to the
// logger) and outcome kOversizeOutcome.
AuditEntry OversizeNote(const AuditEntry& entry);

}  // namespace velmarine::audit
