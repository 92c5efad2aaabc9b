// Version-4 UUIDs from the operating system's random source.
#pragma once

#include <string>

namespace velmarine {

// A random version-4 UUID in its 36-character lower-case form
// (xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, y one of 8, 9, a, b).
std::string NewUUIDv4();

}  // namespace velmarine
