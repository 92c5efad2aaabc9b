#include "services/capture/adapter_redaction.h"

#include "services/llm/filter/redaction.h"

namespace velmarine::capture {

namespace {

std::string Redact(std::string_view text, std::optional<llm::filter::ScreenRows> rows) {
  llm::filter::Redaction redaction = llm::filter::NewAdapterRedaction(rows);
  llm::filter::FilterResult result = redaction.pipeline->Apply(text);
  if (!result.status.has_value()) return std::string(text);
  return std::move(result.text);
}

}  // namespace

std::string RedactCaptured(std::string_view text) {
  return Redact(text, std::nullopt);
}

// Joined lines are no longer rows of the screen's width, so the width says nothing about
// where a wrap was: the filter looks for token runs on both sides of a line feed instead.
std::string RedactCapturedRows(std::string_view text) {
  return Redact(text, llm::filter::ScreenRows{.width = 0});
}

}  // namespace velmarine::capture
