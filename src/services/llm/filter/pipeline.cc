#include "services/llm/filter/pipeline.h"

#include <string>
#include <utility>

namespace velmarine::llm::filter {

FilterResult Pipeline::Apply(std::string_view text) {
  FilterResult current{std::string(text), Ok()};
  for (const auto& step : filters_) {
    FilterResult next = step->Apply(current.text);
    if (!next.status.has_value()) return next;
    current = std::move(next);
  }
  return current;
}

}  // namespace velmarine::llm::filter
