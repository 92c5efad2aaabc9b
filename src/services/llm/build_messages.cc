#include "services/llm/build_messages.h"

#include <string>

namespace velmarine::llm {

std::vector<Message> BuildMessages(std::string_view system_prompt, std::string_view terminal_context,
                                   std::string_view question) {
  std::string user;
  if (terminal_context.empty()) {
    user = question;
  } else {
    user.reserve(terminal_context.size() + question.size() + 20);
    user += "```terminal\n";
    user += terminal_context;
    user += "\n```\n\n";
    user += question;
  }
  std::vector<Message> messages(2);
  messages[0].role = kRoleSystem;
  messages[0].content = system_prompt;
  messages[1].role = kRoleUser;
  messages[1].content = std::move(user);
  return messages;
}

}  // namespace velmarine::llm
