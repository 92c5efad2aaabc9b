// One operation the UI can call through the bridge.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::platform {

struct BoundMethod {
  // "package.Type.Method", e.g. "services.SettingsService.GetSettings".
  std::string name;
  // Runs the operation with the call's arguments (a JSON array). The value is the
  // result to send (null for an operation without one); the error's text is the
  // failure the page receives, exactly as it is.
  std::function<Result<Json>(const Json& args)> invoke;
  // Calls whose order group is not empty run one at a time, first in first out, per
  // group and first argument (the tab id of terminal input); other calls may overlap.
  std::string order_group;
};

}  // namespace velmarine::platform
