// The user running the process, as the environment and the operating system know them:
// the user name, the home directory and the login shell.
//
// Thread safety: reads the environment on every call; safe from any thread as long as
// nothing changes the environment concurrently.
#pragma once

#include <string>

#include "base/error.h"

namespace velmarine::platform {

// Windows: the USERNAME variable. POSIX: the USER variable, else the name of the real
// user id in the password database. Empty when none is known.
std::string CurrentUserName();

// The user's home directory: the HOME variable, else the home of the real user id in
// the password database. Empty when neither knows it.
std::string HomeDirectory();

// The HOME variable alone, as Go's os.UserHomeDir reads it on POSIX, for the places
// whose contract is that variable. Errors: "$HOME is not defined" when it is unset or
// empty.
Result<std::string> HomeFromEnvironment();

// The real user id's shell in the password database; empty when it names none.
std::string LoginShell();

}  // namespace velmarine::platform
