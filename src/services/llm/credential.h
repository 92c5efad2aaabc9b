// A reference to a secret held elsewhere. Serialised as JSON with the keys "type",
// "key" (left out when empty), "ref" (left out when empty) and "resolver" (left out when
// absent).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "services/llm/resolver_config.h"

namespace velmarine::llm {

// Names a kind of credential.
using CredentialType = std::string;

struct Credential {
  CredentialType type;
  std::string api_key;
  std::string ref;
  std::optional<ResolverConfig> resolver;

  friend bool operator==(const Credential&, const Credential&) = default;
};

void to_json(nlohmann::json& json, const Credential& credential);    // NOLINT(readability-identifier-naming)
void from_json(const nlohmann::json& json, Credential& credential);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::llm
