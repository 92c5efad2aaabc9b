#include "platform/bridge_protocol.h"

#include <algorithm>
#include <utility>

#include "base/format.h"

namespace velmarine::platform {

Result<BridgeCall> ParseCall(std::string_view text) {
  // The call object and its args list are the first two levels.
  if (JsonNestingDepth(text) > kMaxArgumentDepth + 2) {
    return Fail(Sprintf("the call's arguments nest deeper than %d levels", kMaxArgumentDepth));
  }
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return Fail("the call is not valid JSON");
  if (!message.is_object()) return Fail("the call is not a JSON object");
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return Fail("the call has no integer id");
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return Fail("the call has no method text");
  auto args = message.find("args");
  if (args == message.end() || !args->is_array()) return Fail("the call has no args list");
  return BridgeCall{.id = *id, .method = method->get<std::string>(), .args = std::move(*args)};
}

size_t JsonNestingDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, which may be a quote
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Json ReplyMessage(const Json& id, const Result<Json>& outcome) {
  Json reply = Json::object();
  reply["id"] = id;
  if (outcome.has_value()) {
    reply["result"] = *outcome;
  } else {
    reply["error"] = outcome.error().message();
  }
  return reply;
}

Json EventMessage(std::string_view name, Json payload) {
  Json event = Json::object();
  event["name"] = name;
  event["payload"] = std::move(payload);
  return event;
}

Error UnknownMethodError(std::string_view name) {
  return Error(Sprintf("unknown method: %s", name));
}

}  // namespace velmarine::platform
