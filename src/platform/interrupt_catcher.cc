#include "platform/interrupt_catcher.h"

#include <unistd.h>

#include <csignal>
#include <memory>
#include <mutex>

#include "platform/signal_watcher.h"

namespace velmarine::platform {

Status ArmInterruptCatcher(LockedMemory& memory) {
  static std::mutex mu;
  static SignalWatcher* armed = nullptr;
  std::lock_guard lock(mu);
  if (armed != nullptr) return Fail("the interrupt catcher is already armed");
  ASSIGN_OR_RETURN(auto watcher, SignalWatcher::Create(SIGINT, [&memory] {
                     memory.WipeAll();
                     _exit(1);
                   }));
  // Kept for the life of the process: the catcher must work until the very end.
  armed = watcher.release();
  return Ok();
}

}  // namespace velmarine::platform
