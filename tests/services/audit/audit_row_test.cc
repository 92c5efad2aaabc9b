/*
 * Checks how an AuditEntry is spelled as a log row by AppendAuditRow, as a hashed canonical
 * payload by CanonicalAuditPayload, and read back by AuditRowDecoder. FullEntry and TrickyEntries
 * feed several tests, so the same awkward strings and numbers reach the writer, the canonical form
 * and the decoder. CanonicalAuditPayload is compared against a record built with nlohmann and
 * passed through verify::Canonicalize. The decoder tests hand Decode a view whose buffer has
 * kRowPadding extra bytes after its end. They check both the round trip and the exact wording of
 * each rejection.
 */
#include "services/audit/audit_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/utf8.h"
#include "services/audit/audit_entry.h"
#include "services/audit/json_text.h"
#include "verify/canonical_json.h"

namespace velmarine::audit {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every member set, each optional present.
AuditEntry FullEntry() {
  // operator_id is set to an empty string so the row shows that an optional which is present but
  // empty is still written.
  AuditEntry e;
  e.event = "user_message";
  e.session_id = "6f1c0d3e-7b8a-4c2d-9e0f-1a2b3c4d5e6f";
  e.terminal_id = "ssh:1234";
  // Holds a quote, newline, tab and backslash, which the row escapes, plus <&> and a multi-byte
  // UTF-8 character, which the row leaves raw.
  e.content = "line \"one\"\n\ttab \\ <&> caf\xc3\xa9";
  e.context_lines = 12;
  e.context_bytes = 345;
  e.redactions = {{"aws_access_key", 2}, {"github_token", 1}};
  e.payload = R"({"a":1})";
  // Three raw bytes that are not text, so the row must encode them; the expected row shows "AQID".
  e.prev_hash = std::string("\x01\x02\x03", 3);
  e.bundle_version = "7";
  e.key_id = "k1";
  e.org = "acme";
  e.source = "src";
  e.outcome = "ok";
  e.resource = "res";
  e.operator_id = "";
  e.scope_provider = "openai";
  e.scope_model = "gpt";
  e.scope_decision = "allowed";
  e.operator_org_id = "oo";
  e.sponsorship_scope = std::vector<std::string>{"x", "y"};
  e.attribution = "at";
  e.sponsorship_provenance = "p";
  e.sponsorship_signing_key_id = "sk";
  e.sponsorship_subject = "sub";
  e.sponsorship_org_id = "so";
  e.sponsorship_unresolved_reason = "r";
  return e;
}

// The row with its time member cut out (checked for form on its own).
std::string RowWithoutTime(const AuditEntry& entry) {
  // Stamps the row with the current time, so the time member cannot be compared exactly and is
  // matched by pattern instead.
  std::string row;
  AppendAuditRow(row, entry, std::chrono::system_clock::now());
  std::smatch match;
  // The pattern accepts seconds with an optional fraction of one to nine digits, then either Z or
  // a ±hh:mm offset, and includes the comma that follows.
  static const std::regex kTime(R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)",)re");
  EXPECT_TRUE(std::regex_search(row, match, kTime)) << row;
  // Drops the whole matched prefix and puts back the brace, so {"time":"...","level":... becomes
  // {"level":....
  return "{" + row.substr(static_cast<size_t>(match.length(0)));
}

TEST(AuditRow, WritesMembersInFixedOrder) {
  // The order is the writer's own, not the order of assignment in FullEntry: operator_org_id,
  // sponsorship_scope and attribution come before the scope_* members, and prev_hash comes last.
  // Payload bytes appear base64-encoded, and the row ends with a newline.
  EXPECT_EQ(RowWithoutTime(FullEntry()),
            R"({"level":"INFO","msg":"audit","event":"user_message",)"
            R"("session_id":"6f1c0d3e-7b8a-4c2d-9e0f-1a2b3c4d5e6f","terminal_id":"ssh:1234",)"
            R"("content":"line \"one\"\n\ttab \\ <&> caf)"
            "\xc3\xa9"
            R"(","context_lines":12,"context_bytes":345,"redactions":{"aws_access_key":2,"github_token":1},)"
            R"("payload":"eyJhIjoxfQ==","bundle_version":"7","key_id":"k1","org":"acme","source":"src",)"
            R"("outcome":"ok","resource":"res","operator_id":"","operator_org_id":"oo",)"
            R"("sponsorship_scope":["x","y"],"attribution":"at","scope_provider":"openai","scope_model":"gpt",)"
            R"("scope_decision":"allowed","sponsorship_provenance":"p","sponsorship_signing_key_id":"sk",)"
            R"("sponsorship_subject":"sub","sponsorship_org_id":"so","sponsorship_unresolved_reason":"r",)"
            R"("prev_hash":"AQID"})"
            "\n");
}

