// One chat message as every adapter receives it.
#pragma once

#include <string>
#include <vector>

#include "services/llm/role.h"
#include "services/llm/tool_call.h"

namespace velmarine::llm {

struct Message {
  Role role;
  std::string content;
  // Tool calls requested by an assistant message (tool conversations only).
  std::vector<ToolCall> tool_calls;
  // The call that a tool-result message answers (tool conversations only).
  std::string tool_call_id;
  // Tool name of a tool-result message (tool conversations only).
  std::string name;

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace velmarine::llm
