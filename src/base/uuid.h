// Version-4 UUIDs from the operating system's random source.
#pragma once

#include <string>

#include "base/error.h"

namespace velmarine {

// A random version-4 UUID in its 36-character lower-case form
// (xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, y one of 8, 9, a, b). The process stops with a
// message on standard error if the random source fails, which a working system never does.
std::string NewUUIDv4();

// As NewUUIDv4, but a failing random source is an error, for callers (start-up) that
// report it themselves.
Result<std::string> TryNewUUIDv4();

}  // namespace velmarine
