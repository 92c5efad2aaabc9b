// The messages both transports carry between page and backend:
//
//   call   {"id": <integer>, "method": "<package.Type.Method>", "args": [ ... ]}
//   reply  {"id": ..., "result": <JSON or null>}  or  {"id": ..., "error": "<text>"}
//   event  {"name": "<area:word>", "payload": <JSON>}
//
// The presence of "error" marks a failure, even when its text is empty.
#pragma once

#include <cstddef>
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

// How deeply the arrays and objects of one call argument may nest. Decoding and
// encoding JSON recurse once per level, so the page cannot send a value whose depth
// would exhaust a thread's stack.
inline constexpr size_t kMaxArgumentDepth = 64;

// Parses a call. Fails unless text is a JSON object with an integer id, a text method
// and an array args, nested no deeper than the envelope's two levels plus
// kMaxArgumentDepth.
Result<BridgeCall> ParseCall(std::string_view text);

// The deepest nesting of arrays and objects in JSON text: 0 for a scalar, 1 for [] or
// {}, 2 for [[]]. Brackets inside strings do not count. Text that is not JSON gets a
// number too, which says nothing about its validity. Reads the text once, without
// recursion, so it can measure text before a parser sees it.
size_t JsonNestingDepth(std::string_view text);

// The reply to call id with the outcome of the operation.
Json ReplyMessage(const Json& id, const Result<Json>& outcome);

// An event message.
Json EventMessage(std::string_view name, Json payload);

// The failure a call to a name nobody bound gets.
Error UnknownMethodError(std::string_view name);

}  // namespace velmarine::platform
