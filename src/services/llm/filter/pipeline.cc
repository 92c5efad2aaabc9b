#include "services/llm/filter/pipeline.h"

#include <string>

namespace velmarine::llm::filter {

FilterResult Pipeline::Apply(std::string_view text) {
  if (filters_.empty()) return {std::string(text), Ok()};
  FilterResult current = filters_.front()->Apply(text);
  for (size_t i = 1; i < filters_.size() && current.status.has_value(); ++i) {
    current = filters_[i]->Apply(current.text);
  }
  return current;
}

}  // namespace velmarine::llm::filter
