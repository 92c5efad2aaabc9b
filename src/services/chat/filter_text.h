// The redacted form of a piece of terminal text, as the assistant would receive it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::services {

// Runs text through the chat redaction: control sequences removed, credentials
// replaced by their markers, then the user's custom patterns from config.yaml. Fails as
// SendMessage does, with "custom redaction patterns are not applied: %v", when
// config.yaml cannot be read or a pattern does not compile, so the preview never shows
// as safe what the chat would refuse to send. Each call builds its own filters, so it
// may run on any thread.
Result<std::string> FilterText(std::string_view text);

}  // namespace velmarine::services
