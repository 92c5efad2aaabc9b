#include "services/llm/policy/local_bundle.h"

#include "base/unicode_whitespace.h"
#include "services/config/config_file.h"

namespace velmarine::llm::policy {

std::vector<std::string> cleanEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> cleaned;
  cleaned.reserve(entries.size());
  for (const std::string& entry : entries) {
    std::string_view trimmed = TrimUnicodeWhitespace(entry);
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

PolicyBundle LocalBundle(const std::vector<std::string>& enabled, const std::vector<std::string>& disabled) {
  const std::vector<std::string> allow = cleanEntries(enabled);
  const std::vector<std::string> deny = cleanEntries(disabled);
  PolicyBundle bundle{
      .schema_version = 1,
      .version = "local",
      .org = "local",
      .default_allow = "allow",
  };
  auto add = [&bundle](const std::string& id, const char* effect) {
    bundle.statements.push_back({std::string(kActionProviderUse), effect, id});
    bundle.statements.push_back({std::string(kActionModelUse), effect, id + "/*"});
  };
  if (!allow.empty()) {
    bundle.default_allow = "deny";
    for (const std::string& id : allow) add(id, "allow");
  }
  for (const std::string& id : deny) add(id, "deny");
  return bundle;
}

Result<PolicyBundle> EffectiveBundle() {
  ASSIGN_OR_RETURN(config::AppConfig cfg, config::LoadAppConfigStrict());
  return LocalBundle(cfg.enabled_providers.value_or(std::vector<std::string>{}),
                     cfg.disabled_providers.value_or(std::vector<std::string>{}));
}

}  // namespace velmarine::llm::policy
