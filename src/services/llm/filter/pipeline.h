// An ordered chain of filters, itself a filter, so a pipeline can be one step of another.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "services/llm/filter/filter.h"

namespace velmarine::llm::filter {

// Thread safety: a Pipeline never changes after construction; Apply may run on several
// threads at once exactly when every filter it holds allows that (a CredentialFilter
// does not: give each task its own pipeline).
class Pipeline : public Filter {
 public:
  explicit Pipeline(std::vector<std::shared_ptr<Filter>> filters) : filters_(std::move(filters)) {}

  // Feeds the text through each filter in order. The first filter that fails stops the
  // pipeline: its output and its error are returned and later filters do not run.
  FilterResult Apply(std::string_view text) override;

  const std::vector<std::shared_ptr<Filter>>& filters() const { return filters_; }

 private:
  std::vector<std::shared_ptr<Filter>> filters_;
};

// A pipeline of the given filters, in the given order.
template <typename... Filters>
std::shared_ptr<Pipeline> NewPipeline(std::shared_ptr<Filters>... filters) {
  return std::make_shared<Pipeline>(std::vector<std::shared_ptr<Filter>>{std::move(filters)...});
}

}  // namespace velmarine::llm::filter
