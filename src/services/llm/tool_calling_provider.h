// A provider that can also run a non-streamed tool turn. None of the built-in adapters
// implements it.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/llm/message.h"
#include "services/llm/provider.h"
#include "services/llm/tool_definition.h"
#include "services/llm/tool_turn.h"

namespace velmarine::llm {

class ToolCallingProvider : public Provider {
 public:
  // One non-streamed request with the tools on offer: the model's text or the tool
  // calls it asks for. Blocks until the answer is complete, ctx ends or the request
  // fails.
  virtual Result<ToolTurn> CompleteWithTools(const ContextPtr& ctx, const std::vector<Message>& messages,
                                             const std::vector<ToolDefinition>& tools) = 0;
};

}  // namespace velmarine::llm
