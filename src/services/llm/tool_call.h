// A tool call requested by an assistant message (tool conversations only).
#pragma once

#include <string>

namespace velmarine::llm {

struct ToolCall {
  std::string id;
  std::string name;
  // Raw JSON bytes, passed through unparsed.
  std::string arguments;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

}  // namespace velmarine::llm
