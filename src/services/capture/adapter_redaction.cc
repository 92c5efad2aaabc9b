#include "services/capture/adapter_redaction.h"

#include "services/llm/filter/redaction.h"

namespace velmarine::capture {

std::string RedactCaptured(std::string_view text) {
  llm::filter::Redaction redaction = llm::filter::NewAdapterRedaction();
  llm::filter::FilterResult result = redaction.pipeline->Apply(text);
  if (!result.status.has_value()) return std::string(text);
  return std::move(result.text);
}

}  // namespace velmarine::capture
