/*
 * Turns an AuditEntry into one JSON line and reads such a line back. AppendAuditRow writes a fixed
 * "time", "level", "msg" prefix, then the entry's members in a fixed order, leaving out empty,
 * zero or absent ones except four always-written strings and "prev_hash". AuditRowDecoder::Decode
 * parses a line with a reused simdjson DOM parser and requires an object with a "prev_hash" key.
 * It maps each known key through the Fields() table to a type-checked reader and skips unknown
 * keys. Byte members ("payload", "prev_hash") travel as Base64, and a null always reads as if the
 * key were missing or absent.
 */
#include "services/audit/audit_row.h"

#include <simdjson.h>

#include <cstring>
#include <unordered_map>
#include <utility>

#include "base/base64.h"
#include "base/format.h"
#include "services/audit/json_text.h"

namespace velmarine::audit {
namespace {

// Decode parses with realloc_if_needed false, so simdjson reads straight from the caller's buffer;
// that buffer must have at least this many readable bytes past the line's end.
static_assert(kRowPadding >= simdjson::SIMDJSON_PADDING);

using simdjson::dom::element;
using simdjson::dom::element_type;

// Byte strings are standard, padded Base64. Like Go's base64.StdEncoding, reading allows
// non-zero bits after the last byte; errors say "illegal base64 data at input byte %d".
constexpr Base64DecodeOptions kBytesDecoding{.ignore_trailing_bits = true};

// Appends ,"key": before a member's value.
std::string& Member(std::string& out, std::string_view key) {
  out.append(",\"");
  out.append(key);
  out.append("\":");
  // Returns out so the value can be appended in the same expression, as StringMember and
  // NonZeroMember do.
  return out;
}

void StringMember(std::string& out, std::string_view key, std::string_view value) {
  AppendJsonString(Member(out, key), value);
}
// An empty string is left out; the decoder leaves a missing key at the empty string, so the entry
// reads back the same.
void NonEmptyMember(std::string& out, std::string_view key, const std::string& value) {
  if (!value.empty()) StringMember(out, key, value);
}
// Only an absent optional is left out: a present empty string is still written as "", and
// ReadOptionalString reads it back as present, keeping "" apart from absent.
void PresentMember(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) StringMember(out, key, *value);
}
// Zero is left out, and ReadInteger leaves a missing key at zero, so both round-trip to the same
// value.
void NonZeroMember(std::string& out, std::string_view key, int64_t value) {
  if (value != 0) AppendInteger(Member(out, key), value);
}

// The members a row can carry, by key.
enum class Field {
  kEvent,
  kSessionId,
  kTerminalId,
  kContent,
  kContextLines,
  kContextBytes,
  kRedactions,
  kPayload,
  kPrevHash,
  kBundleVersion,
  kKeyId,
  kOrg,
  kSource,
  kOutcome,
  kResource,
  kOperatorId,
  kScopeProvider,
  kScopeModel,
  kScopeDecision,
  kOperatorOrgId,
  kSponsorshipScope,
  kAttribution,
  kSponsorshipProvenance,
  kSponsorshipSigningKeyId,
  kSponsorshipSubject,
  kSponsorshipOrgId,
  kSponsorshipUnresolvedReason,
};

// Allocated once and never freed, so the table stays usable even during static destruction. Its
// keys are views of string literals, and lookups take views into the parser's buffer.
const std::unordered_map<std::string_view, Field>& Fields() {
  static const auto* fields = new std::unordered_map<std::string_view, Field>{
      {"event", Field::kEvent},
      {"session_id", Field::kSessionId},
      {"terminal_id", Field::kTerminalId},
      {"content", Field::kContent},
      {"context_lines", Field::kContextLines},
      {"context_bytes", Field::kContextBytes},
      {"redactions", Field::kRedactions},
      {"payload", Field::kPayload},
      {"prev_hash", Field::kPrevHash},
      {"bundle_version", Field::kBundleVersion},
      {"key_id", Field::kKeyId},
      {"org", Field::kOrg},
      {"source", Field::kSource},
      {"outcome", Field::kOutcome},
      {"resource", Field::kResource},
      {"operator_id", Field::kOperatorId},
      {"scope_provider", Field::kScopeProvider},
      {"scope_model", Field::kScopeModel},
      {"scope_decision", Field::kScopeDecision},
      {"operator_org_id", Field::kOperatorOrgId},
      {"sponsorship_scope", Field::kSponsorshipScope},
      {"attribution", Field::kAttribution},
      {"sponsorship_provenance", Field::kSponsorshipProvenance},
      {"sponsorship_signing_key_id", Field::kSponsorshipSigningKeyId},
      {"sponsorship_subject", Field::kSponsorshipSubject},
      {"sponsorship_org_id", Field::kSponsorshipOrgId},
      {"sponsorship_unresolved_reason", Field::kSponsorshipUnresolvedReason},
  };
  return *fields;
}

// Names a simdjson value type as a JSON type for error messages; all three numeric kinds report
// "number".
const char* TypeName(element_type type) {
  switch (type) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  // Reached only for a type value outside the listed enumerators.
  return "value";
}

// For a string under "context_lines" the message is the quoted key followed by ": cannot use
// string as integer".
Error WrongType(std::string_view key, element value, std::string_view want) {
  return Errorf("%q: cannot use %s as %s", key, TypeName(value.type()), want);
}

// A JSON null leaves a member at its zero value, as for a row that lacks the key.
Status ReadString(std::string_view key, element value, std::string& out) {
  // Returns without touching out, so a null keeps whatever out held: the empty string of a fresh
  // AuditEntry.
  if (value.is_null()) return Ok();
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return Fail(WrongType(key, value, "string"));
  out.assign(text);
  return Ok();
}

// Null makes the member absent; any string, "" included, makes it present, mirroring
// PresentMember.
Status ReadOptionalString(std::string_view key, element value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return Ok();
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return Fail(WrongType(key, value, "string"));
  out.emplace(text);
  return Ok();
}

// Only simdjson's INT64 is accepted. simdjson types an integer above INT64_MAX as UINT64, so
// 9223372036854775808 gives "number out of range", while 3.0 is a DOUBLE and fails as "cannot use
// number as integer".
Status ReadInteger(std::string_view key, element value, int64_t& out) {
  if (value.is_null()) return Ok();
  if (value.type() != element_type::INT64) {
    if (value.type() == element_type::UINT64) return Fail(Errorf("%q: number out of range", key));
    return Fail(WrongType(key, value, "integer"));
  }
  out = value.get_int64().value_unsafe();
  return Ok();
}

// Null makes the bytes absent; a string must decode as Base64, and the decoder's error is wrapped
// with the key.
Status ReadBytes(std::string_view key, element value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return Ok();
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return Fail(WrongType(key, value, "Base64 string"));
  auto bytes = Base64Decode(text, kBytesDecoding);
  if (!bytes) return Fail(Errorf("%q: %w", key, bytes.error()));
  out = std::move(*bytes);
  return Ok();
}

// Clears first, so a second "redactions" key replaces the first instead of merging. A null count
// reads as 0, because ReadInteger leaves count untouched. A repeated name keeps its last count.
// Errors name the "redactions" key, not the inner name.
Status ReadRedactions(std::string_view key, element value, std::map<std::string, int64_t>& out) {
  out.clear();
  if (value.is_null()) return Ok();
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return Fail(WrongType(key, value, "object"));
  for (auto member : object) {
    int64_t count = 0;
    RETURN_IF_ERROR(ReadInteger(key, member.value, count));
    out[std::string(member.key)] = count;
  }
  return Ok();
}

// Null makes the list absent, and an empty array makes it present and empty, as AppendAuditRow
// writes []. A null item becomes "" through ReadString.
Status ReadStringList(std::string_view key, element value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return Ok();
  }
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) return Fail(WrongType(key, value, "array"));
  std::vector<std::string> list;
  for (element item : array) {
    std::string text;
    RETURN_IF_ERROR(ReadString(key, item, text));
    list.push_back(std::move(text));
  }
  out = std::move(list);
  return Ok();
}

