// File helpers with the guarantees settings and trust files need: atomic replacement,
// explicit permissions, symbolic links followed rather than replaced.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine {

// Returned (wrapped) when a file or directory does not exist.
extern const Sentinel kNotFound;

// Creates dir and any missing parents with mode (umask applied, as mkdir does). An
// existing directory is left as it is. Errors carry the system's text.
Status MakeDirs(const std::string& dir, mode_t mode);

// Reads a whole file. A missing file fails with an error that Is(kNotFound).
Result<std::string> ReadFile(const std::string& path);

// Replaces path with data atomically: a temporary file in the same directory, written,
// flushed to disk, then renamed over the target, so a reader sees the old or the new
// content, never a mix. An existing file keeps its mode; a new one gets mode_on_create
// (exactly, umask not applied). When path is a symbolic link, its target is replaced and
// the link stays.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode_on_create);

// Joins path components with '/'.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace velmarine
