// A call as the page sends it, on any text: the envelope parser and the decoding of
// its arguments into the types operations declare either succeed or fail with a text,
// never crash, and nothing deeper than the argument depth limit gets past the parser,
// however the text nests its brackets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bind_method.h"
#include "platform/bridge_protocol.h"

namespace {

using velmarine::platform::Json;

// The depth of a parsed value, without recursion.
size_t DepthOf(const Json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Json*, size_t>> todo = {{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

struct Record {
  std::string name;
  std::vector<int64_t> numbers;
  std::map<std::string, std::string> labels;
};

void from_json(const Json& json, Record& record) {
  velmarine::platform::ReadField(json, "name", record.name);
  velmarine::platform::ReadField(json, "numbers", record.numbers);
  velmarine::platform::ReadField(json, "labels", record.labels);
}

const velmarine::platform::BridgeRegistry& Registry() {
  static const auto* registry = [] {
    auto* made = new velmarine::platform::BridgeRegistry;
    using velmarine::platform::BindFunction;
    (void)BindFunction(*made, "fuzz.Probe.Texts",
                       std::function<std::string(std::string, int64_t, bool, double)>(
                           [](const std::string& s, int64_t, bool, double) { return s; }));
    (void)BindFunction(*made, "fuzz.Probe.Record", std::function<Json(Record)>([](const Record& r) {
      return Json{{"name", r.name}, {"numbers", r.numbers.size()}};
    }));
    (void)BindFunction(*made, "fuzz.Probe.Any", std::function<Json(Json)>([](const Json& value) { return value; }));
    return made;
  }();
  return *registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace platform = velmarine::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t scanned = platform::JsonNestingDepth(text);
  auto call = platform::ParseCall(text);
  if (!call.has_value()) {
    const bool too_deep = call.error().message() == "the call's arguments nest deeper than 64 levels";
    if (too_deep != (scanned > platform::kMaxArgumentDepth + 2)) std::abort();
    return 0;
  }
  // The text was JSON, so the scan measured what the parser built: the envelope, then
  // args, then the arguments (another member may nest deeper than args does).
  if (scanned > platform::kMaxArgumentDepth + 2 || !call->args.is_array() || DepthOf(call->args) + 1 > scanned) {
    std::abort();
  }
  // Decoding into every kind of parameter, whatever the method name said.
  for (const char* method : {"fuzz.Probe.Texts", "fuzz.Probe.Record", "fuzz.Probe.Any"}) {
    const platform::BoundMethod* bound = Registry().Find(method);
    auto outcome = bound->invoke(call->args);
    Json reply = platform::ReplyMessage(call->id, outcome);
    (void)platform::DumpJson(reply);
  }
  (void)platform::DumpJson(platform::WithoutNullMembers(call->args));
  return 0;
}
