#include "services/audit/audit_entry.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "services/audit/json_text.h"

namespace velmarine::audit {
namespace {

// Builds an object member by member; callers add members in sorted key order.
class CanonicalObject {
 public:
  explicit CanonicalObject(std::string& out) : out_(out) { out_.push_back('{'); }
  ~CanonicalObject() { out_.push_back('}'); }
  CanonicalObject(const CanonicalObject&) = delete;
  CanonicalObject& operator=(const CanonicalObject&) = delete;

  void String(std::string_view key, std::string_view value) { AppendJsonString(Key(key), value); }
  void NonEmpty(std::string_view key, const std::string& value) {
    if (!value.empty()) String(key, value);
  }
  void Present(std::string_view key, const std::optional<std::string>& value) {
    if (value) String(key, *value);
  }
  void NonZero(std::string_view key, int64_t value) {
    if (value != 0) AppendCanonicalInteger(Key(key), value);
  }
  void Redactions(std::string_view key, const std::map<std::string, int64_t>& redactions);
  void List(std::string_view key, const std::optional<std::vector<std::string>>& list) {
    if (!list) return;
    std::string& out = Key(key);
    out.push_back('[');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendJsonString(out, (*list)[i]);
    }
    out.push_back(']');
  }

 private:
  std::string& Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    // Keys of the record are plain ASCII and need no escaping.
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
    return out_;
  }

  std::string& out_;
  bool first_ = true;
};

void CanonicalObject::Redactions(std::string_view key, const std::map<std::string, int64_t>& redactions) {
  if (redactions.empty()) return;
  std::string& out = Key(key);
  // Names are compared after repair: two names that repair to the same text are one
  // member, and the later one (in the order rows list them) wins, as a JSON reader does.
  std::vector<std::pair<std::string, int64_t>> members;
  members.reserve(redactions.size());
  for (const auto& [name, count] : redactions) members.emplace_back(RepairUtf8(name), count);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return Utf16Less(a.first, b.first); });
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, members[i].first);
    out.push_back(':');
    AppendCanonicalInteger(out, members[i].second);
  }
  out.push_back('}');
}

// Collects the keys a CanonicalObject would write, leaving out "event" and an empty
// "session_id": the members that carry a value of their own.
class KeyCollector {
 public:
  void String(std::string_view key, std::string_view value) {
    if (key != "event" && !value.empty()) keys.push_back(key);
  }
  void NonEmpty(std::string_view key, const std::string& value) {
    if (!value.empty()) keys.push_back(key);
  }
  void Present(std::string_view key, const std::optional<std::string>& value) {
    if (value) keys.push_back(key);
  }
  void NonZero(std::string_view key, int64_t value) {
    if (value != 0) keys.push_back(key);
  }
  void Redactions(std::string_view key, const std::map<std::string, int64_t>& redactions) {
    if (!redactions.empty()) keys.push_back(key);
  }
  void List(std::string_view key, const std::optional<std::vector<std::string>>& list) {
    if (list) keys.push_back(key);
  }

  std::vector<std::string_view> keys;
};

// The members of the hashed payload, in UTF-16 (here: ASCII) order of their keys, with
// the omission rules of the record; one list for writing them and for naming them.
template <typename Object>
void AddMembers(Object& object, const AuditEntry& entry) {
  object.NonEmpty("attribution", entry.attribution);
  object.NonEmpty("bundle_version", entry.bundle_version);
  object.NonEmpty("content", entry.content);
  object.NonZero("context_bytes", entry.context_bytes);
  object.NonZero("context_lines", entry.context_lines);
  object.String("event", entry.event);
  object.NonEmpty("key_id", entry.key_id);
  object.Present("operator_id", entry.operator_id);
  object.NonEmpty("operator_org_id", entry.operator_org_id);
  object.NonEmpty("org", entry.org);
  object.NonEmpty("outcome", entry.outcome);
  object.Redactions("redactions", entry.redactions);
  object.NonEmpty("resource", entry.resource);
  object.Present("scope_decision", entry.scope_decision);
  object.Present("scope_model", entry.scope_model);
  object.Present("scope_provider", entry.scope_provider);
  object.String("session_id", entry.session_id);
  object.NonEmpty("source", entry.source);
  object.Present("sponsorship_org_id", entry.sponsorship_org_id);
  object.Present("sponsorship_provenance", entry.sponsorship_provenance);
  object.List("sponsorship_scope", entry.sponsorship_scope);
  object.Present("sponsorship_signing_key_id", entry.sponsorship_signing_key_id);
  object.Present("sponsorship_subject", entry.sponsorship_subject);
  object.Present("sponsorship_unresolved_reason", entry.sponsorship_unresolved_reason);
  object.NonEmpty("terminal_id", entry.terminal_id);
}

}  // namespace

std::string CanonicalAuditPayload(const AuditEntry& entry) {
  std::string out;
  out.reserve(entry.content.size() + entry.session_id.size() + entry.terminal_id.size() + 128);
  {
    CanonicalObject object(out);
    AddMembers(object, entry);
  }
  return out;
}

std::vector<std::string_view> KeysBesidePayload(const AuditEntry& entry) {
  KeyCollector collector;
  AddMembers(collector, entry);
  return std::move(collector.keys);
}

Status CheckPayloadAlone(const AuditEntry& entry) {
  if (entry.payload.empty()) return Ok();
  std::vector<std::string_view> keys = KeysBesidePayload(entry);
  if (keys.empty()) return Ok();
  std::string names;
  for (std::string_view key : keys) {
    if (!names.empty()) names.append(", ");
    names.append(key);
  }
  return Fail("fields beside the payload are not covered by its hash: " + names);
}

}  // namespace velmarine::audit