TEST(AuditRow, KeepsAlwaysPresentMembersOfAnEmptyEntry) {
  // Only event and session_id are set, so this shows the members the row always writes.
  // terminal_id and content are written as "" and a missing prev_hash as null, while zero counts,
  // empty redactions and unset optionals disappear.
  AuditEntry e;
  e.event = "session_start";
  e.session_id = "s";
  EXPECT_EQ(RowWithoutTime(e),
            R"({"level":"INFO","msg":"audit","event":"session_start","session_id":"s","terminal_id":"","content":"",)"
            R"("prev_hash":null})"
            "\n");
}

// Entries whose strings and numbers exercise every spelling rule.
std::vector<AuditEntry> TrickyEntries() {
  // The plain entry has only the always-present members. The second entry is FullEntry with its
  // payload cleared, since CanonicalizedRecord models the members alone.
  std::vector<AuditEntry> entries;
  AuditEntry plain;
  plain.event = "session_end";
  plain.session_id = "s";
  entries.push_back(plain);
  entries.push_back(FullEntry());
  entries.back().payload.clear();

  AuditEntry odd;
  odd.event = "ai_response";
  odd.session_id = "s";
  // Control bytes, DEL, an embedded NUL, a lone 0xff, a truncated three-byte sequence and U+2028,
  // each of which must be escaped or repaired consistently.
  static constexpr char kOdd[] = "ctl \x01\x1f\x7f nul\0 bad\xff\xe2\x82 sep\xe2\x80\xa8 end";
  // The explicit length keeps the embedded NUL; only the array's terminating NUL is dropped.
  odd.content = std::string(kOdd, sizeof kOdd - 1);
  // A negative count is still non-zero, so it is kept in both the row and the canonical form.
  odd.context_lines = -3;
  odd.context_bytes = (int64_t{1} << 53) + 1;  // not exact as a double
  // U+FB33 sorts after U+1D11E in UTF-16 order, before it in code point order.
  odd.redactions = {{"\xef\xac\xb3", 1}, {"\xf0\x9d\x84\x9e", 2}, {"b", 3}, {"a", 4}, {"aa", 5}};
  // Present but empty, unlike an unset optional, so each must still be written.
  odd.sponsorship_scope = std::vector<std::string>{};
  odd.scope_model = "";
  entries.push_back(odd);

  AuditEntry clash;  // two names that repair to the same text
  clash.event = "e";
  // After repair both keys are the same string, and in CanonicalizedRecord the later-iterated
  // value overwrites the earlier one. CanonicalAuditPayload must settle the clash the same way.
  clash.redactions = {{"\xfe", 1}, {"\xff", 2}};
  entries.push_back(clash);
  return entries;
}

// The record written independently with a general JSON writer, then canonicalised.
std::string CanonicalizedRecord(const AuditEntry& e) {
  // ordered_json keeps insertion order, and Canonicalize then imposes its own. Every string goes
  // through RepairUtf8 first, because nlohmann's dump throws on invalid UTF-8 by default. Payload,
  // prev_hash, time, level and msg are left out, so the expected canonical payload holds only
  // these members.
  nlohmann::ordered_json j;
  j["event"] = RepairUtf8(e.event);
  j["session_id"] = RepairUtf8(e.session_id);
  // Plain text members are included only when non-empty.
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = RepairUtf8(v);
  };
  // Optionals are included whenever present, even as "".
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = RepairUtf8(*v);
  };
  text("terminal_id", e.terminal_id);
  text("content", e.content);
  if (e.context_lines != 0) j["context_lines"] = e.context_lines;
  // dump writes every digit of 2^53+1, so whatever Canonicalize makes of such a number is what
  // CanonicalAuditPayload must produce too.
  if (e.context_bytes != 0) j["context_bytes"] = e.context_bytes;
  if (!e.redactions.empty()) {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    for (const auto& [k, v] : e.redactions) r[RepairUtf8(k)] = v;
    j["redactions"] = r;
  }
  text("bundle_version", e.bundle_version);
  text("key_id", e.key_id);
  text("org", e.org);
  text("source", e.source);
  text("outcome", e.outcome);
  text("resource", e.resource);
  optional("operator_id", e.operator_id);
  optional("scope_provider", e.scope_provider);
  optional("scope_model", e.scope_model);
  optional("scope_decision", e.scope_decision);
  text("operator_org_id", e.operator_org_id);
  if (e.sponsorship_scope) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : *e.sponsorship_scope) list.push_back(RepairUtf8(s));
    j["sponsorship_scope"] = list;
  }
  text("attribution", e.attribution);
  optional("sponsorship_provenance", e.sponsorship_provenance);
  optional("sponsorship_signing_key_id", e.sponsorship_signing_key_id);
  optional("sponsorship_subject", e.sponsorship_subject);
  optional("sponsorship_org_id", e.sponsorship_org_id);
  optional("sponsorship_unresolved_reason", e.sponsorship_unresolved_reason);
  auto canonical = verify::Canonicalize(j.dump());
  // gtest streams the message only on failure, so error() is called only when there is no value;
  // value_or then yields "".
  EXPECT_TRUE(canonical.has_value()) << canonical.error().message();
  return canonical.value_or("");
}

