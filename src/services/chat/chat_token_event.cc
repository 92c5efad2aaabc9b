/*
 * Converts ChatTokenEvent to and from JSON. Writing always sets "seq", "text", "done" and "tabId",
 * adds "error" only when non-empty and "stopped" only when true. Reading goes key by key through
 * platform::ReadField.
 */
#include "services/chat/chat_token_event.h"

namespace velmarine::services {

void to_json(platform::Json& json, const ChatTokenEvent& event) {  // NOLINT(readability-identifier-naming)
  json = platform::Json{{"seq", event.seq}, {"text", event.text}, {"done", event.done}};
  if (!event.error.empty()) json["error"] = event.error;
  if (event.stopped) json["stopped"] = true;
  json["tabId"] = event.tab_id;
}

void from_json(const platform::Json& json, ChatTokenEvent& event) {  // NOLINT(readability-identifier-naming)
  platform::ReadField(json, "seq", event.seq);
  platform::ReadField(json, "text", event.text);
  platform::ReadField(json, "done", event.done);
  platform::ReadField(json, "error", event.error);
  platform::ReadField(json, "stopped", event.stopped);
  platform::ReadField(json, "tabId", event.tab_id);
}

}  // namespace velmarine::services
