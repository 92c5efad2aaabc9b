#include "services/audit/head_record.h"

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/format.h"
#include "services/audit/digest_hex.h"

namespace velmarine::audit {
namespace {

using Json = nlohmann::ordered_json;

Json DigestJson(const std::optional<chain::Digest>& digest) {
  return digest ? Json(DigestHex(*digest)) : Json(nullptr);
}

Result<std::string> Text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return Fail(Sprintf("%q is missing or not a string", key));
  return it->get<std::string>();
}

Result<chain::Digest> Digest(const Json& object, const char* key) {
  ASSIGN_OR_RETURN(std::string text, Text(object, key));
  auto digest = ParseDigestHex(text);
  if (!digest) return Fail(Sprintf("%q is not a SHA-256 hash in hexadecimal", key));
  return *digest;
}

Result<HeadRecord> Parse(const std::string& text) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return Fail("not a JSON object");
  HeadRecord record;
  ASSIGN_OR_RETURN(record.hash, Digest(json, "hash"));
  ASSIGN_OR_RETURN(record.file, Text(json, "file"));
  auto rows = json.find("rows");
  if (rows == json.end() || !rows->is_number_unsigned()) return Fail("\"rows\" is missing or not a count");
  record.rows = rows->get<size_t>();
  if (auto anchor = json.find("anchor"); anchor != json.end() && !anchor->is_null()) {
    if (!anchor->is_object()) return Fail("\"anchor\" is not an object");
    LogAnchor kept;
    ASSIGN_OR_RETURN(kept.file, Text(*anchor, "file"));
    if (auto prev = anchor->find("prev_hash"); prev != anchor->end() && !prev->is_null()) {
      ASSIGN_OR_RETURN(kept.prev_hash, Digest(*anchor, "prev_hash"));
    }
    record.anchor = std::move(kept);
  }
  return record;
}

}  // namespace

Result<std::optional<HeadRecord>> ReadHeadRecord(const std::string& dir) {
  auto text = ReadFile(JoinPath(dir, kHeadRecordName));
  if (!text) {
    if (text.error().Is(kNotFound)) return std::optional<HeadRecord>();
    return Fail(Errorf("audit: read head record: %w", text.error()));
  }
  auto record = Parse(*text);
  if (!record) return Fail(Errorf("audit: read head record: %w", record.error()));
  return std::optional<HeadRecord>(std::move(*record));
}

Status WriteHeadRecord(const std::string& dir, const HeadRecord& record) {
  Json json = Json::object();
  json["hash"] = DigestHex(record.hash);
  json["file"] = record.file;
  json["rows"] = record.rows;
  if (record.anchor)
    json["anchor"] = {{"file", record.anchor->file}, {"prev_hash", DigestJson(record.anchor->prev_hash)}};
  std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto written = WriteFileAtomic(JoinPath(dir, kHeadRecordName), text, 0600); !written) {
    return Fail(Errorf("audit: write head record: %w", written.error()));
  }
  return Ok();
}

}  // namespace velmarine::audit