// The second half re-canonicalizes the direct output and expects no change, which shows it is
// already in canonical form.
TEST(CanonicalAuditPayload, EqualsCanonicalizedRecord) {
  for (const auto& e : TrickyEntries()) {
    std::string direct = CanonicalAuditPayload(e);
    EXPECT_EQ(direct, CanonicalizedRecord(e));
    auto again = verify::Canonicalize(direct);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, direct);
  }
}

// Unlike the row, empty terminal_id and content are dropped here, and keys come out sorted.
// session_id stays although empty, and the empty scope_provider and sponsorship_scope stay because
// they are present.
TEST(CanonicalAuditPayload, LeavesOutEmptyMembersButKeepsPresentOptionals) {
  AuditEntry e;
  e.event = "user_message";
  e.session_id = "";
  e.scope_provider = "";
  e.scope_model = "m";
  e.scope_decision = "allowed";
  e.sponsorship_scope = std::vector<std::string>{};
  EXPECT_EQ(CanonicalAuditPayload(e),
            R"({"event":"user_message","scope_decision":"allowed","scope_model":"m","scope_provider":"",)"
            R"("session_id":"","sponsorship_scope":[]})");
}

TEST(AuditRowDecoder, ReadsBackWhatWasWritten) {
  // One decoder is reused for every row, so no state may leak from one Decode call to the next.
  AuditRowDecoder decoder;
  for (auto e : TrickyEntries()) {
    std::string row;
    AppendAuditRow(row, e, std::chrono::system_clock::now());
    // The newline is removed so the decoder sees exactly one JSON value.
    row.pop_back();  // "\n"
    std::string padded = row + std::string(kRowPadding, ' ');
    // The view ends at the row, and the spaces lie in memory past its end.
    auto decoded = decoder.Decode(std::string_view(padded).substr(0, row.size()));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // Strings come back repaired; the hashed payload is the same as for the original.
    EXPECT_EQ(CanonicalAuditPayload(*decoded), CanonicalAuditPayload(e));
    EXPECT_EQ(decoded->prev_hash, e.prev_hash);
    EXPECT_EQ(decoded->payload, e.payload);
    // Content comes back as its repaired form, not the original bytes, while prev_hash and payload
    // come back byte for byte.
    EXPECT_EQ(decoded->content, RepairUtf8(e.content));
  }
}

struct DecodeCase {
  std::string line;
  std::string error_prefix;  // empty: decodes
  // When whole is false, the message must start with the prefix and carry some detail after it.
  bool whole = false;        // error_prefix is the whole message
};

