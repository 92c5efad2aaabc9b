// The redacted form of a piece of terminal text, as the assistant would receive it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::services {

// Runs text through the chat redaction: control sequences removed, credentials
// replaced by their markers, then the user's custom patterns from config.yaml (none
// when they are missing or any fails to compile). Each call builds its own filters, so
// it may run on any thread.
Result<std::string> FilterText(std::string_view text);

}  // namespace velmarine::services
