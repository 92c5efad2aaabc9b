// The messages both transports carry between page and backend:
//
//   call   {"id": <integer>, "method": "<package.Type.Method>", "args": [ ... ]}
//   reply  {"id": ..., "result": <JSON or null>}  or  {"id": ..., "error": "<text>"}
//   event  {"name": "<area:word>", "payload": <JSON>}
//
// The presence of "error" marks a failure, even when its text is empty.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::platform {

struct BridgeCall {
  Json id;  // an integer, echoed as received
  std::string method;
  Json args;  // an array
};

// Parses a call. Fails unless text is a JSON object with an integer id, a text method
// and an array args.
Result<BridgeCall> ParseCall(std::string_view text);

// The reply to call id with the outcome of the operation.
Json ReplyMessage(const Json& id, const Result<Json>& outcome);

// An event message.
Json EventMessage(std::string_view name, Json payload);

// The failure a call to a name nobody bound gets.
Error UnknownMethodError(std::string_view name);

}  // namespace velmarine::platform
