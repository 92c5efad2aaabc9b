/*
 * Serialises ActiveModelView as a JSON object whose keys "provider" and "model" are always
 * present.
 */
#include "services/chat/active_model_view.h"

namespace velmarine::services {

void to_json(platform::Json& json, const ActiveModelView& view) {  // NOLINT(readability-identifier-naming)
  json = platform::Json{{"provider", view.provider}, {"model", view.model}};
}

}  // namespace velmarine::services
