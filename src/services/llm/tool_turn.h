// One non-streamed model turn in a tool conversation.
#pragma once

#include <string>
#include <vector>

#include "services/llm/tool_call.h"

namespace velmarine::llm {

struct ToolTurn {
  std::string text;
  std::vector<ToolCall> tool_calls;
};

}  // namespace velmarine::llm
