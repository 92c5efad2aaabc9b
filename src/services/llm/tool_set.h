// What a tool executor offers.
#pragma once

#include <string>
#include <vector>

#include "services/llm/tool_definition.h"

namespace velmarine::llm {

struct ToolSet {
  std::vector<ToolDefinition> definitions;
  // Appended to the system message when tools are used.
  std::string system_prompt;
  std::vector<ToolResource> resources;
};

}  // namespace velmarine::llm
