#include "services/llm/filter/custom_filter_pipeline.h"

#include "services/config/config_file.h"

namespace velmarine::llm::filter {

std::vector<CustomPatternInput> CustomPatternInputs(const config::AppConfig& cfg) {
  std::vector<CustomPatternInput> inputs;
  if (!cfg.custom_patterns.has_value()) return inputs;
  inputs.reserve(cfg.custom_patterns->size());
  for (const config::CustomPattern& pattern : *cfg.custom_patterns) {
    inputs.push_back({pattern.name, pattern.regex, pattern.action});
  }
  return inputs;
}

std::shared_ptr<Pipeline> CustomFilterPipeline() {
  auto cfg = config::LoadAppConfig();
  if (!cfg.has_value()) return nullptr;
  return BuildPipelineFromPatterns(CustomPatternInputs(*cfg));
}

}  // namespace velmarine::llm::filter
