// Who speaks in a chat message. A role is plain text so that adapters which pass every
// role through (Ollama) can carry roles this code does not know.
#pragma once

#include <string>

namespace velmarine::llm {

using Role = std::string;

inline constexpr const char* kRoleSystem = "system";
inline constexpr const char* kRoleUser = "user";
inline constexpr const char* kRoleAssistant = "assistant";

}  // namespace velmarine::llm
