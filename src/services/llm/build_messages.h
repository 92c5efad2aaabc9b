// The prompt layout: a system message and a user message that carries the terminal
// excerpt in a fenced block tagged "terminal", then the question.
#pragma once

#include <string_view>
#include <vector>

#include "services/llm/message.h"

namespace velmarine::llm {

// Two messages: system (the prompt) and user. The user text is "```terminal\n" +
// context + "\n```\n\n" + question, or the question alone when context is empty.
// Nothing is trimmed or escaped.
std::vector<Message> BuildMessages(std::string_view system_prompt, std::string_view terminal_context,
                                   std::string_view question);

}  // namespace velmarine::llm
