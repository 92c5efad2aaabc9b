// config.yaml text <-> AppConfig: the file's reading and merging rules without the file
// system, so they can be tested and fuzzed on bytes.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/config/app_config.h"
#include "services/config/yaml_tree.h"

namespace velmarine::config {

// A config.yaml text as the loader understands it.
struct ConfigDocument {
  // The document's top-level mapping, keys as written; an empty mapping when the text
  // was empty or broken.
  YamlNode root = YamlNode::Mapping();
  // Why the text could not be used (not YAML, not UTF-8, too large or too deep, or not a
  // mapping), when it could not. Such a text loads as the defaults.
  std::optional<Error> broken;
};

ConfigDocument ParseConfigDocument(std::string_view text);

// The loading rules: defaults, keys folded to lower case at every depth, decoding
// (a value of the wrong type fails), the grid-mirror fallback and validation. The auth
// section is the exception: a value of the wrong type in it leaves auth absent and the
// rest loads (see AuthSectionError).
Result<AppConfig> DecodeAppConfig(const ConfigDocument& doc);
Result<AppConfig> DecodeAppConfig(std::string_view text);

// Why the document's auth section cannot be decoded (the decoder's message, which names
// the key under auth), or none when it can or the document has none.
std::optional<Error> AuthSectionError(const ConfigDocument& doc);

// The merged text a save writes: existing's keys (top-level keys folded to lower case),
// with the record's keys laid over them. auth is never written from the record;
// grid_mirror only when it is not all zero; grid_mirror_tabs only when the map exists;
// an all-zero forwarding record is written as the forwarding defaults. Validation is the
// caller's.
Result<std::string> EncodeAppConfig(const AppConfig& cfg, const ConfigDocument& existing);

}  // namespace velmarine::config
