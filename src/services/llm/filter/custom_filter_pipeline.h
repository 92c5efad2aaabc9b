// The user's custom patterns from config.yaml as a pipeline.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "services/config/app_config.h"
#include "services/llm/filter/custom_filter.h"
#include "services/llm/filter/pipeline.h"

namespace velmarine::llm::filter {

// The configured custom patterns, in file order, as filter inputs.
std::vector<CustomPatternInput> CustomPatternInputs(const config::AppConfig& cfg);

// The pipeline of the custom patterns of a loaded configuration; none (null) when it has
// none. When the configuration did not load, or one pattern does not compile, the
// patterns cannot be applied, and that is an error, "custom redaction patterns are not
// applied: %v" with the cause: text meant to be hidden by them would go out as it is.
Result<std::shared_ptr<Pipeline>> CustomFilterPipeline(const Result<config::AppConfig>& cfg);

// The same, reading config.yaml afresh with LoadAppConfigStrict, so a file that exists
// but cannot be read is an error rather than "no patterns".
Result<std::shared_ptr<Pipeline>> CustomFilterPipeline();

}  // namespace velmarine::llm::filter
