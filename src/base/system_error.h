// The operating system's error texts, in the lower-case form the rest of Velmarine's
// messages use ("open /x: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine {

// The system's text for an errno value, its first letter in lower case.
std::string ErrnoText(int errnum);

// "op path: <system text>". ENOENT errors wrap kNotFound (files.h) so callers can ask
// Is(kNotFound) whatever the operation was.
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace velmarine
