#include "services/config/remote_host_json.h"

#include "services/config/app_config_json.h"

namespace velmarine::config {

void to_json(nlohmann::ordered_json& json, const RemoteHost& host) {  // NOLINT(readability-identifier-naming)
  json = ToJson(host);
}

void from_json(const nlohmann::ordered_json& json, RemoteHost& host) {  // NOLINT(readability-identifier-naming)
  auto decoded = RemoteHostFromJson(nlohmann::json(json));
  if (!decoded.has_value()) {
    throw nlohmann::ordered_json::other_error::create(501, decoded.error().message(),
                                                      static_cast<const nlohmann::ordered_json*>(nullptr));
  }
  host = std::move(*decoded);
}

}  // namespace velmarine::config
