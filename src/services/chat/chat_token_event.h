// The payload of the chat events "llm:chunk", "llm:done" and "llm:error".
#pragma once

#include <cstdint>
#include <string>

#include "platform/bridge_json.h"

namespace velmarine::services {

// Serialised with the keys "seq", "text", "done", "error" (left out when empty),
// "stopped" (only in the "llm:done" of a turn the user stopped) and "tabId": the tab the
// answer belongs to, so the UI can route the answers of turns that stream at the same
// time in different tabs.
struct ChatTokenEvent {
  int64_t seq = 0;       // position of the event in its answer, from 0
  std::string text;      // coalesced answer text; empty in the final event
  bool done = false;     // true in the final event
  std::string error;     // failure text of "llm:error"
  bool stopped = false;  // the answer ended early because the user stopped it
  std::string tab_id;    // the tab id given to SendMessage

  bool operator==(const ChatTokenEvent&) const = default;
};

void to_json(platform::Json& json, const ChatTokenEvent& event);    // NOLINT(readability-identifier-naming)
void from_json(const platform::Json& json, ChatTokenEvent& event);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::services
