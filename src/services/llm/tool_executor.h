// Supplies and runs tools for a tool conversation. Nothing installs one today; the
// interface exists so that a retrieval executor can be added without touching callers.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "services/llm/tool_set.h"

namespace velmarine::llm {

class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;

  // Runs one tool with its raw JSON arguments and returns the result text.
  virtual Result<std::string> ExecuteTool(std::string_view name, std::string_view arguments) = 0;
  // The tools on offer.
  virtual Result<llm::ToolSet> ToolSet() = 0;
};

}  // namespace velmarine::llm
