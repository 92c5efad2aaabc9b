// The name of the user running the process, as the operating system knows it.
//
// Thread safety: reads the environment on every call; safe from any thread as long as
// nothing changes the environment concurrently.
#pragma once

#include <string>

namespace velmarine::platform {

// Windows: the USERNAME variable. POSIX: the USER variable, else the name of the real
// user id in the password database. Empty when none is known.
std::string CurrentUserName();

}  // namespace velmarine::platform
