// One audit record as handed to the logger, and the canonical JSON its hash covers when
// it brings no payload of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::audit {

// Fields in row order; each comment gives the JSON key. A plain string or integer is left
// out of the hashed payload when empty or zero; an optional one when absent (a present
// empty value is kept).
struct AuditEntry {
  std::string event;                          // "event"
  std::string session_id;                     // "session_id"
  std::string terminal_id;                    // "terminal_id"
  std::string content;                        // "content"
  int64_t context_lines = 0;                  // "context_lines"
  int64_t context_bytes = 0;                  // "context_bytes"
  std::map<std::string, int64_t> redactions;  // "redactions": pattern name → match count
  std::string payload;                        // "payload": canonical JSON bytes the writer brings; empty → none
  std::optional<std::string> prev_hash;       // "prev_hash": raw hash bytes of the previous entry
  std::string bundle_version;                 // "bundle_version"
  std::string key_id;                         // "key_id"
  std::string org;                            // "org"
  std::string source;                         // "source"
  std::string outcome;                        // "outcome"
  std::string resource;                       // "resource"
  std::optional<std::string> operator_id;     // "operator_id"
  std::optional<std::string> scope_provider;  // "scope_provider"
  std::optional<std::string> scope_model;     // "scope_model"
  std::optional<std::string> scope_decision;  // "scope_decision"
  std::string operator_org_id;                // "operator_org_id"
  std::optional<std::vector<std::string>> sponsorship_scope;  // "sponsorship_scope"
  std::string attribution;                                    // "attribution"
  std::optional<std::string> sponsorship_provenance;          // "sponsorship_provenance"
  std::optional<std::string> sponsorship_signing_key_id;      // "sponsorship_signing_key_id"
  std::optional<std::string> sponsorship_subject;             // "sponsorship_subject"
  std::optional<std::string> sponsorship_org_id;              // "sponsorship_org_id"
  std::optional<std::string> sponsorship_unresolved_reason;   // "sponsorship_unresolved_reason"

  bool operator==(const AuditEntry&) const = default;
};

// The canonical JSON of the entry's members other than payload and prev_hash, with the
// omission rules above: what the entry hash covers for an entry without its own payload.
// Written directly in canonical form (members sorted, canonical strings and numbers), so
// it equals what canonicalising the record's JSON gives, without a second parse.
std::string CanonicalAuditPayload(const AuditEntry& entry);

// The keys of the members that carry a value by the omission rules above, other than
// "event", "payload" and "prev_hash" ("session_id" only when not empty), in key order.
// An entry with its own payload must have none: its hash covers the event, the payload
// and prev_hash only, so any other member could be rewritten unnoticed.
std::vector<std::string_view> KeysBesidePayload(const AuditEntry& entry);

// Fails when the entry brings its own payload together with other members (see
// KeysBesidePayload): "fields beside the payload are not covered by its hash: KEY, KEY".
Status CheckPayloadAlone(const AuditEntry& entry);

}  // namespace velmarine::audit