Status ReadField(Field field, std::string_view key, element value, AuditEntry& entry) {
  switch (field) {
    case Field::kEvent: return ReadString(key, value, entry.event);
    case Field::kSessionId: return ReadString(key, value, entry.session_id);
    case Field::kTerminalId: return ReadString(key, value, entry.terminal_id);
    case Field::kContent: return ReadString(key, value, entry.content);
    case Field::kContextLines: return ReadInteger(key, value, entry.context_lines);
    case Field::kContextBytes: return ReadInteger(key, value, entry.context_bytes);
    case Field::kRedactions: return ReadRedactions(key, value, entry.redactions);
    // payload is not optional in the entry, so a null value and a missing key both leave it empty,
    // which AppendAuditRow then omits.
    case Field::kPayload: {
      std::optional<std::string> bytes;
      RETURN_IF_ERROR(ReadBytes(key, value, bytes));
      entry.payload = bytes.value_or(std::string());
      return Ok();
    }
    case Field::kPrevHash: return ReadBytes(key, value, entry.prev_hash);
    case Field::kBundleVersion: return ReadString(key, value, entry.bundle_version);
    case Field::kKeyId: return ReadString(key, value, entry.key_id);
    case Field::kOrg: return ReadString(key, value, entry.org);
    case Field::kSource: return ReadString(key, value, entry.source);
    case Field::kOutcome: return ReadString(key, value, entry.outcome);
    case Field::kResource: return ReadString(key, value, entry.resource);
    case Field::kOperatorId: return ReadOptionalString(key, value, entry.operator_id);
    case Field::kScopeProvider: return ReadOptionalString(key, value, entry.scope_provider);
    case Field::kScopeModel: return ReadOptionalString(key, value, entry.scope_model);
    case Field::kScopeDecision: return ReadOptionalString(key, value, entry.scope_decision);
    case Field::kOperatorOrgId: return ReadString(key, value, entry.operator_org_id);
    case Field::kSponsorshipScope: return ReadStringList(key, value, entry.sponsorship_scope);
    case Field::kAttribution: return ReadString(key, value, entry.attribution);
    case Field::kSponsorshipProvenance: return ReadOptionalString(key, value, entry.sponsorship_provenance);
    case Field::kSponsorshipSigningKeyId: return ReadOptionalString(key, value, entry.sponsorship_signing_key_id);
    case Field::kSponsorshipSubject: return ReadOptionalString(key, value, entry.sponsorship_subject);
    case Field::kSponsorshipOrgId: return ReadOptionalString(key, value, entry.sponsorship_org_id);
    case Field::kSponsorshipUnresolvedReason:
      return ReadOptionalString(key, value, entry.sponsorship_unresolved_reason);
  }
  // Reached only for a Field value outside the listed enumerators.
  return Ok();
}

}  // namespace

