// The locked-memory facility's interrupt catcher: on SIGINT (Ctrl+C) it destroys the
// facility's key and every protected buffer, then ends the process with status 1. No
// handler of the program's own runs first, and nothing else runs after.
#pragma once

#include "base/error.h"
#include "platform/locked_memory.h"

namespace velmarine::platform {

// Arms the catcher for memory (normally LockedMemory::Process()) for the rest of the
// process's life. Arming twice is an error.
Status ArmInterruptCatcher(LockedMemory& memory);

}  // namespace velmarine::platform
