#include "services/config/app_config_json.h"

#include <cstdint>
#include <map>
#include <string>

#include "base/format.h"
#include "services/config/record_fields.h"

namespace velmarine::config {
namespace {

using internal::ForEachField;
using internal::Record;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

OrderedJson Encode(const std::string& value) {
  return value;
}
OrderedJson Encode(int64_t value) {
  return value;
}
OrderedJson Encode(bool value) {
  return value;
}
template <typename T>
OrderedJson Encode(const std::vector<T>& values);
template <typename T>
OrderedJson Encode(const std::map<std::string, T>& values);
template <typename T>
OrderedJson Encode(const std::optional<T>& value);

template <Record R>
OrderedJson Encode(const R& record) {
  OrderedJson object = OrderedJson::object();
  ForEachField<R>([&](const auto& field) {
    if (internal::Omitted(field, record)) return;
    object[field.json] = Encode(record.*field.member);
  });
  return object;
}

template <typename T>
OrderedJson Encode(const std::vector<T>& values) {
  OrderedJson array = OrderedJson::array();
  for (const T& value : values) array.push_back(Encode(value));
  return array;
}

template <typename T>
OrderedJson Encode(const std::map<std::string, T>& values) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, value] : values) object[key] = Encode(value);
  return object;
}

template <typename T>
OrderedJson Encode(const std::optional<T>& value) {
  return value.has_value() ? Encode(*value) : OrderedJson(nullptr);
}

Error TypeError(const Json& json, const std::string& path, const char* want) {
  return Errorf("json: cannot decode %s: want %s, got %s", path.empty() ? "value" : path, want,
                std::string(json.type_name()));
}

std::string ChildPath(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}

Status Decode(const Json& json, std::string& out, const std::string& path) {
  if (json.is_null()) return Ok();
  if (!json.is_string()) return Fail(TypeError(json, path, "a string"));
  out = json.get_ref<const std::string&>();
  return Ok();
}

Status Decode(const Json& json, int64_t& out, const std::string& path) {
  if (json.is_null()) return Ok();
  if (json.is_number_unsigned()) {
    auto value = json.get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX)) return Fail(TypeError(json, path, "a 64-bit integer"));
    out = static_cast<int64_t>(value);
    return Ok();
  }
  if (!json.is_number_integer()) return Fail(TypeError(json, path, "an integer"));
  out = json.get<int64_t>();
  return Ok();
}

Status Decode(const Json& json, bool& out, const std::string& path) {
  if (json.is_null()) return Ok();
  if (!json.is_boolean()) return Fail(TypeError(json, path, "true or false"));
  out = json.get<bool>();
  return Ok();
}

template <typename T>
Status Decode(const Json& json, std::vector<T>& out, const std::string& path);
template <typename T>
Status Decode(const Json& json, std::map<std::string, T>& out, const std::string& path);
template <typename T>
Status Decode(const Json& json, std::optional<T>& out, const std::string& path);

template <Record R>
Status Decode(const Json& json, R& out, const std::string& path) {
  if (json.is_null()) return Ok();
  if (!json.is_object()) return Fail(TypeError(json, path, "an object"));
  Status status = Ok();
  ForEachField<R>([&](const auto& field) {
    if (!status.has_value()) return;
    auto it = json.find(field.json);
    if (it != json.end()) status = Decode(*it, out.*field.member, ChildPath(path, field.json));
  });
  return status;
}

template <typename T>
Status Decode(const Json& json, std::vector<T>& out, const std::string& path) {
  out.clear();
  if (json.is_null()) return Ok();
  if (!json.is_array()) return Fail(TypeError(json, path, "an array"));
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    T item{};
    RETURN_IF_ERROR(Decode(json[i], item, Sprintf("%s[%d]", path, i)));
    out.push_back(std::move(item));
  }
  return Ok();
}

template <typename T>
Status Decode(const Json& json, std::map<std::string, T>& out, const std::string& path) {
  out.clear();
  if (json.is_null()) return Ok();
  if (!json.is_object()) return Fail(TypeError(json, path, "an object"));
  for (const auto& [key, value] : json.items()) {
    T item{};
    RETURN_IF_ERROR(Decode(value, item, Sprintf("%s[%q]", path, key)));
    out[key] = std::move(item);
  }
  return Ok();
}

template <typename T>
Status Decode(const Json& json, std::optional<T>& out, const std::string& path) {
  if (json.is_null()) {
    out.reset();
    return Ok();
  }
  out.emplace();
  return Decode(json, *out, path);
}

}  // namespace

OrderedJson ToJson(const AppConfig& cfg) {
  return Encode(cfg);
}
OrderedJson ToJson(const RemoteHost& host) {
  return Encode(host);
}
OrderedJson ToJson(const PinnedCommand& command) {
  return Encode(command);
}
OrderedJson ToJson(const CustomPattern& pattern) {
  return Encode(pattern);
}
OrderedJson ToJson(const ForwardingConfig& forwarding) {
  return Encode(forwarding);
}

template <typename T>
Result<T> FromJson(const Json& json) {
  T value{};
  RETURN_IF_ERROR(Decode(json, value, ""));
  return value;
}

template Result<AppConfig> FromJson<AppConfig>(const Json&);
template Result<RemoteHost> FromJson<RemoteHost>(const Json&);
template Result<PinnedCommand> FromJson<PinnedCommand>(const Json&);
template Result<CustomPattern> FromJson<CustomPattern>(const Json&);
template Result<ForwardingConfig> FromJson<ForwardingConfig>(const Json&);
template Result<std::optional<std::vector<PinnedCommand>>> FromJson<std::optional<std::vector<PinnedCommand>>>(
    const Json&);

}  // namespace velmarine::config
