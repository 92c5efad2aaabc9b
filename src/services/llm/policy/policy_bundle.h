// The LLM policy bundle: ordered allow/deny statements over actions and resources, a
// default effect, and the settings a bundle may carry along.
//
// Serialised keys are the same in YAML and JSON. Velmarine builds its bundles in memory
// (see local_bundle.h); the codecs below define the exchange form and read it back.
//
// Plain values; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time_format.h"

namespace velmarine::llm::policy {

// Actions the system asks about, and the resources they name.
inline constexpr std::string_view kActionProviderUse = "provider.use";  // resource: a provider id
inline constexpr std::string_view kActionModelUse = "model.use";        // resource: "provider/model"

struct PolicyStatement {
  std::string action;    // pattern over actions
  std::string effect;    // "allow" or "deny"
  std::string resource;  // pattern over resources
};

struct EgressPolicy {
  std::string mode;
  std::vector<std::string> base_urls;
};

// Audit forwarding as a bundle carries it; the same fields as config's ForwardingConfig.
struct ForwardingSettings {
  std::string endpoint;
  std::string bearer_token_ref;  // name of a credential-store item, not the token
  int64_t batch_size = 0;
  std::string flush_interval;
  int64_t retry_max = 0;
  bool enabled = false;
};

struct PolicyBundle {
  int64_t schema_version = 0;
  std::string version;
  SystemTime issued_at{};  // the epoch when never set
  std::optional<SystemTime> expires_at;
  std::string org;
  std::string default_allow;  // effect when no statement matches
  std::vector<PolicyStatement> statements;
  std::optional<EgressPolicy> egress;
  std::optional<ForwardingSettings> forwarding;
  std::string catalog_source;
  std::string key_id;  // identifier of the signing key
};

// JSON text of a bundle, keys in field order; absent and empty optional members are left
// out ("expires_at", "egress", "forwarding", "catalog_source", "key_id", and inside
// forwarding a zero "batch_size"/"retry_max" and an empty "flush_interval").
std::string BundleToJSON(const PolicyBundle& bundle);
// Reads the JSON form. Unknown keys are ignored, missing ones stay zero; a value of the
// wrong type or a malformed time fails.
Result<PolicyBundle> BundleFromJSON(std::string_view text);
// Reads the YAML form: the same keys, except that "key_id" is not taken from YAML.
Result<PolicyBundle> BundleFromYAML(std::string_view text);

}  // namespace velmarine::llm::policy
