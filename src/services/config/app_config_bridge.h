// The bridge's conversions of the settings records (found by argument-dependent lookup
// when a bound operation takes or returns one): the JSON forms of app_config_json.h.
// A value of the wrong JSON type throws the JSON library's type_error carrying the
// decoder's message, which the bridge turns into the call's error.
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "services/config/app_config.h"

namespace velmarine::config {

// NOLINTBEGIN(readability-identifier-naming): the names the JSON library looks up.
void to_json(nlohmann::ordered_json& json, const AppConfig& cfg);
void from_json(const nlohmann::ordered_json& json, AppConfig& cfg);
void to_json(nlohmann::ordered_json& json, const PinnedCommand& command);
void from_json(const nlohmann::ordered_json& json, PinnedCommand& command);
void to_json(nlohmann::ordered_json& json, const ForwardingConfig& forwarding);
void from_json(const nlohmann::ordered_json& json, ForwardingConfig& forwarding);
// NOLINTEND(readability-identifier-naming)

}  // namespace velmarine::config
