#include "services/chat/filter_text.h"

#include "services/llm/filter/custom_filter_pipeline.h"
#include "services/llm/filter/redaction.h"

namespace velmarine::services {

Result<std::string> FilterText(std::string_view text) {
  llm::filter::Redaction redaction = llm::filter::NewChatRedaction(llm::filter::CustomFilterPipeline());
  llm::filter::FilterResult result = redaction.pipeline->Apply(text);
  if (!result.status.has_value()) return Fail(std::move(result.status).error());
  return std::move(result.text);
}

}  // namespace velmarine::services
