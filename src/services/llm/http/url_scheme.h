// URL checks with the rules (and messages) of Go's net/url parser, which settings and
// error texts are written against: "parse %q: <reason>".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::llm {

// Parses url and returns its scheme in lower case (empty when it has none). Fails on
// control characters, a leading colon, a colon in the first segment of a relative
// path, a bad port, a bad host character or a bad percent escape.
Result<std::string> ParseURLScheme(std::string_view url);

}  // namespace velmarine::llm
