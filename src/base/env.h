// Reading the process environment.
//
// Thread safety: safe from any thread as long as nothing changes the environment
// concurrently.
#pragma once

#include <string>

namespace velmarine {

// The value of the environment variable; empty when it is unset, as Go's os.Getenv.
std::string GetEnv(const char* name);

}  // namespace velmarine
