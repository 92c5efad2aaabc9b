// A YAML document as a plain tree, read with limits and written back without surprises.
//
// yaml-cpp parses; the tree is built from its events so that depth, size and aliases are
// bounded before any recursive code of ours walks it: a hostile or broken file becomes
// an error, never a stack overflow or an exhausted memory. Aliases are expanded into
// copies (their size counts against the node limit), so the tree has no sharing.
//
// Writing quotes every text value that came from a quoted scalar or from a record's text
// field, so "007", "true" or "~" stay texts for any reader of the file.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::config {

struct YamlEntry;

struct YamlNode {
  enum class Kind { kNull, kScalar, kSequence, kMapping };

  Kind kind = Kind::kNull;
  std::string value;  // scalar text
  // "?" for plain scalars and untagged collections, "!" for quoted scalars, else the
  // resolved tag (e.g. "tag:yaml.org,2002:str").
  std::string tag = "?";
  int line = 0;                    // 1-based line where the node starts; 0 when built in code
  std::vector<YamlNode> items;     // sequence elements
  std::vector<YamlEntry> entries;  // mapping entries, in file order

  // A text: always written quoted.
  static YamlNode Text(std::string text);
  // A number or a bool: written plain.
  static YamlNode Plain(std::string text);
  static YamlNode Sequence();
  static YamlNode Mapping();

  bool IsNull() const { return kind == Kind::kNull; }
  bool IsScalar() const { return kind == Kind::kScalar; }
  bool IsSequence() const { return kind == Kind::kSequence; }
  bool IsMapping() const { return kind == Kind::kMapping; }

  // The value of the last entry whose key is the scalar key, or null.
  const YamlNode* Find(std::string_view key) const;
  // Replaces the value of the entry with the scalar key, or appends one.
  void Set(std::string_view key, YamlNode node);
};

struct YamlEntry {
  YamlNode key;
  YamlNode value;
};

struct YamlLimits {
  size_t max_bytes = size_t{8} << 20;
  int max_depth = 256;
  size_t max_nodes = 200000;
};

// The first document of text; an empty text or document is a null node. Fails on text
// that is not UTF-8, holds unescaped control characters or is not YAML, and on documents
// beyond the limits, with messages that start "yaml: " and name the line where known.
Result<YamlNode> ParseYaml(std::string_view text, const YamlLimits& limits = {});

// The document as YAML text (block style, two-space indent, ending in a newline).
Result<std::string> EmitYaml(const YamlNode& root);

// Folds every scalar mapping key at every depth to lower case (ASCII letters). When two
// keys of one mapping fold to the same text, the later entry's value wins, in the
// earlier one's place. With fold_nested false only root's own keys are folded.
void FoldKeys(YamlNode& root, bool fold_nested = true);

}  // namespace velmarine::config
