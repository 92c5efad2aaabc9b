// Reading a settings file whose size is bounded, so a huge file at a settings path is
// refused before it is read into memory.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace velmarine::config {

// The file's bytes. A missing file fails with an error that Is(kNotFound); a file larger
// than max_bytes fails with "file larger than N bytes"; other errors carry the system's text.
Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes);

}  // namespace velmarine::config
