#include "platform/bridge_protocol.h"

#include <utility>

#include "base/format.h"

namespace velmarine::platform {

Result<BridgeCall> ParseCall(std::string_view text) {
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
