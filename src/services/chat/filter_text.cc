/*
 * Builds a fresh custom pipeline and chat redaction for each call and applies them to the text. A
 * failure to build the custom pipeline, or the status of the application, is returned instead of
 * any text.
 */
#include "services/chat/filter_text.h"

#include "services/llm/filter/custom_filter_pipeline.h"
#include "services/llm/filter/redaction.h"

namespace velmarine::services {

Result<std::string> FilterText(std::string_view text) {
  ASSIGN_OR_RETURN(std::shared_ptr<llm::filter::Pipeline> custom, llm::filter::CustomFilterPipeline());
  llm::filter::Redaction redaction = llm::filter::NewChatRedaction(std::move(custom));
  llm::filter::FilterResult result = redaction.pipeline->Apply(text);
  if (!result.status.has_value()) return Fail(std::move(result.status).error());
  return std::move(result.text);
}

}  // namespace velmarine::services
