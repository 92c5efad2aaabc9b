#include "services/config/app_config_bridge.h"

#include "services/config/app_config_json.h"

namespace velmarine::config {
namespace {

template <typename T>
void Decode(const nlohmann::ordered_json& json, T& out) {
  Result<T> decoded = FromJson<T>(nlohmann::json(json));
  if (!decoded.has_value()) throw nlohmann::detail::type_error::create(302, decoded.error().message(), &json);
  out = std::move(*decoded);
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming)
void to_json(nlohmann::ordered_json& json, const AppConfig& cfg) {
  json = ToJson(cfg);
}
void from_json(const nlohmann::ordered_json& json, AppConfig& cfg) {
  Decode(json, cfg);
}
void to_json(nlohmann::ordered_json& json, const PinnedCommand& command) {
  json = ToJson(command);
}
void from_json(const nlohmann::ordered_json& json, PinnedCommand& command) {
  Decode(json, command);
}
void to_json(nlohmann::ordered_json& json, const ForwardingConfig& forwarding) {
  json = ToJson(forwarding);
}
void from_json(const nlohmann::ordered_json& json, ForwardingConfig& forwarding) {
  Decode(json, forwarding);
}
// NOLINTEND(readability-identifier-naming)

}  // namespace velmarine::config
