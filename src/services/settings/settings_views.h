// The records the settings service hands to the UI (the provider catalogue, the LLM
// policy status) and takes from it (chat messages to export), with their bridge JSON.
//
// Plain values; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bridge_json.h"

namespace velmarine::services {

struct CatalogModelView {
  std::string id;
  std::string name;
  int64_t context = 0;  // context window in tokens; 0 when unknown
  bool reasoning = false;
  bool tool_call = false;
};

struct CatalogProviderView {
  std::string id;
  std::string name;
  std::string adapter;
  std::vector<CatalogModelView> models;  // travels as null when empty
};

// No managed policy exists in this build: every field stays false or empty.
struct LLMPolicyStatusView {
  bool managed = false;
  bool verified = false;
  std::string source;
  std::string org;
  std::string version;
  bool claims_provider_selection = false;
  bool claims_model_selection = false;
  bool claims_audit_forwarding = false;
  std::string warning;
  std::string error;
  std::string enforcement_mode;
  std::string alert_reason;
  std::string alert_detail;
  std::string alert_severity;
  bool alert_requires_acknowledgement = false;
  bool llm_calls_blocked = false;
};

struct ExportMessage {
  std::string role;
  std::string content;
};

void to_json(platform::Json& json, const CatalogModelView& view);     // NOLINT(readability-identifier-naming)
void to_json(platform::Json& json, const CatalogProviderView& view);  // NOLINT(readability-identifier-naming)
void to_json(platform::Json& json, const LLMPolicyStatusView& view);  // NOLINT(readability-identifier-naming)
void to_json(platform::Json& json, const ExportMessage& message);     // NOLINT(readability-identifier-naming)
void from_json(const platform::Json& json, ExportMessage& message);   // NOLINT(readability-identifier-naming)

}  // namespace velmarine::services
