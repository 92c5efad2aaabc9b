// The local policy bundle, built from the enabled_providers and disabled_providers
// lists of config.yaml.
//
// Thread safety: stateless; every call reads config.yaml afresh, so edits apply to the
// next request without a restart.
#pragma once

#include <string>
#include <vector>

#include "services/llm/policy/policy_bundle.h"

namespace velmarine::llm::policy {

// Each entry trimmed of white space; entries left empty dropped; order and duplicates kept.
std::vector<std::string> cleanEntries(const std::vector<std::string>& entries);

// Version "local", org "local", schema 1. With enabled ids, the default becomes deny and
// each id gets allow statements; each disabled id then gets deny statements. Deny comes
// last and the last match wins, so an id in both lists is denied. Entries act as
// patterns, so "*" is a wildcard.
PolicyBundle LocalBundle(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled);

// LocalBundle of the two lists in config.yaml; the allow-everything bundle when the
// configuration cannot be loaded.
PolicyBundle EffectiveBundle();

}  // namespace velmarine::llm::policy
