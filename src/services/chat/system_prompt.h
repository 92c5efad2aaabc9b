// The fixed system prompt of every chat turn.
#pragma once

#include <string_view>

namespace velmarine::services {

// How the assistant is told to answer: concise, and one runnable command per fenced
// block, because every fenced block gets buttons that paste it into the terminal as-is.
extern const std::string_view kSystemPrompt;

}  // namespace velmarine::services
