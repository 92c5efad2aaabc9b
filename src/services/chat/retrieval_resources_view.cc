/*
 * Converts the retrieval-resource views to JSON; the list view serializes each resource through
 * the single-resource overload.
 */
#include "services/chat/retrieval_resources_view.h"

namespace velmarine::services {

void to_json(platform::Json& json, const RetrievalResourceView& view) {  // NOLINT(readability-identifier-naming)
  json = platform::Json{{"name", view.name}, {"description", view.description}, {"kind", view.kind}};
}

void to_json(platform::Json& json, const RetrievalResourcesView& view) {  // NOLINT(readability-identifier-naming)
  // Starting from an explicit empty array keeps "resources" a list rather than null when the view
  // holds no resources.
  platform::Json resources = platform::Json::array();
  for (const RetrievalResourceView& resource : view.resources) resources.push_back(resource);
  json = platform::Json{{"enabled", view.enabled}, {"claimed", view.claimed}, {"resources", std::move(resources)}};
}

}  // namespace velmarine::services
