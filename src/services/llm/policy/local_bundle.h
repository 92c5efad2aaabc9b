// The local policy bundle, built from the enabled_providers and disabled_providers
// lists of config.yaml.
//
// Thread safety: stateless; every call reads config.yaml afresh, so edits apply to the
// next request without a restart.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "services/llm/policy/policy_bundle.h"

namespace velmarine::llm::policy {

// Each entry trimmed of white space; entries left empty dropped; order and duplicates kept.
std::vector<std::string> cleanEntries(const std::vector<std::string>& entries);

// Version "local", org "local", schema 1. With enabled ids, the default becomes deny and
// each id gets allow statements; each disabled id then gets deny statements. Deny comes
// last and the last match wins, so an id in both lists is denied. Entries act as
// patterns, so "*" is a wildcard.
PolicyBundle LocalBundle(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled);

// LocalBundle of the two lists in config.yaml (the allow-everything bundle when there is
// no config.yaml: nothing restricts). A config.yaml that exists but cannot be read, or
// does not load, fails with its load error: its lists may deny what would otherwise be
// allowed, so no bundle can stand in for it.
Result<PolicyBundle> EffectiveBundle();

}  // namespace velmarine::llm::policy