TEST(AuditRowDecoder, ReportsMalformedRows) {
  // Malformed JSON, a non-object value, trailing values and a missing prev_hash fail as "decode
  // log row". Wrong member types, bad base64, an out-of-range number and members beside a payload
  // fail as "decode chained row". Members at empty or null values, as well as unknown members, are
  // accepted.
  const DecodeCase cases[] = {
      {"", "audit: decode log row: "},
      {"   ", "audit: decode log row: "},
      {"{\"event\":\"a\",", "audit: decode log row: "},
      {"[1,2]", "audit: decode log row: "},
      {"\"text\"", "audit: decode log row: "},
      {"{} {}", "audit: decode log row: "},
      // Rows without prev_hash were once skipped, which let a row leave the chain unseen.
      {"{\"content\":5}", "audit: decode log row: the row has no \"prev_hash\"", true},
      {"{\"time\":\"t\",\"level\":\"INFO\",\"msg\":\"hello\"}", "audit: decode log row: the row has no \"prev_hash\"",
       true},
      // A payload's hash covers nothing beside it.
      {"{\"prev_hash\":null,\"payload\":\"e30=\",\"content\":\"x\"}",
       "audit: decode chained row: fields beside the payload are not covered by its hash: content", true},
      {"{\"prev_hash\":null,\"payload\":\"e30=\",\"session_id\":\"s\",\"redactions\":{\"a\":1}}",
       "audit: decode chained row: fields beside the payload are not covered by its hash: redactions, session_id",
       true},
      {"{\"prev_hash\":null,\"payload\":\"e30=\",\"scope_model\":\"\"}",
       "audit: decode chained row: fields beside the payload are not covered by its hash: scope_model", true},
      // Members at their empty values carry nothing the hash leaves out.
      {"{\"prev_hash\":null,\"event\":\"e\",\"payload\":\"e30=\",\"session_id\":\"\",\"content\":\"\","
       "\"context_lines\":0,\"redactions\":{},\"operator_id\":null}",
       ""},
      {"{\"prev_hash\":null,\"content\":5}", "audit: decode chained row: "},
      {"{\"prev_hash\":null,\"context_lines\":1.5}", "audit: decode chained row: "},
      {"{\"prev_hash\":null,\"context_bytes\":18446744073709551615}", "audit: decode chained row: "},
      {"{\"prev_hash\":\"not base64!\"}", "audit: decode chained row: "},
      {"{\"prev_hash\":\"QUJD\",\"payload\":\"QUJ\"}", "audit: decode chained row: "},
      {"{\"prev_hash\":null,\"redactions\":{\"a\":\"1\"}}", "audit: decode chained row: "},
      {"{\"prev_hash\":null,\"sponsorship_scope\":\"x\"}", "audit: decode chained row: "},
      {"{\"prev_hash\":null,\"event\":\"e\",\"unknown\":[1,{\"x\":null}]}", ""},
      {"{\"prev_hash\":null,\"content\":null,\"operator_id\":null}", ""},
  };
  AuditRowDecoder decoder;
  for (const auto& c : cases) {
    // NUL padding here, where the other tests use spaces, so the decoder must not depend on what
    // follows the view.
    std::string padded = c.line + std::string(kRowPadding, '\0');
    auto decoded = decoder.Decode(std::string_view(padded).substr(0, c.line.size()));
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.line << ": " << decoded.error().message();
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.line;
      if (c.whole) {
        EXPECT_EQ(decoded.error().message(), c.error_prefix) << c.line;
      } else {
        EXPECT_THAT(decoded.error().message(), StartsWith(c.error_prefix)) << c.line;
        // Requires a message strictly longer than the prefix.
        EXPECT_GT(decoded.error().message().size(), c.error_prefix.size()) << c.line;
      }
    }
  }
}

TEST(AuditRowDecoder, LaterDuplicateMemberWins) {
  // The duplicate content members sit on either side of prev_hash, so the later one wins by
  // position in the row.
  std::string line = R"({"content":"old","prev_hash":null,"content":"new"})";
  std::string padded = line + std::string(kRowPadding, ' ');
  AuditRowDecoder decoder;
  auto decoded = decoder.Decode(std::string_view(padded).substr(0, line.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->content, "new");
}

TEST(AuditEntry, NamesEveryMemberThatWouldSitBesideAPayloadUnhashed) {
  // Lists, sorted, every member set on FullEntry except event, payload and prev_hash. operator_id
  // is included though empty, because a present optional counts.
  EXPECT_THAT(KeysBesidePayload(FullEntry()),
              ::testing::ElementsAre("attribution", "bundle_version", "content", "context_bytes", "context_lines",
                                     "key_id", "operator_id", "operator_org_id", "org", "outcome", "redactions",
                                     "resource", "scope_decision", "scope_model", "scope_provider", "session_id",
                                     "source", "sponsorship_org_id", "sponsorship_provenance", "sponsorship_scope",
                                     "sponsorship_signing_key_id", "sponsorship_subject",
                                     "sponsorship_unresolved_reason", "terminal_id"));
  AuditEntry bare;
  bare.event = "custom";
  bare.payload = "{}";
  // An entry with only event and payload has nothing beside the payload, so CheckPayloadAlone
  // succeeds.
  EXPECT_TRUE(KeysBesidePayload(bare).empty());
  EXPECT_TRUE(CheckPayloadAlone(bare).has_value());
  bare.sponsorship_scope = std::vector<std::string>{};
  // Presence alone makes sponsorship_scope count, even when the list is empty. The message carries
  // no "audit: decode chained row:" prefix, which the decoder adds.
  EXPECT_EQ(CheckPayloadAlone(bare).error().message(),
            "fields beside the payload are not covered by its hash: sponsorship_scope");
}

}  // namespace
}  // namespace velmarine::audit
