#include "services/llm/filter/redaction.h"

#include <utility>

#include "services/llm/filter/ansi_filter.h"

namespace velmarine::llm::filter {

Redaction NewAdapterRedaction(std::optional<ScreenRows> rows) {
  auto credentials = rows.has_value() ? NewCredentialFilter(*rows) : NewCredentialFilter();
  return {NewPipeline(std::make_shared<ANSIFilter>(), credentials), credentials};
}

Redaction NewChatRedaction(std::shared_ptr<Pipeline> custom) {
  auto credentials = NewCredentialFilter();
  if (custom == nullptr) return {NewPipeline(std::make_shared<ANSIFilter>(), credentials), credentials};
  return {NewPipeline(std::make_shared<ANSIFilter>(), credentials, std::move(custom)), credentials};
}

Redaction NewResponseAudit() {
  auto credentials = NewCredentialFilter();
  return {NewPipeline(credentials), credentials};
}

}  // namespace velmarine::llm::filter
