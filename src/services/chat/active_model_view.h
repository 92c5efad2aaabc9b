// The provider and model the assistant answers with, as resolved from the environment
// and config.yaml together, for the status bar.
#pragma once

#include <string>

#include "platform/bridge_json.h"

namespace velmarine::services {

// Keys "provider" and "model"; either may be empty when nothing sets it.
struct ActiveModelView {
  std::string provider;
  std::string model;

  bool operator==(const ActiveModelView&) const = default;
};

void to_json(platform::Json& json, const ActiveModelView& view);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::services
