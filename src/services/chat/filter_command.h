// The chat command "/filter": lists, adds and removes the user's own redaction
// patterns, kept under custom_patterns in config.yaml.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::services {

// Tells whoever applies the custom patterns outside the chat (the capture manager) to
// pick up a changed list. Empty when nobody is connected.
using FilterPipelineRebuilder = std::function<void()>;

// The fields of line: the pieces between runs of white space (Unicode white space, as
// a user may paste a no-break space), none for leading or trailing white space.
std::vector<std::string_view> SplitFields(std::string_view line);

// Runs one "/filter ..." line (its first word is not examined) and returns the reply
// for the chat. Usage and validation problems are replies, not errors; only loading
// ("failed to load config: %w") and saving ("failed to save config: %w") fail. A change
// is a load-edit-save of the whole configuration under its save lock, so two commands
// never lose each other's edits; after a saved change rebuild runs (when not empty).
// May run on any thread.
Result<std::string> FilterCommand(std::string_view line, const FilterPipelineRebuilder& rebuild);

}  // namespace velmarine::services
