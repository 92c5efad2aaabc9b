// What the settings dialog shows about retrieval resources (knowledge bases, web
// search) the assistant may consult. This build configures none.
#pragma once

#include <string>
#include <vector>

#include "platform/bridge_json.h"

namespace velmarine::services {

// Keys "name", "description", "kind".
struct RetrievalResourceView {
  std::string name;
  std::string description;
  std::string kind;

  bool operator==(const RetrievalResourceView&) const = default;
};

// Keys "enabled", "claimed", "resources" (always a list, never null).
struct RetrievalResourcesView {
  bool enabled = false;
  bool claimed = false;
  std::vector<RetrievalResourceView> resources;

  bool operator==(const RetrievalResourcesView&) const = default;
};

void to_json(platform::Json& json, const RetrievalResourceView& view);   // NOLINT(readability-identifier-naming)
void to_json(platform::Json& json, const RetrievalResourcesView& view);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::services
