/*
 * Serializes the settings views into bridge JSON objects whose keys are the camelCase forms of the
 * fields, and reads chat messages to export back from JSON. Each to_json assigns a fresh object,
 * so anything json held before is replaced.
 */
#include "services/settings/settings_views.h"

namespace velmarine::services {

void to_json(platform::Json& json, const CatalogModelView& view) {  // NOLINT(readability-identifier-naming)
  json = platform::Json{{"id", view.id},
                        {"name", view.name},
                        {"context", view.context},
                        {"reasoning", view.reasoning},
                        {"toolCall", view.tool_call}};
}

void to_json(platform::Json& json, const CatalogProviderView& view) {  // NOLINT(readability-identifier-naming)
  // models starts as null and becomes an array only when there is at least one model, so an empty
  // list reaches the page as null rather than [].
  json = platform::Json{{"id", view.id}, {"name", view.name}, {"adapter", view.adapter}, {"models", nullptr}};
  // Each element is converted by the CatalogModelView to_json above.
  if (!view.models.empty()) json["models"] = view.models;
}

void to_json(platform::Json& json, const LLMPolicyStatusView& view) {  // NOLINT(readability-identifier-naming)
  // Every field is written even when false or empty, so the page always receives the full set of
  // keys.
  json = platform::Json{{"managed", view.managed},
                        {"verified", view.verified},
                        {"source", view.source},
                        {"org", view.org},
                        {"version", view.version},
                        {"claimsProviderSelection", view.claims_provider_selection},
                        {"claimsModelSelection", view.claims_model_selection},
                        {"claimsAuditForwarding", view.claims_audit_forwarding},
                        {"warning", view.warning},
                        {"error", view.error},
                        {"enforcementMode", view.enforcement_mode},
                        {"alertReason", view.alert_reason},
                        {"alertDetail", view.alert_detail},
                        {"alertSeverity", view.alert_severity},
                        {"alertRequiresAcknowledgement", view.alert_requires_acknowledgement},
                        {"llmCallsBlocked", view.llm_calls_blocked}};
}

void to_json(platform::Json& json, const ExportMessage& message) {  // NOLINT(readability-identifier-naming)
  json = platform::Json{{"role", message.role}, {"content", message.content}};
}

void from_json(const platform::Json& json, ExportMessage& message) {  // NOLINT(readability-identifier-naming)
  // Only role and content are read; any other keys in the object are not used.
  platform::ReadField(json, "role", message.role);
  platform::ReadField(json, "content", message.content);
}

}  // namespace velmarine::services
