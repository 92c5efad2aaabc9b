// The redaction chains other services assemble from the filters. Each call builds fresh
// filter instances, so every caller (every capture task, every chat turn) has its own.
#pragma once

#include <memory>
#include <optional>

#include "services/llm/filter/credential_filter.h"
#include "services/llm/filter/pipeline.h"

namespace velmarine::llm::filter {

// A chain and the credential filter inside it, whose MatchCounts the caller reads after
// running the chain.
struct Redaction {
  std::shared_ptr<Pipeline> pipeline;
  std::shared_ptr<CredentialFilter> credentials;
};

// Adapter redaction, for captured pane text: ANSIFilter, then CredentialFilter. With
// rows, the credential filter also finds credentials continued across a line feed that
// may be an unmarked soft wrap (see ScreenRows).
Redaction NewAdapterRedaction(std::optional<ScreenRows> rows = std::nullopt);

// Chat redaction, for a chat turn's terminal context and user text: ANSIFilter,
// CredentialFilter, then the custom pipeline as a third step when there is one.
Redaction NewChatRedaction(std::shared_ptr<Pipeline> custom);

// Response audit, for the assistant's reply written to the audit trail: CredentialFilter
// alone.
Redaction NewResponseAudit();

}  // namespace velmarine::llm::filter
