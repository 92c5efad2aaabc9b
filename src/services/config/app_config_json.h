// The JSON form of AppConfig and its records on the UI bridge.
//
// Keys are the records' JSON names in declaration order. Optional keys (RemoteHost's
// inventory fields, gridMirrorTabs, gridMirrorPosition) are left out when empty; nested
// records are never left out; a list never filled and an absent auth travel as null, an
// emptied list as [].
//
// Decoding starts from the all-zero record: missing keys stay zero, unknown keys are
// ignored, null leaves a value zero, and a value of the wrong JSON type fails with a
// message naming the key (never an exception).
//
// Thread safety: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/error.h"
#include "services/config/app_config.h"

namespace velmarine::config {

nlohmann::ordered_json ToJson(const AppConfig& cfg);
nlohmann::ordered_json ToJson(const RemoteHost& host);
nlohmann::ordered_json ToJson(const PinnedCommand& command);
nlohmann::ordered_json ToJson(const CustomPattern& pattern);
nlohmann::ordered_json ToJson(const ForwardingConfig& forwarding);

// Decodes one record (or a list of them) from its JSON form. Instantiated for AppConfig,
// RemoteHost, PinnedCommand, CustomPattern, ForwardingConfig and
// std::optional<std::vector<PinnedCommand>> (null: never filled).
template <typename T>
Result<T> FromJson(const nlohmann::json& json);

inline Result<AppConfig> AppConfigFromJson(const nlohmann::json& json) {
  return FromJson<AppConfig>(json);
}
inline Result<RemoteHost> RemoteHostFromJson(const nlohmann::json& json) {
  return FromJson<RemoteHost>(json);
}

}  // namespace velmarine::config
