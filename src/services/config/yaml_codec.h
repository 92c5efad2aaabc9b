// Conversion between the config records and YAML trees, written once over the field
// tables of record_fields.h.
//
// Decoding follows the file's merge semantics: a record decodes into the value it
// already holds (so fields the file leaves out keep their defaults), a null leaves a
// scalar or record as it is and empties a list, map or optional record, and unknown keys
// are ignored. A value of the wrong kind fails with a message naming its key and line.
#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "services/config/record_fields.h"
#include "services/config/yaml_tree.h"

namespace velmarine::config::internal {

inline std::string DescribeYaml(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::kNull: return "null";
    case YamlNode::Kind::kScalar: return Quote(node.value);
    case YamlNode::Kind::kSequence: return "a sequence";
    case YamlNode::Kind::kMapping: return "a mapping";
  }
  return "a value";
}

inline Error YamlTypeError(const YamlNode& node, const std::string& path, const char* want) {
  return Errorf("yaml: line %d: %s: want %s, got %s", node.line, path.empty() ? "document" : path, want,
                DescribeYaml(node));
}

inline std::string ChildPath(const std::string& path, const char* key) {
  return path.empty() ? std::string(key) : path + "." + key;
}

// An integer in decimal, or with a 0x / 0o prefix, and an optional sign.
inline bool ParseYamlInt(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X' || text[1] == 'o')) {
    base = text[1] == 'o' ? 8 : 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
    out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

inline bool ParseYamlBool(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"true", "yes", "on", "y"};
  static constexpr std::string_view kFalse[] = {"false", "no", "off", "n"};
  std::string lower = AsciiLower(text);
  for (std::string_view word : kTrue) {
    if (lower == word) {
      out = true;
      return true;
    }
  }
  for (std::string_view word : kFalse) {
    if (lower == word) {
      out = false;
      return true;
    }
  }
  return false;
}

inline Status DecodeYaml(const YamlNode& node, std::string& out, const std::string& path) {
  if (node.IsNull()) return Ok();
  if (!node.IsScalar()) return Fail(YamlTypeError(node, path, "a text"));
  out = node.value;
  return Ok();
}

inline Status DecodeYaml(const YamlNode& node, int64_t& out, const std::string& path) {
  if (node.IsNull()) return Ok();
  if (!node.IsScalar() || !ParseYamlInt(node.value, out)) return Fail(YamlTypeError(node, path, "an integer"));
  return Ok();
}

inline Status DecodeYaml(const YamlNode& node, bool& out, const std::string& path) {
  if (node.IsNull()) return Ok();
  if (!node.IsScalar() || !ParseYamlBool(node.value, out)) return Fail(YamlTypeError(node, path, "true or false"));
  return Ok();
}

template <typename T>
Status DecodeYaml(const YamlNode& node, std::vector<T>& out, const std::string& path);
template <typename T>
Status DecodeYaml(const YamlNode& node, std::optional<T>& out, const std::string& path);
template <typename T>
Status DecodeYaml(const YamlNode& node, std::map<std::string, T>& out, const std::string& path);

template <Record R>
Status DecodeYaml(const YamlNode& node, R& out, const std::string& path) {
  if (node.IsNull()) return Ok();
  if (!node.IsMapping()) return Fail(YamlTypeError(node, path, "a mapping"));
  for (const YamlEntry& entry : node.entries) {
    if (!entry.key.IsScalar()) continue;
    Status status = Ok();
    ForEachField<R>([&](const auto& field) {
      if (status.has_value() && entry.key.value == field.yaml) {
        status = DecodeYaml(entry.value, out.*field.member, ChildPath(path, field.yaml));
      }
    });
    RETURN_IF_ERROR(status);
  }
  return Ok();
}

template <typename T>
Status DecodeYaml(const YamlNode& node, std::vector<T>& out, const std::string& path) {
  out.clear();
  if (node.IsNull()) return Ok();
  if (!node.IsSequence()) return Fail(YamlTypeError(node, path, "a sequence"));
  out.reserve(node.items.size());
  for (size_t i = 0; i < node.items.size(); ++i) {
    T item{};
    RETURN_IF_ERROR(DecodeYaml(node.items[i], item, Sprintf("%s[%d]", path, i)));
    out.push_back(std::move(item));
  }
  return Ok();
}

template <typename T>
Status DecodeYaml(const YamlNode& node, std::optional<T>& out, const std::string& path) {
  if (node.IsNull()) {
    out.reset();
    return Ok();
  }
  if (!out.has_value()) out.emplace();
  return DecodeYaml(node, *out, path);
}

template <typename T>
Status DecodeYaml(const YamlNode& node, std::map<std::string, T>& out, const std::string& path) {
  out.clear();
  if (node.IsNull()) return Ok();
  if (!node.IsMapping()) return Fail(YamlTypeError(node, path, "a mapping"));
  for (const YamlEntry& entry : node.entries) {
    if (!entry.key.IsScalar() && !entry.key.IsNull()) return Fail(YamlTypeError(entry.key, path, "text keys"));
    T value{};
    RETURN_IF_ERROR(DecodeYaml(entry.value, value, Sprintf("%s[%q]", path, entry.key.value)));
    out[entry.key.value] = std::move(value);
  }
  return Ok();
}

inline YamlNode EncodeYaml(const std::string& value) {
  return YamlNode::Text(value);
}
inline YamlNode EncodeYaml(int64_t value) {
  return YamlNode::Plain(std::to_string(value));
}
inline YamlNode EncodeYaml(bool value) {
  return YamlNode::Plain(value ? "true" : "false");
}

template <typename T>
YamlNode EncodeYaml(const std::vector<T>& values);
template <typename T>
YamlNode EncodeYaml(const std::optional<T>& value);
template <typename T>
YamlNode EncodeYaml(const std::map<std::string, T>& values);

template <Record R>
YamlNode EncodeYaml(const R& record) {
  YamlNode node = YamlNode::Mapping();
  ForEachField<R>([&](const auto& field) {
    if (Omitted(field, record)) return;
    node.entries.push_back(YamlEntry{YamlNode::Plain(field.yaml), EncodeYaml(record.*field.member)});
  });
  return node;
}

template <typename T>
YamlNode EncodeYaml(const std::vector<T>& values) {
  YamlNode node = YamlNode::Sequence();
  for (const T& value : values) node.items.push_back(EncodeYaml(value));
  return node;
}

template <typename T>
YamlNode EncodeYaml(const std::optional<T>& value) {
  return value.has_value() ? EncodeYaml(*value) : YamlNode();
}

template <typename T>
YamlNode EncodeYaml(const std::map<std::string, T>& values) {
  YamlNode node = YamlNode::Mapping();
  for (const auto& [key, value] : values) node.entries.push_back(YamlEntry{YamlNode::Text(key), EncodeYaml(value)});
  return node;
}

}  // namespace velmarine::config::internal
