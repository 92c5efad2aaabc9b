#include "services/llm/filter/filter.h"

namespace velmarine::llm::filter {

std::string RedactionMarker(std::string_view name) {
  std::string marker;
  marker.reserve(name.size() + 11);
  marker.append("[REDACTED:").append(name).append("]");
  return marker;
}

}  // namespace velmarine::llm::filter