// "event", "session_id", "terminal_id" and "content" are written even when empty. "prev_hash" is
// always written, as null when absent, because Decode refuses any row without that key. The
// decoder ignores "time".
void AppendAuditRow(std::string& out, const AuditEntry& entry, SystemTime time) {
  out.append("{\"time\":\"");
  out.append(FormatRFC3339Nano(time));
  out.append("\",\"level\":\"INFO\",\"msg\":\"audit\"");
  StringMember(out, "event", entry.event);
  StringMember(out, "session_id", entry.session_id);
  StringMember(out, "terminal_id", entry.terminal_id);
  StringMember(out, "content", entry.content);
  NonZeroMember(out, "context_lines", entry.context_lines);
  NonZeroMember(out, "context_bytes", entry.context_bytes);
  // std::map iterates in name order, so the same redactions always serialise to the same text.
  if (!entry.redactions.empty()) {
    std::string& object = Member(out, "redactions");
    object.push_back('{');
    bool first = true;
    for (const auto& [name, count] : entry.redactions) {
      if (!first) object.push_back(',');
      first = false;
      AppendJsonString(object, name);
      object.push_back(':');
      AppendInteger(object, count);
    }
    object.push_back('}');
  }
  // Payload bytes are written as Base64 and left out when empty.
  if (!entry.payload.empty()) StringMember(out, "payload", Base64Encode(entry.payload));
  NonEmptyMember(out, "bundle_version", entry.bundle_version);
  NonEmptyMember(out, "key_id", entry.key_id);
  NonEmptyMember(out, "org", entry.org);
  NonEmptyMember(out, "source", entry.source);
  NonEmptyMember(out, "outcome", entry.outcome);
  NonEmptyMember(out, "resource", entry.resource);
  PresentMember(out, "operator_id", entry.operator_id);
  NonEmptyMember(out, "operator_org_id", entry.operator_org_id);
  if (entry.sponsorship_scope) {
    std::string& list = Member(out, "sponsorship_scope");
    list.push_back('[');
    for (size_t i = 0; i < entry.sponsorship_scope->size(); ++i) {
      if (i > 0) list.push_back(',');
      AppendJsonString(list, (*entry.sponsorship_scope)[i]);
    }
    list.push_back(']');
  }
  NonEmptyMember(out, "attribution", entry.attribution);
  PresentMember(out, "scope_provider", entry.scope_provider);
  PresentMember(out, "scope_model", entry.scope_model);
  PresentMember(out, "scope_decision", entry.scope_decision);
  PresentMember(out, "sponsorship_provenance", entry.sponsorship_provenance);
  PresentMember(out, "sponsorship_signing_key_id", entry.sponsorship_signing_key_id);
  PresentMember(out, "sponsorship_subject", entry.sponsorship_subject);
  PresentMember(out, "sponsorship_org_id", entry.sponsorship_org_id);
  PresentMember(out, "sponsorship_unresolved_reason", entry.sponsorship_unresolved_reason);
  if (entry.prev_hash) {
    StringMember(out, "prev_hash", Base64Encode(*entry.prev_hash));
  } else {
    Member(out, "prev_hash").append("null");
  }
  out.append("}\n");
}

