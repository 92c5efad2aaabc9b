// A saved host as a value on the UI bridge: to_json/from_json for the bridge's JSON type
// (nlohmann::ordered_json), found by argument-dependent lookup wherever an operation
// takes or returns RemoteHost records. The JSON form is ToJson/FromJson's
// (app_config_json.h).
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "services/config/app_config.h"

namespace velmarine::config {

void to_json(nlohmann::ordered_json& json, const RemoteHost& host);  // NOLINT(readability-identifier-naming)
// A value of the wrong type throws the JSON library's other_error carrying the
// decoder's message, which the bridge reports as the call's error.
void from_json(const nlohmann::ordered_json& json, RemoteHost& host);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::config
