#include "services/llm/policy/policy_bundle.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/format.h"

namespace velmarine::llm::policy {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Reads a fixed-width decimal field of an RFC 3339 text, or throws.
int Digits(std::string_view text, size_t pos, size_t width) {
  int value = 0;
  if (pos + width > text.size()) throw std::runtime_error("time too short");
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + width, value);
  if (ec != std::errc() || end != text.data() + pos + width) throw std::runtime_error("bad digits in time");
  return value;
}

void Expect(std::string_view text, size_t pos, char c) {
  if (pos >= text.size() || (text[pos] != c && !(c == 'T' && text[pos] == 't'))) {
    throw std::runtime_error("malformed time " + Quote(text));
  }
}

// "2006-01-02T15:04:05.999999999Z07:00" as RFC 3339 writes it.
SystemTime ParseTime(std::string_view text) {
  using namespace std::chrono;
  Expect(text, 4, '-');
  Expect(text, 7, '-');
  Expect(text, 10, 'T');
  Expect(text, 13, ':');
  Expect(text, 16, ':');
  const year_month_day date{year(Digits(text, 0, 4)), month(static_cast<unsigned>(Digits(text, 5, 2))),
                            day(static_cast<unsigned>(Digits(text, 8, 2)))};
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) throw std::runtime_error("time out of range");
  nanoseconds fraction{0};
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    int64_t scale = 100000000;
    ++pos;
    const size_t start = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
    }
    if (pos == start) throw std::runtime_error("malformed time " + Quote(text));
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    Expect(text, pos + 3, ':');
    offset = minutes(sign * (Digits(text, pos + 1, 2) * 60 + Digits(text, pos + 4, 2)));
    pos += 6;
  } else {
    throw std::runtime_error("time without zone " + Quote(text));
  }
  if (pos != text.size()) throw std::runtime_error("malformed time " + Quote(text));
  const auto utc = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction - offset;
  return time_point_cast<SystemTime::duration>(utc);
}

// Field access over the two document models, so one decoder serves both.
bool Has(const json& node, const char* key) {
  return node.is_object() && node.contains(key) && !node.at(key).is_null();
}
bool Has(const YAML::Node& node, const char* key) {
  return node.IsMap() && node[key] && !node[key].IsNull();
}
template <typename T>
void Get(const json& node, const char* key, T& out) {
  if (Has(node, key)) node.at(key).get_to(out);
}
template <typename T>
void Get(const YAML::Node& node, const char* key, T& out) {
  if (Has(node, key)) out = node[key].template as<T>();
}
json Child(const json& node, const char* key) {
  return node.at(key);
}
YAML::Node Child(const YAML::Node& node, const char* key) {
  return node[key];
}
template <typename Node, typename F>
void EachItem(const Node& list, F&& visit) {
  if constexpr (std::is_same_v<Node, json>) {
    if (!list.is_array()) throw std::runtime_error("statements must be a list");
  } else {
    if (!list.IsSequence()) throw std::runtime_error("statements must be a list");
  }
  for (const auto& item : list) visit(Node(item));
}

template <typename Node>
std::optional<SystemTime> GetTime(const Node& node, const char* key) {
  if (!Has(node, key)) return std::nullopt;
  std::string text;
  Get(node, key, text);
  return ParseTime(text);
}

template <typename Node>
PolicyBundle Decode(const Node& root, bool read_key_id) {
  PolicyBundle b;
  Get(root, "schema_version", b.schema_version);
  Get(root, "version", b.version);
  if (auto t = GetTime(root, "issued_at")) b.issued_at = *t;
  b.expires_at = GetTime(root, "expires_at");
  Get(root, "org", b.org);
  Get(root, "default_allow", b.default_allow);
  if (Has(root, "statements")) {
    EachItem(Child(root, "statements"), [&](const Node& item) {
      PolicyStatement s;
      Get(item, "action", s.action);
      Get(item, "effect", s.effect);
      Get(item, "resource", s.resource);
      b.statements.push_back(std::move(s));
    });
  }
  if (Has(root, "egress")) {
    const Node node = Child(root, "egress");
    EgressPolicy e;
    Get(node, "mode", e.mode);
    Get(node, "base_urls", e.base_urls);
    b.egress = std::move(e);
  }
  if (Has(root, "forwarding")) {
    const Node node = Child(root, "forwarding");
    ForwardingSettings f;
    Get(node, "endpoint", f.endpoint);
    Get(node, "bearer_token_ref", f.bearer_token_ref);
    Get(node, "batch_size", f.batch_size);
    Get(node, "flush_interval", f.flush_interval);
    Get(node, "retry_max", f.retry_max);
    Get(node, "enabled", f.enabled);
    b.forwarding = std::move(f);
  }
  Get(root, "catalog_source", b.catalog_source);
  if (read_key_id) Get(root, "key_id", b.key_id);
  return b;
}

}  // namespace

std::string BundleToJSON(const PolicyBundle& bundle) {
  ordered_json out;
  out["schema_version"] = bundle.schema_version;
  out["version"] = bundle.version;
  out["issued_at"] = FormatRFC3339NanoUTC(bundle.issued_at);
  if (bundle.expires_at) out["expires_at"] = FormatRFC3339NanoUTC(*bundle.expires_at);
  out["org"] = bundle.org;
  out["default_allow"] = bundle.default_allow;
  ordered_json statements = ordered_json::array();
  for (const PolicyStatement& s : bundle.statements) {
    statements.push_back({{"action", s.action}, {"effect", s.effect}, {"resource", s.resource}});
  }
  out["statements"] = std::move(statements);
  if (bundle.egress) out["egress"] = {{"mode", bundle.egress->mode}, {"base_urls", bundle.egress->base_urls}};
  if (bundle.forwarding) {
    const ForwardingSettings& f = *bundle.forwarding;
    ordered_json fwd;
    fwd["endpoint"] = f.endpoint;
    fwd["bearer_token_ref"] = f.bearer_token_ref;
    if (f.batch_size != 0) fwd["batch_size"] = f.batch_size;
    if (!f.flush_interval.empty()) fwd["flush_interval"] = f.flush_interval;
    if (f.retry_max != 0) fwd["retry_max"] = f.retry_max;
    fwd["enabled"] = f.enabled;
    out["forwarding"] = std::move(fwd);
  }
  if (!bundle.catalog_source.empty()) out["catalog_source"] = bundle.catalog_source;
  if (!bundle.key_id.empty()) out["key_id"] = bundle.key_id;
  return out.dump();
}

Result<PolicyBundle> BundleFromJSON(std::string_view text) {
  try {
    const json root = json::parse(text);
    if (!root.is_object()) return Fail("policy bundle: not a JSON object");
    return Decode(root, /*read_key_id=*/true);
  } catch (const std::exception& e) {
    return Fail(Sprintf("policy bundle: %s", e.what()));
  }
}

Result<PolicyBundle> BundleFromYAML(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (!root.IsMap()) return Fail("policy bundle: not a YAML mapping");
    return Decode(root, /*read_key_id=*/false);
  } catch (const std::exception& e) {
    return Fail(Sprintf("policy bundle: %s", e.what()));
  }
}

}  // namespace velmarine::llm::policy