// Keeps simdjson out of the header. One dom parser serves every Decode call, reusing its buffers,
// so a single decoder must not decode on two threads at once. Views from one parse stay valid only
// until the next, which is why Decode copies strings into the entry.
struct AuditRowDecoder::Parser {
  simdjson::dom::parser dom;
};

AuditRowDecoder::AuditRowDecoder() : parser_(std::make_unique<Parser>()) {}
AuditRowDecoder::~AuditRowDecoder() = default;

Result<AuditEntry> AuditRowDecoder::Decode(std::string_view line) {
  element root;
  // Passing false skips simdjson's copy of the line; the padding the static_assert demands makes
  // that legal.
  if (auto code = parser_->dom.parse(line.data(), line.size(), false).get(root); code != simdjson::SUCCESS) {
    return Fail(Errorf("audit: decode log row: %w", Error(simdjson::error_message(code))));
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) {
    return Fail(
        Errorf("audit: decode log row: %w", Error(Sprintf("a row is a JSON object, not %s", TypeName(root.type())))));
  }
  // Only the key's presence counts here: "prev_hash": null marks the first row of a chain, and its
  // value is checked later by ReadBytes.
  bool chained = false;
  for (auto member : object) {
    if (member.key == "prev_hash") {
      chained = true;
      break;
    }
  }
  // Skipping such a row would let a row be taken out of the chain unnoticed.
  if (!chained) return Fail(Errorf("audit: decode log row: %w", Error("the row has no \"prev_hash\"")));
  const auto& fields = Fields();
  AuditEntry entry;
  // Members are applied in row order, so a repeated key takes its last value.
  for (auto member : object) {
    auto it = fields.find(member.key);
    if (it == fields.end()) continue;  // "time", "level", "msg" and keys of other writers
    if (auto status = ReadField(it->second, member.key, member.value, entry); !status) {
      return Fail(Errorf("audit: decode chained row: %w", status.error()));
    }
  }
  // A row whose decoded entry fails CheckPayloadAlone is refused, so members outside the hashed
  // payload cannot ride along in a chained row.
  if (auto alone = CheckPayloadAlone(entry); !alone) {
    return Fail(Errorf("audit: decode chained row: %w", alone.error()));
  }
  return entry;
}

}  // namespace velmarine::audit
