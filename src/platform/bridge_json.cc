#include "platform/bridge_json.h"

namespace velmarine::platform {

std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmarine::platform
