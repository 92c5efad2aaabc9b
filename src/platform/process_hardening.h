// Keeping the process's memory to itself. API keys opened for a request, master
// passwords and terminal text pass through it, so it must not be written to a core file
// or read by another process of the same user (a debugger attaching, /proc/<pid>/mem).
//
// Thread safety: call once, first thing in main, before any thread starts.
#pragma once

#include "base/error.h"

namespace velmarine::platform {

// POSIX: sets the core-file size limit to zero, soft and hard, so it cannot be raised
// again; on Linux also marks the process not dumpable, which refuses ptrace attachment
// and /proc/<pid>/mem, environ and the like to processes of the same user without
// CAP_SYS_PTRACE, and makes the process's /proc/<pid> files root's (/proc/<pid>/stat
// stays readable). Programs the process starts are dumpable again once they exec, but
// inherit the zero core-file limit. Windows: nothing yet.
// Fails with "disable core files: %s" or "mark the process not dumpable: %s" and the
// system's text; the caller decides whether to go on.
Status HardenProcess();

}  // namespace velmarine::platform
