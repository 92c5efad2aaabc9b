// Reading a settings file whose size is bounded, so a huge file at a settings path is
// refused before it is read into memory, and a FIFO or device put where a settings file
// belongs is refused at once instead of being read without end or blocking the reader.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace velmarine::config {

// The file's bytes. The checks are made on the opened file, not on the path, so what is
// read is what was checked. A missing file fails with an error that Is(kNotFound);
// anything but a regular file (a directory, a FIFO, a device) fails with "PATH: not a
// regular file"; a file larger than max_bytes, or one that grows past it while being
// read, fails with "PATH: file larger than N bytes"; other errors carry the system's text.
// Never blocks on a FIFO without a writer.
Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes);

}  // namespace velmarine::config
