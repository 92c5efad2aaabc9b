#include "platform/process_hardening.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>

#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::platform {

Status HardenProcess() {
#ifndef _WIN32
  // Lowering a limit never needs privileges; the hard limit goes too, so nothing later
  // in the process (a library, a crash handler) can turn core files back on.
  const struct rlimit no_core {
    0, 0
  };
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return Fail(Sprintf("disable core files: %s", ErrnoText(errno)));
#endif
#ifdef __linux__
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Fail(Sprintf("mark the process not dumpable: %s", ErrnoText(errno)));
  }
#endif
  return Ok();
}

}  // namespace velmarine::platform
