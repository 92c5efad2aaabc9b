// The user's custom patterns from config.yaml as a pipeline.
#pragma once

#include <memory>
#include <vector>

#include "services/config/app_config.h"
#include "services/llm/filter/custom_filter.h"
#include "services/llm/filter/pipeline.h"

namespace velmarine::llm::filter {

// The configured custom patterns, in file order, as filter inputs.
std::vector<CustomPatternInput> CustomPatternInputs(const config::AppConfig& cfg);

// Reads config.yaml afresh and builds the pipeline of its custom patterns. None (null)
// when the configuration does not load, when it has no custom patterns, or when any of
// them does not compile.
std::shared_ptr<Pipeline> CustomFilterPipeline();

}  // namespace velmarine::llm::filter
