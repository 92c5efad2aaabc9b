#include "services/llm/filter/custom_filter_pipeline.h"

#include "base/format.h"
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

Result<std::shared_ptr<Pipeline>> CustomFilterPipeline(const Result<config::AppConfig>& cfg) {
  auto not_applied = [](const Error& cause) {
    return Fail(Errorf("custom redaction patterns are not applied: %w", cause));
  };
  if (!cfg.has_value()) return not_applied(cfg.error());
  Result<std::shared_ptr<Pipeline>> pipeline = BuildPipelineFromPatterns(CustomPatternInputs(*cfg));
  if (!pipeline.has_value()) return not_applied(pipeline.error());
  return pipeline;
}

Result<std::shared_ptr<Pipeline>> CustomFilterPipeline() {
  return CustomFilterPipeline(config::LoadAppConfigStrict());
}

}  // namespace velmarine::llm::filter
